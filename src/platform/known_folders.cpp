#include "platform/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::platform {
namespace {

std::filesystem::path env_dir(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return value;
  return fallback;
}

// An XDG base folder: $<name> when it is an absolute path, else $HOME joined with `under_home`.
// Without either the folder cannot be resolved: "no app data dir" (never a folder relative to
// wherever the program happened to start).
std::filesystem::path xdg_base_dir(const char* name, const std::filesystem::path& under_home) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return value;
  const char* home = std::getenv("HOME");
  if (!home || !*home) fail("no app data dir");
  return std::filesystem::path(home) / under_home;
}

std::filesystem::path ensured(const std::filesystem::path& dir) {
  util::create_private_dirs(dir);
  return dir;
}

}  // namespace

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  return ".";
}

std::filesystem::path app_data_dir() {
  return ensured(xdg_base_dir("XDG_DATA_HOME", std::filesystem::path(".local") / "share") / kIdentifier);
}

std::filesystem::path local_data_dir() {
  return ensured(xdg_base_dir("XDG_CACHE_HOME", ".cache") / kIdentifier);
}

std::filesystem::path user_temp_dir() {
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    dir = std::filesystem::path(runtime) / "tessarivolta";
  } else {
    dir = env_dir("TMPDIR", "/tmp") / fmt::format("tessarivolta-{}", ::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(last_system_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) fail(last_system_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    fail(fmt::format("the temporary folder {} belongs to another user", dir.string()));
  return dir;
}

}  // namespace tessa::platform
