// Whole-file writes that are never torn: temporary file beside the target, fsync, rename, fsync of the folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tessa::util {

// Writes `bytes` to `path` atomically with the given mode. Throws tessa::Error with the
// system's text on failure; the previous file (if any) is then left whole.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Test hook: called after the temporary file is written and synced, before the rename.
// Throwing from it simulates a crash between write and rename. Pass nullptr to clear.
void set_atomic_write_hook(std::function<void(const std::filesystem::path& temp)> hook);

// Reads a whole file into a string. Throws tessa::Error (system text) on failure.
std::string read_file(const std::filesystem::path& path);

// Reads `fd` into `out` until its end or until `max` bytes are held, repeating interrupted
// reads. False when a read fails (`out` then holds what came before).
bool read_up_to(int fd, std::size_t max, std::string& out);

// Creates `dir` and its missing parents with mode 0700 for the created ones.
void create_private_dirs(const std::filesystem::path& dir);

}  // namespace tessa::util
