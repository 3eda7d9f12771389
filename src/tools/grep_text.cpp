#include "tools/grep_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace tessa::tools::grep_text {
namespace {

constexpr std::size_t kTextChars = 240;  // of a hit's line

void add_hit(std::vector<Hit>& hits, std::uint64_t line_number, std::string_view line) {
  const std::string trimmed = util::trim(line);
  hits.push_back({line_number, std::string(util::cut_chars(trimmed, kTextChars))});
}

// The end of the line holding `at`'s content: before "\r\n", or at "\n", or at the end.
std::size_t content_end(std::string_view text, std::size_t line_feed) {
  if (line_feed == std::string_view::npos) return text.size();
  return (line_feed > 0 && text[line_feed - 1] == '\r') ? line_feed - 1 : line_feed;
}

}  // namespace

std::optional<std::string_view> read_small_file(int dir_fd, const char* name, std::string& buffer) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kGrepMaxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than its size shows a file that has grown past the limit since. A read that
  // gives less than asked once the measured size is in has met the end, so the usual file takes
  // one read; network and shared-folder file systems may give less per read before that.
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto want = size + 1;
  if (buffer.size() < want) buffer.resize(std::max(want, buffer.size() * 2));
  std::size_t done = 0;
  bool ok = true;
  while (done < want) {
    const std::size_t asked = want - done;
    const ssize_t n = ::read(fd, buffer.data() + done, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked && done >= size) break;
  }
  ::close(fd);
  if (!ok || done > static_cast<std::size_t>(kGrepMaxBytes)) return std::nullopt;
  return std::string_view(buffer.data(), done);
}

void search_text(const Finder* finder, std::size_t query_size, std::string_view text, std::vector<Hit>& hits) {
  bool checked = false;
  auto valid = [&] {
    if (!checked) {
      checked = true;
      // The whole file is checked once it has a hit.
      if (!util::is_valid_utf8(text)) return false;
    }
    return true;
  };
  if (!finder) {
    if (text.empty() || !valid()) return;
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start < text.size() && hits.size() < kGrepMatches) {
      const std::size_t nl = text.find('\n', start);
      add_hit(hits, ++number, text.substr(start, content_end(text, nl) - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return;
  }
  std::uint64_t number = 1;     // the line number at `counted`
  std::size_t counted = 0;      // line numbers are known up to here
  std::size_t line_start = 0;   // the start of the line holding `counted`
  std::size_t from = 0;
  while (hits.size() < kGrepMatches) {
    const std::size_t at = finder->find(text, from);
    if (at == std::string_view::npos) return;
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = content_end(text, nl);
    if (at + query_size > end) {  // runs past the line's content: not a match of this line
      from = at + 1;
      continue;
    }
    if (!valid()) return;  // a file that is not UTF-8 text is not searched
    while (counted < at) {
      const void* hit = std::memchr(text.data() + counted, '\n', at - counted);
      if (!hit) {
        counted = at;
        break;
      }
      counted = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
      line_start = counted;
      ++number;
    }
    add_hit(hits, number, text.substr(line_start, end - line_start));
    if (nl == std::string_view::npos) return;
    from = nl + 1;
  }
}

}  // namespace tessa::tools::grep_text
