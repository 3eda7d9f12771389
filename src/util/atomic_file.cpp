/*
 * Replaces, reads and sets aside whole files. A write fills a randomly named temporary file, syncs
 * it and renames it over the target, so a failure before the rename leaves the target untouched.
 * read_file and ReadBuffer share one loop, read_whole, and differ only in the storage they lend
 * it. Failures are thrown as tessa::Error, except in read_up_to, which answers with a bool. The
 * write hook is the one piece of state shared between threads.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "util/error.h"
#include "util/fd.h"

namespace tessa::util {
namespace {

// Guards write_hook, which one thread may set while another is writing a file.
std::mutex hook_mutex;
std::function<void(const std::filesystem::path&)> write_hook;

// Each thread seeds its own generator once, so no lock is needed here.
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
  // The temporary file lies in the target's own folder because rename cannot move a file between
  // file systems.
  const auto temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
  // With O_EXCL a name that already exists is an error, so another writer's temporary file is
  // never opened and overwritten.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) fail(last_system_error());
  // Callers take the error text before running this, since unlink may change errno.
  auto cleanup = [&] { ::unlink(temp.c_str()); };
  // The mode asked for, not the one the umask narrowed it to: a replaced file keeps its own.
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    auto msg = last_system_error();
    cleanup();
    fail(msg);
  }
  // Closed by hand rather than by the destructor, so that an error reported only at close still
  // prevents the rename.
  if (const int err = fd.close()) {
    cleanup();
    fail(system_error_text(err));
  }
  // The hook is copied under the lock and called after it is released, so a hook that calls
  // set_atomic_write_hook does not deadlock.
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
  // The new file is already in place here, so a folder that cannot be opened or synced is not
  // reported as a failed write.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
}

namespace {

// Reads a whole regular file of at most `max_bytes` bytes into the storage `room(n)` gives: a
// pointer to at least n bytes that keeps the bytes read so far. Answers the count read.
template <class Room>
std::size_t read_whole(const std::filesystem::path& path, std::size_t max_bytes, Room&& room) {
  // c_str() would end at the NUL and a different, shorter path would be opened.
  if (path.native().find('\0') != std::string::npos) fail(system_error_text(EINVAL));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) fail(last_system_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(last_system_error());
  if (S_ISDIR(st.st_mode)) fail(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) fail(fmt::format("{} is not a file", path.string()));
  auto too_large = [&](std::uint64_t size) {
    return FileTooLarge(fmt::format("{} is too large ({} bytes; the limit is {})", path.string(), size, max_bytes));
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large(static_cast<std::uint64_t>(st.st_size));
  // Read to the end in steps (files under /proc report no size); one byte more than the limit tells
  // a file that grew past it since the fstat.
  std::size_t done = 0;
  // The extra byte lets a file of the reported size finish without growing: for 10 bytes, size is
  // 11, and the next read returns 0 with done at 10. A reported size of 0 starts at 1 and doubles
  // up to max_bytes + 1.
  std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes) + 1;
  char* data = room(size);
  for (;;) {
    if (done == size) {
      if (size > max_bytes) throw too_large(size);
      size = std::min(size * 2, max_bytes + 1);
      // The storage may have moved, so the old pointer must not be used after this.
      data = room(size);
    }
    const ssize_t n = ::read(fd.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(last_system_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string out;
  // The callback enlarges `out` while reading; the outer resize then trims it to the bytes read.
  out.resize(read_whole(path, max_bytes, [&](std::size_t n) {
    out.resize(n);
    return out.data();
  }));
  return out;
}

std::string_view ReadBuffer::read(const std::filesystem::path& path, std::size_t max_bytes) {
  const std::size_t size = read_whole(path, max_bytes, [&](std::size_t n) {
    // capacity_ includes the padding. Growth can come in the middle of a file, so the old bytes
    // are carried over, all of them because the count read so far is not known here.
    if (capacity_ < n + padding_) {
      auto bigger = std::make_unique_for_overwrite<char[]>(n + padding_);
      if (data_) std::copy_n(data_.get(), capacity_, bigger.get());
      data_ = std::move(bigger);
      capacity_ = n + padding_;
    }
    return data_.get();
  });
  return {data_.get(), size};
}

std::filesystem::path move_aside(const std::filesystem::path& file) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Never over an earlier damaged copy: a second one within the same millisecond gets a number.
  for (int n = 1;; ++n) {
    const auto aside = std::filesystem::path(file.string() + (n == 1 ? fmt::format(".damaged-{}", ms)
                                                                       : fmt::format(".damaged-{}-{}", ms, n)));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    // A taken name moves on to the next number, and the thousandth collision is reported as an
    // error.
    if (errno == EEXIST && n < 1000) continue;
    if (errno == EINVAL && ::rename(file.c_str(), aside.c_str()) == 0) return aside;  // no such rename here
    fail(last_system_error());
  }
}

// True does not tell whether the end or `max` was reached; a `max` of 0 reads nothing and gives
// true.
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
  // Parents come first, since mkdir makes one level only. The comparison ends the recursion at the
  // root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(last_system_error());
}

}  // namespace tessa::util
