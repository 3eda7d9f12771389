// Attachments: classifying, naming and storing the files the user attaches to a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "util/fd.h"
#include "workspace/attachment.h"

namespace tessa::workspace {

inline constexpr std::uint64_t kAttachmentCopyLimit = 64ull * 1048576;  // larger files are referenced
inline constexpr std::uint64_t kPreviewImageLimit = 6291456;           // images with a data URL
inline constexpr std::size_t kStoredNameChars = 120;

// The kind ("image", "video", "audio", "file") and media type of a lower-case extension.
std::pair<std::string, std::string> kind_and_mime(std::string_view extension);

// The final component's extension with A-Z lower-cased; "" when there is none.
std::string file_extension_lower(const std::filesystem::path& path);

// A safe single file name: final component only, control and reserved characters replaced by "_",
// blanks and dots trimmed at both ends, at most 120 characters; "attachment" when nothing is left.
std::string sanitize_file_name(std::string_view name);

// The first free name in `dir`: name, then "stem 2.ext" ... "stem 9999.ext", then "stem-<ms>.ext".
// The file is created here (exclusively, so two attachments never share a name); returns its path
// and the open descriptor. Throws tessa::Error with the system text.
struct CreatedFile {
  std::filesystem::path path;
  util::Fd fd;
};
CreatedFile create_unique_attachment(const std::filesystem::path& dir, const std::string& name);

// The record of a file as it lies on disk. Throws "stat {path}".
Attachment attachment_record(const std::filesystem::path& path);

// Attaches one file into `dir` (files over 64 MiB are referenced in place).
// Throws "stat {}", "{} is not a file", "create {}", "copy {} -> {}".
Attachment attach_file(const std::filesystem::path& dir, const std::filesystem::path& source);

// Attaches each path (trimmed) into `dir`, in order; a failure is left out with the line
// "attachment skipped: {reason}" on standard error.
std::vector<Attachment> attach_each(const std::filesystem::path& dir, const std::vector<std::string>& paths);

// Attaches each path (trimmed) into the attachments folder; failures are skipped with the line
// "attachment skipped: {reason}" on standard error. Throws "none of those files could be attached".
std::vector<Attachment> attach_files(const core::AppState& state, const std::vector<std::string>& paths);

// Stores pasted data (lenient base64) under the sanitised, unique form of `name`.
// Throws "the pasted data was empty", "create {}", "write {}".
Attachment save_attachment(const core::AppState& state, const std::string& name, const std::string& data_base64);

// Where the text of an Office document lies (.docx, .xlsx, .pptx), for the model.
std::optional<std::string> office_text_hint(std::string_view name);

}  // namespace tessa::workspace
