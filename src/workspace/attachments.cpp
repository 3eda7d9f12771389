/*
 * Turns a picked file or pasted base64 data into a stored file and the record that describes it. A
 * source is checked, its name sanitised, a free name claimed by creating the file, the bytes
 * written and the descriptor closed; only then is the record built from what lies on disk. Files
 * above the copy limit skip the storing steps and are described where they are. Failures travel as
 * Error, which the batch function logs and skips file by file.
 */
#include "workspace/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/base64.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace tessa::workspace {
namespace fs = std::filesystem;

namespace {

// The views point at string literals, so rows stay valid for the whole run.
struct KindRow {
  std::string_view ext, kind, mime;
};

// Keys are lower case and carry no dot. Lookup compares them exactly, so a new row must keep that
// form.
constexpr KindRow kKinds[] = {
    {"png", "image", "image/png"},
    {"jpg", "image", "image/jpeg"},
    {"jpeg", "image", "image/jpeg"},
    {"gif", "image", "image/gif"},
    {"bmp", "image", "image/bmp"},
    {"svg", "image", "image/svg+xml"},
    {"ico", "image", "image/x-icon"},
    {"webp", "image", "image/webp"},
    {"avif", "image", "image/avif"},
    {"mp4", "video", "video/mp4"},
    {"mov", "video", "video/quicktime"},
    {"mkv", "video", "video/x-matroska"},
    {"avi", "video", "video/x-msvideo"},
    {"webm", "video", "video/webm"},
    {"m4v", "video", "application/octet-stream"},
    {"wmv", "video", "application/octet-stream"},
    {"mpg", "video", "application/octet-stream"},
    {"mpeg", "video", "application/octet-stream"},
    {"mp3", "audio", "audio/mpeg"},
    {"wav", "audio", "audio/wav"},
    {"ogg", "audio", "audio/ogg"},
    {"m4a", "audio", "audio/mp4"},
    {"flac", "audio", "audio/flac"},
    {"aac", "audio", "application/octet-stream"},
    {"opus", "audio", "application/octet-stream"},
    {"md", "file", "text/plain"},
    {"txt", "file", "text/plain"},
    {"log", "file", "text/plain"},
    {"csv", "file", "text/csv"},
    {"json", "file", "application/json"},
    {"pdf", "file", "application/pdf"},
    {"zip", "file", "application/zip"},
    {"doc", "file", "application/msword"},
    {"xls", "file", "application/vnd.ms-excel"},
    {"ppt", "file", "application/vnd.ms-powerpoint"},
    {"docx", "file", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "file", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "file", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// A stored name must also fit the file system's 255-byte limit once " 9999" or "-<ms>" is added.
constexpr std::size_t kStoredNameBytes = 240;

// The last component of `name` read as a path: "." components and empty ones (repeated or
// trailing separators) do not count; empty when there is none or it is "..".
std::string final_component(std::string_view name) {
  // Keeps the latest part that counts: "a/b/./" yields "a", "b", "." and "", and the result is
  // "b".
  std::string_view last;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return last == ".." ? std::string() : std::string(last);
}

// A path such as "/" has no file name, so the fallback gives the record a name to show.
std::string name_of(const fs::path& path) {
  std::string name = path.filename().string();
  return name.empty() || name == "." || name == ".." ? "attachment" : name;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Creates `dir` with its missing parents, or throws "create {dir}".
void create_folder_for(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The second test also refuses a path that exists but is not a folder.
  if (ec || !fs::is_directory(dir, ec)) fail(fmt::format("create {}", dir.string()));
}

}  // namespace

// An unlisted extension, or an empty one, becomes a plain file of unknown bytes.
std::pair<std::string, std::string> kind_and_mime(std::string_view extension) {
  for (const auto& row : kKinds)
    if (row.ext == extension) return {std::string(row.kind), std::string(row.mime)};
  return {"file", "application/octet-stream"};
}

std::string file_extension_lower(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".env" gives "", while "a.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || dot == 0) return {};
  const std::string ext = name.substr(dot + 1);
  // The extension is text for later comparison, so one that is not UTF-8 counts as none.
  if (!util::is_valid_utf8(ext)) return {};
  return util::ascii_lower(ext);
}

std::string sanitize_file_name(std::string_view name) {
  // Folders are stripped before characters are replaced; otherwise each "/" would become "_" and
  // the folders would end up in the name. A backslash does not separate here, so "C:\a.txt"
  // becomes "C__a.txt".
  std::string base = final_component(name);
  if (base.empty()) base = "attachment";
  for (char& c : base) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      c = '_';
  }
  std::string trimmed = util::trim(base);
  const auto first = trimmed.find_first_not_of('.');
  if (first == std::string::npos) return "attachment";
  // For "..a.txt." the first other character is at 2 and the last at 6, so 5 characters, "a.txt",
  // remain.
  trimmed = trimmed.substr(first, trimmed.find_last_not_of('.') - first + 1);
  if (trimmed.empty()) return "attachment";
  // Both limits are needed: 120 four-byte characters take 480 bytes, and the byte cut reduces them
  // to 60 characters.
  return std::string(util::cut_bytes(util::cut_chars(trimmed, kStoredNameChars), kStoredNameBytes));
}

CreatedFile create_unique_attachment(const fs::path& dir, const std::string& name) {
  auto try_create = [&](const std::string& candidate) -> CreatedFile {
    const fs::path path = dir / candidate;
    // O_EXCL makes the test for a free name and the creation one step, so another process cannot
    // take the name in between.
    util::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // A taken name returns an empty descriptor, which tells the caller to try the next one. Any
    // other error throws, since further names would not help.
    if (!fd && errno != EEXIST) fail(fmt::format("write {}", path.string()));
    return {path, std::move(fd)};
  };
  if (auto f = try_create(name); f.fd) return f;
  std::string stem = name;
  std::string ending;
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar 2.gz". A name like ".env"
  // has no ending and becomes ".env 2".
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ending = name.substr(dot);
  }
  for (int n = 2; n <= 9999; ++n)
    if (auto f = try_create(fmt::format("{} {}{}", stem, n, ending)); f.fd) return f;
  // Repeats until the clock gives a millisecond whose name is free.
  for (;;)
    if (auto f = try_create(fmt::format("{}-{}{}", stem, now_ms(), ending)); f.fd) return f;
}

Attachment attachment_record(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so the size is that of the target.
  if (::stat(path.c_str(), &st) != 0) fail(fmt::format("stat {}", path.string()));
  Attachment a;
  a.path = path.string();
  a.name = name_of(path);
  a.size = static_cast<std::uint64_t>(st.st_size);
  // The kind comes from the extension alone; the contents are not examined.
  std::tie(a.kind, a.mime) = kind_and_mime(file_extension_lower(path));
  // The limit is also passed to the read, because the file may have grown since stat. A failed
  // read only costs the preview, and the record is still returned.
  if (a.kind == "image" && a.size <= kPreviewImageLimit) {
    try {
      a.previewDataUrl =
          fmt::format("data:{};base64,{}", a.mime, util::base64_encode(util::read_file(path, kPreviewImageLimit)));
    } catch (const Error&) {
    }
  }
  return a;
}

Attachment attach_file(const fs::path& dir, const fs::path& source) {
  // A C string ends at the first NUL, so the calls below would act on a different, shorter path.
  if (has_nul(source.native())) fail(fmt::format("stat {}", source.string()));
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which is
  // then refused as not a regular file.
  const util::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // With an open descriptor the check applies to the very file that is copied. If the open failed,
  // stat by path still tells a missing file from an unreadable one.
  if (in ? ::fstat(in.get(), &st) != 0 : ::stat(source.c_str(), &st) != 0)
    fail(fmt::format("stat {}", source.string()));
  if (!S_ISREG(st.st_mode)) fail(fmt::format("{} is not a file", source.string()));
  // Exactly 64 MiB is still copied. This return comes before the folder is created and needs no
  // readable source.
  if (static_cast<std::uint64_t>(st.st_size) > kAttachmentCopyLimit) return attachment_record(source);
  create_folder_for(dir);
  const std::string name = sanitize_file_name(name_of(source));
  if (!in) fail(fmt::format("copy {} -> {}", source.string(), (dir / name).string()));
  CreatedFile out;
  try {
    out = create_unique_attachment(dir, name);
  } catch (const Error&) {
    // Replaces the "write" error with one that names both source and target.
    fail(fmt::format("copy {} -> {}", source.string(), (dir / name).string()));
  }
  const bool ok = util::copy_fd(in.get(), out.fd.get());
  // Close comes first in the test so that it runs even after a failed copy; it can also report a
  // delayed write error.
  if (out.fd.close() != 0 || !ok) fail(fmt::format("copy {} -> {}", source.string(), out.path.string()));
  // Describes the copy, so the name shown may carry a number the source did not have.
  return attachment_record(out.path);
}

std::vector<Attachment> attach_each(const fs::path& dir, const std::vector<std::string>& paths) {
  std::vector<Attachment> out;
  for (const auto& path : paths) {
    try {
      out.push_back(attach_file(dir, fs::path(util::trim(path))));
    } catch (const Error& e) {
      std::cerr << "attachment skipped: " << e.what() << '\n' << std::flush;
    }
  }
  return out;
}

std::vector<Attachment> attach_files(const core::AppState& state, const std::vector<std::string>& paths) {
  std::vector<Attachment> out = attach_each(attachments_dir(state), paths);
  // An empty `paths` list ends here too.
  if (out.empty()) fail("none of those files could be attached");
  return out;
}

Attachment save_attachment(const core::AppState& state, const std::string& name, const std::string& data_base64) {
  const fs::path dir = attachments_dir(state);
  // Decoded and checked before anything is created, so an empty paste leaves neither a folder nor
  // a file.
  const std::string bytes = util::base64_decode(data_base64);
  if (bytes.empty()) fail("the pasted data was empty");
  create_folder_for(dir);
  CreatedFile out = create_unique_attachment(dir, sanitize_file_name(name));
  const bool ok = util::write_all(out.fd.get(), bytes);
  // As with copying, the descriptor is closed before either result is judged, and the record is
  // built from the finished file.
  if (out.fd.close() != 0 || !ok) fail(fmt::format("write {}", out.path.string()));
  return attachment_record(out.path);
}

// Goes by the name alone, ignoring ASCII case: "Report.DOCX" matches, while the older ".doc" gives
// no hint.
std::optional<std::string> office_text_hint(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  auto ends_with = [&](std::string_view end) { return lower.size() >= end.size() && lower.ends_with(end); };
  if (ends_with(".docx")) return "word/document.xml";
  if (ends_with(".xlsx")) return "xl/sharedStrings.xml and xl/worksheets/*.xml";
  if (ends_with(".pptx")) return "ppt/slides/*.xml";
  return std::nullopt;
}

}  // namespace tessa::workspace
