// Whole files: writes that are never torn (temporary file beside the target, fsync, rename, fsync of
// the folder) and the one reader of files the program owns or is pointed at.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace tessa::util {

// Writes `bytes` to `path` atomically with exactly the given mode (the umask does not narrow it).
// Throws tessa::Error with the system's text on failure; the previous file (if any) is then left whole.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Test hook: called after the temporary file is written and synced, before the rename.
// Throwing from it simulates a crash between write and rename. Pass nullptr to clear.
void set_atomic_write_hook(std::function<void(const std::filesystem::path& temp)> hook);

// Reads a whole regular file of at most `max_bytes` bytes. The open never blocks, so a named pipe or
// a device answers at once. Throws tessa::Error: the system's text (a path holding a NUL character
// is EINVAL, a folder EISDIR), "{path} is not a file" for anything else that is not a regular
// file, "{path} is too large ({size} bytes; the limit is {max_bytes})".
inline constexpr std::size_t kReadFileDefaultLimit = 256u << 20;
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes = kReadFileDefaultLimit);

// read_file into a buffer kept from one file to the next, for readers of many files: no allocation
// and no clearing per file once it is large enough, and at least `padding` bytes of room (of any
// value) after the text, as some parsers want.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t padding = 0) : padding_(padding) {}
  // The text of the file, valid until the next read; throws as read_file.
  std::string_view read(const std::filesystem::path& path, std::size_t max_bytes = kReadFileDefaultLimit);

 private:
  std::size_t padding_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// read_file's error for a file above its limit.
class FileTooLarge : public Error {
 public:
  using Error::Error;
};

// Renames a damaged file the program owns to "<file>.damaged-<ms since the epoch>" beside it, so
// that a new one can start while the old bytes stay for inspection. Returns the new path; throws
// tessa::Error with the system's text.
std::filesystem::path move_aside(const std::filesystem::path& file);

// Reads `fd` into `out` until its end or until `max` bytes are held, repeating interrupted
// reads. False when a read fails (`out` then holds what came before).
bool read_up_to(int fd, std::size_t max, std::string& out);

// Creates `dir` and its missing parents with mode 0700 for the created ones.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace tessa::util
