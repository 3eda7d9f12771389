/*
 * Implements reading, writing and editing text files for the tools. Each arm resolves its path
 * first, and the two that change files record a checkpoint before they touch the disk. Reading
 * either returns the start of the file or streams all of it to pick out a window of lines; both
 * are capped at the same number of bytes. Editing loads the whole file, counts the matches and
 * rewrites the file only when the count is acceptable, otherwise failing with a hint about the
 * nearest line.
 */
#include "tools/file_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/json_fields.h"
#include "tools/dispatcher.h"
#include "tools/file_io.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace tessa::tools {
namespace {

constexpr std::size_t kReadKeep = 200000;  // bytes of a file that read_file returns at most
constexpr std::size_t kChunk = 64 * 1024;

// An open regular file; throws "open {}". The open never blocks, so a named pipe or a device
// is refused at once instead of stalling the call.
class InputFile {
 public:
  explicit InputFile(const fs::path& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    int err = fd_ ? 0 : errno;
    struct stat st;
    // The type is checked on the open descriptor, not the path, so the answer is about the very
    // file that will be read.
    if (!err && ::fstat(fd_.get(), &st) != 0) err = errno;
    // Opening a folder read-only succeeds, so the matching error is set by hand.
    if (!err && S_ISDIR(st.st_mode)) err = EISDIR;
    const std::string message = fmt::format("open {}", shown(path));
    if (err) fail_with_cause(message, err);
    if (!S_ISREG(st.st_mode)) fail_with_cause(message, fmt::format("{} is not a file", shown(path)));
  }

  // Reads up to `max` bytes (fewer at the end of the file); throws `read_error` text.
  std::size_t read(char* buffer, std::size_t max, const char* what) {
    // Short reads are repeated until the buffer is full or the file ends. Callers rely on this: a
    // count below `max` means the end was reached.
    std::size_t done = 0;
    while (done < max) {
      const ssize_t n = ::read(fd_.get(), buffer + done, max - done);
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        fail_with_cause(fmt::format("{} {}", what, shown(path_)), err);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  fs::path path_;
  util::Fd fd_;
};

std::string read_whole(InputFile& file, const char* what) {
  std::string text;
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + kChunk);
    const std::size_t n = file.read(text.data() + old, kChunk, what);
    text.resize(old + n);
    // A file of 150000 bytes arrives as 65536, 65536 and 18928, and the short last chunk ends the
    // loop. When the size is an exact multiple of the chunk, one more read returns 0 and ends it.
    if (n < kChunk) return text;
  }
}

// The lines of `text`: split at LF, a CR right before the LF dropped, no empty last line.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  // "a\r\n\nb" gives "a", "" and "b". The pieces are views into `text` and are valid only as long
  // as it is.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    fn(text.substr(start, end - start));
    start = nl + 1;
  }
}

// The window of lines [offset, offset + limit) of the whole file, streamed, joined with LF and
// capped at kReadKeep bytes. Returns the window, the file's line count and whether it was cut.
struct Window {
  std::string content;
  std::uint64_t total_lines = 0;
  bool truncated = false;
};

Window read_window(InputFile& file, std::uint64_t offset, std::optional<std::uint64_t> limit) {
  // The end saturates instead of wrapping: offset 10 with limit 5 ends at 15, while a sum past the
  // largest value means no end.
  const std::uint64_t end =
      limit ? (offset > std::numeric_limits<std::uint64_t>::max() - *limit ? std::numeric_limits<std::uint64_t>::max()
                                                                           : offset + *limit)
            : std::numeric_limits<std::uint64_t>::max();
  Window w;
  std::string pending;  // the unfinished line carried between chunks
  std::vector<char> chunk(kChunk);
  bool first = true;
  auto take = [&](std::string_view line) {
    // Counted before any test, so total_lines covers the whole file even when the window is full
    // or cut.
    const std::uint64_t index = w.total_lines++;
    if (index < offset || index >= end || w.truncated) return;
    std::string addition = util::valid_utf8(line);
    // The LF goes in front of every line but the first one taken. A flag is needed because the
    // first line may be empty: the lines "" and "x" must give "\nx".
    if (!first) addition.insert(addition.begin(), '\n');
    first = false;
    // With 199990 bytes held, a line of 20 bytes plus its LF would make 200011, so only the 10
    // bytes of room left are filled. Exactly 200000 is not a cut.
    if (w.content.size() + addition.size() > kReadKeep) {
      w.content += util::cut_bytes(addition, kReadKeep - w.content.size());
      w.truncated = true;
      return;
    }
    w.content += addition;
  };
  for (;;) {
    const std::size_t n = file.read(chunk.data(), chunk.size(), "read");
    if (n == 0) break;
    std::string_view data(chunk.data(), n);
    std::size_t start = 0;
    for (std::size_t nl = data.find('\n'); nl != std::string_view::npos; nl = data.find('\n', start)) {
      pending.append(data.substr(start, nl - start));
      // The CR is looked for in the joined line, not in the chunk, so a CR ending one chunk and an
      // LF starting the next are still taken as one line end.
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      take(pending);
      pending.clear();
      start = nl + 1;
    }
    pending.append(data.substr(start));
  }
  // A last line without an LF still counts; a file that ends in LF leaves nothing here and gets no
  // extra empty line.
  if (!pending.empty()) take(pending);
  return w;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  // For an empty text this gives 1, which lets edit_file_arm fill an empty file through an empty
  // old_string.
  if (needle.empty()) return util::count_chars(text) + 1;
  std::size_t count = 0;
  // Matches do not overlap: "aa" is found twice in "aaaa" and once in "aaa".
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

std::string replace_occurrences(std::string_view text, std::string_view needle, std::string_view with, bool all) {
  if (needle.empty()) return std::string(with) + std::string(text);  // only an empty text gets here
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, start)) {
    out.append(text.substr(start, at - start));
    out.append(with);
    // Continues after the match in the original text, so inserted text is never searched and the
    // matches are the same ones count_occurrences counted. With "-" replaced by "+", "a-b-c"
    // becomes "a+b+c", or "a+b-c" when `all` is false.
    start = at + needle.size();
    if (!all) break;
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string quote_line(std::string_view line) {
  const std::string trimmed = util::trim(line);
  const std::string_view kept = util::cut_chars(trimmed, 120);
  // `kept` is a view of the start of `trimmed`, so equal sizes mean that nothing was cut.
  if (kept.size() == trimmed.size()) return trimmed;
  return std::string(kept) + "\u2026";
}

// Searches by the first non-blank line of old_string, trimmed. A line equal to it apart from outer
// white space wins; failing that, ever shorter prefixes are tried, so the most specific match is
// reported. The result is appended straight to the error message and is empty when nothing comes
// close.
std::string edit_miss_hint(std::string_view text, std::string_view old_string) {
  std::optional<std::string> key;
  for_each_line(old_string, [&](std::string_view line) {
    if (key) return;
    std::string t = util::trim(line);
    if (!t.empty()) key = std::move(t);
  });
  if (!key) return "";
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (util::trim(lines[i]) == *key)
      return fmt::format(". Line {} holds the same text apart from surrounding whitespace: \"{}\"", i + 1,
                         quote_line(lines[i]));
  for (std::size_t chars : {16, 12, 8, 5}) {
    // The key "return total;" is shorter than 16 characters and is first tried whole; cut to 12 it
    // becomes "return total" and finds a line such as "return total + 1;".
    const std::string_view prefix = util::cut_chars(*key, chars);
    // A prefix of fewer than 4 characters, such as a lone brace, would match almost anywhere and
    // is skipped.
    if (util::count_chars(util::trim(prefix)) < 4) continue;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (util::trim(lines[i]).starts_with(prefix))
        return fmt::format(". The closest line is {}: \"{}\"", i + 1, quote_line(lines[i]));
  }
  return "";
}

json read_file_arm(const ToolContext& context, const json& arguments) {
  const fs::path path = resolve_tool_path(context, required_string_arg(arguments, "path"));
  InputFile file(path);
  // Each is a non-negative integer written as an integer, or absent (anything else reads as absent).
  const auto offset = core::optional_count_member(arguments, "offset");
  const auto limit = core::optional_count_member(arguments, "limit");
  const std::uint64_t start = offset.value_or(0);
  json result = {{"ok", true}, {"path", shown(path)}, {"offset", start}};
  // A limit alone selects the window too, even at offset 0. A limit of 0 returns no content but
  // still the file's line count.
  if (start != 0 || limit) {
    // A window of lines: the whole file is streamed, so later lines of a large file are reachable.
    Window w = read_window(file, start, limit);
    result["content"] = std::move(w.content);
    result["totalLines"] = w.total_lines;
    result["truncated"] = w.truncated;
    return result;
  }
  // One byte more than the cap is requested, so a file of exactly 200000 bytes can be told from a
  // longer one without reading the rest.
  std::string bytes(kReadKeep + 1, '\0');
  bytes.resize(file.read(bytes.data(), bytes.size(), "read"));
  const bool truncated = bytes.size() > kReadKeep;
  if (truncated) bytes.resize(kReadKeep);
  std::string text = util::valid_utf8(bytes);
  std::uint64_t lines = 0;
  // Counts the lines of the text being returned, so lines past the cut are not included here.
  for_each_line(text, [&](std::string_view) { ++lines; });
  result["content"] = std::move(text);
  result["totalLines"] = lines;
  result["truncated"] = truncated;
  return result;
}

json write_file_arm(const ToolContext& context, const json& arguments) {
  const fs::path path = resolve_tool_path(context, required_string_arg(arguments, "path"));
  // Must come before the write, which truncates the file and destroys the state the checkpoint is
  // to record.
  record_prior_state(context, path);
  make_dirs(path.parent_path());
  const std::string content = required_string_arg(arguments, "content");
  write_whole_file(path, content);
  return json{{"ok", true}, {"path", shown(path)}, {"written", content.size()}};
}

json edit_file_arm(const ToolContext& context, const json& arguments) {
  const fs::path path = resolve_tool_path(context, required_string_arg(arguments, "path"));
  record_prior_state(context, path);
  std::string text;
  {
    // The inner scope ends the reading handle's life before the same path is opened for writing.
    InputFile file(path);
    text = read_whole(file, "open");
  }
  // Text that is not valid UTF-8 is refused before any matching, so an edit never rewrites such a
  // file.
  if (!util::is_valid_utf8(text)) fail_with_cause(fmt::format("open {}", shown(path)), EILSEQ);
  const std::string old_string = required_string_arg(arguments, "old_string");
  const std::string new_string = required_string_arg(arguments, "new_string");
  const bool replace_all = true_arg(arguments, "replaceAll");
  // An empty old_string would match between every two characters; only an empty file takes it.
  if (old_string.empty() && !text.empty()) fail("old_string is empty");
  // Three matches without replaceAll fail with "matched 3 times"; with it all three are replaced
  // and `replacements` is 3.
  const std::size_t count = count_occurrences(text, old_string);
  if (count == 0)
    fail(fmt::format("old_string not found in {}{}", shown(path), edit_miss_hint(text, old_string)));
  if (count > 1 && !replace_all)
    fail(fmt::format("old_string matched {} times; pass replaceAll or include more context", count));
  // Every check lies before this line, so a refused edit leaves the file's contents as they were.
  write_whole_file(path, replace_occurrences(text, old_string, new_string, replace_all));
  return json{{"ok", true}, {"path", shown(path)}, {"replacements", count}};
}

}  // namespace tessa::tools
