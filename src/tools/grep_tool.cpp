#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tools/search_tools.h"
#include "tools/tree_walk.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

constexpr std::size_t kGrepMatches = 200;
constexpr int kGrepDepth = 12;
constexpr off_t kGrepMaxBytes = 1000000;
constexpr std::size_t kTextChars = 240;

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c; }
bool is_lower_letter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Finds the ASCII-case-insensitive occurrences of a lower-cased needle in a buffer. Candidates
// come from comparing the needle's first and last bytes against 16 positions at a time.
class Finder {
 public:
  explicit Finder(std::string_view needle) : needle_(needle) {
    const auto first = static_cast<unsigned char>(needle.front());
    const auto last = static_cast<unsigned char>(needle.back());
    first_ = _mm_set1_epi8(static_cast<char>(first));
    last_ = _mm_set1_epi8(static_cast<char>(last));
    first_mask_ = _mm_set1_epi8(is_lower_letter(first) ? 0x20 : 0);
    last_mask_ = _mm_set1_epi8(is_lower_letter(last) ? 0x20 : 0);
  }

  // The first occurrence at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from) const {
    const std::size_t m = needle_.size();
    if (hay.size() < m) return std::string_view::npos;
    const std::size_t last_start = hay.size() - m;  // the last position a match can start at
    const char* p = hay.data();
    std::size_t i = from;
    while (i + 16 <= last_start + 1) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
      const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_mask_), first_),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, last_mask_), last_));
      unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (bits) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
        if (middle_equal(p + at)) return at;
        bits &= bits - 1;
      }
      i += 16;
    }
    for (; i <= last_start; ++i)
      if (fold(static_cast<unsigned char>(p[i])) == static_cast<unsigned char>(needle_[0]) && middle_equal(p + i) &&
          fold(static_cast<unsigned char>(p[i + m - 1])) == static_cast<unsigned char>(needle_[m - 1]))
        return i;
    return std::string_view::npos;
  }

 private:
  bool middle_equal(const char* at) const {
    for (std::size_t k = 1; k + 1 < needle_.size(); ++k)
      if (fold(static_cast<unsigned char>(at[k])) != static_cast<unsigned char>(needle_[k])) return false;
    return true;
  }

  std::string needle_;
  __m128i first_, last_, first_mask_, last_mask_;
};

// Which files a globFilter admits: "*" all, "*.ext" by ending, anything else one exact path.
class FileFilter {
 public:
  explicit FileFilter(const std::optional<std::string>& filter) {
    if (!filter) return;
    active_ = true;
    std::string_view rest(*filter);
    while (rest.starts_with("./")) rest.remove_prefix(2);
    if (rest == "*") {
      active_ = false;
    } else if (rest.starts_with("*.")) {
      suffix_ = true;
      text_ = std::string(rest.substr(1));
    } else {
      text_ = std::string(rest);
    }
  }
  bool admits(std::string_view relative) const {
    if (!active_) return true;
    return suffix_ ? relative.ends_with(text_) : relative == text_;
  }

 private:
  bool active_ = false;
  bool suffix_ = false;
  std::string text_;
};

struct GrepState {
  std::string query;  // ASCII lower-cased
  std::optional<Finder> finder;
  FileFilter filter;
  json matches = json::array();
  std::string buffer;
  bool full = false;
};

// Reads a regular file of at most kGrepMaxBytes into `buffer`; false to skip the file.
bool read_small_file(const WalkEntry& e, std::string& buffer) {
  const int fd = e.dir_fd == AT_FDCWD ? ::open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                                      : ::openat(e.dir_fd, e.name.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kGrepMaxBytes) {
    ::close(fd);
    return false;
  }
  // One byte more than its size shows a file that has grown past the limit since.
  const bool ok = util::read_up_to(fd, static_cast<std::size_t>(st.st_size) + 1, buffer);
  ::close(fd);
  return ok && buffer.size() <= static_cast<std::size_t>(kGrepMaxBytes);
}

void add_match(GrepState& state, const std::string& relative, std::uint64_t line_number, std::string_view line) {
  const std::string trimmed = util::trim(line);
  state.matches.push_back(
      {{"file", relative}, {"line", line_number}, {"text", std::string(util::cut_chars(trimmed, kTextChars))}});
  if (state.matches.size() >= kGrepMatches) state.full = true;
}

// The end of the line holding `at`'s content: before "\r\n", or at "\n", or at the end.
std::size_t content_end(std::string_view text, std::size_t line_feed) {
  if (line_feed == std::string_view::npos) return text.size();
  return (line_feed > 0 && text[line_feed - 1] == '\r') ? line_feed - 1 : line_feed;
}

void search_text(GrepState& state, std::string_view text, const std::string& relative) {
  bool checked = false;
  auto valid = [&] {
    if (!checked) {
      checked = true;
      if (!util::is_valid_utf8(text)) return false;
    }
    return true;
  };
  if (state.query.empty()) {
    if (text.empty() || !valid()) return;
    std::uint64_t number = 0;
    std::size_t start = 0;
    while (start < text.size() && !state.full) {
      const std::size_t nl = text.find('\n', start);
      add_match(state, relative, ++number, text.substr(start, content_end(text, nl) - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return;
  }
  std::uint64_t number = 1;     // the line number at `counted`
  std::size_t counted = 0;      // line numbers are known up to here
  std::size_t line_start = 0;   // the start of the line holding `counted`
  std::size_t from = 0;
  const std::size_t m = state.query.size();
  while (!state.full) {
    const std::size_t at = state.finder->find(text, from);
    if (at == std::string_view::npos) return;
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = content_end(text, nl);
    if (at + m > end) {  // runs past the line's content: not a match of this line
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
    add_match(state, relative, number, text.substr(line_start, end - line_start));
    if (nl == std::string_view::npos) return;
    from = nl + 1;
  }
}

// Searches one regular file of the walk under its relative path, when the filter admits it.
void search_file(GrepState& state, const WalkEntry& e, std::string& relative) {
  if (!util::is_valid_utf8(relative)) relative = util::valid_utf8(relative);
  if (!state.filter.admits(relative)) return;
  if (!read_small_file(e, state.buffer)) return;
  search_text(state, state.buffer, relative);
}

}  // namespace

json grep_tool(const fs::path& search_folder, std::string_view query, const std::optional<std::string>& filter) {
  GrepState state{util::ascii_lower(query), std::nullopt, FileFilter(filter)};
  if (!state.query.empty()) state.finder.emplace(state.query);
  std::string start = search_folder.string();
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  const std::size_t below = start.size() + ((start.empty() || start.back() == '/') ? 0 : 1);
  std::string relative;
  struct stat st;
  if (::stat(start.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // A file named as the folder to search is the walk's one entry; relative to itself its path is empty.
    search_file(state, WalkEntry{start, start, 0, false, false, true, AT_FDCWD}, relative);
  } else {
    walk_tree(start, kGrepDepth, [&](const WalkEntry& e) {
      if (e.is_dir) return skipped_dir_name(e.name) ? WalkStep::SkipDir : WalkStep::Continue;
      if (!e.is_file) return WalkStep::Continue;
      relative.assign(e.path, below, std::string::npos);
      search_file(state, e, relative);
      return state.full ? WalkStep::Stop : WalkStep::Continue;
    });
  }
  json result = {{"matches", std::move(state.matches)}, {"ok", true}};
  if (state.full) result["truncated"] = true;
  return result;
}

}  // namespace tessa::tools
