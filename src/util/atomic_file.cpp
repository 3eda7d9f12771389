#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "util/error.h"
#include "util/fd.h"

namespace tessa::util {
namespace {

std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> write_hook;

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

void set_atomic_write_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(hook_mutex);
  write_hook = std::move(hook);
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const auto temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) fail(last_system_error());
  auto cleanup = [&] { ::unlink(temp.c_str()); };
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    auto msg = last_system_error();
    cleanup();
    fail(msg);
  }
  if (const int err = fd.close()) {
    cleanup();
    fail(system_error_text(err));
  }
  try {
    std::function<void(const std::filesystem::path&)> hook;
    {
      std::lock_guard lock(hook_mutex);
      hook = write_hook;
    }
    if (hook) hook(temp);
  } catch (...) {
    cleanup();
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto msg = last_system_error();
    cleanup();
    fail(msg);
  }
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

std::string read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(last_system_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(last_system_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool read_up_to(int fd, std::size_t max, std::string& out) {
  out.resize(max);
  std::size_t done = 0;
  bool ok = true;
  while (done < max) {
    const ssize_t n = ::read(fd, out.data() + done, max - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return ok;
}

void create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    fail(system_error_text(ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(last_system_error());
}

}  // namespace tessa::util
