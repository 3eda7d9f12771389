/*
 * Closes descriptors and moves whole buffers or files through them. write_all and send_all differ
 * only in the system call they give to put_all, which repeats it until nothing is left; copy_fd
 * falls back on write_all.
 */
#include "util/fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tessa::util {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::close() {
  if (fd_ < 0) return 0;
  // Released before closing, so the destructor cannot close the same number again, even after an
  // error.
  const int rc = ::close(release());
  return rc != 0 && errno != EINTR ? errno : 0;
}

namespace {

template <typename Put>
bool put_all(std::string_view bytes, Put put) {
  while (!bytes.empty()) {
    const ssize_t n = put(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A call that accepts nothing sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  return put_all(bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool send_all(int fd, std::string_view bytes) {
  return put_all(bytes, [fd](std::string_view rest) { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

bool copy_fd(int from, int to) {
  for (;;) {
    // Null offsets make the kernel advance both files' own positions, which is what lets the
    // buffered loop below continue without repeating or losing bytes.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;  // no copy in the kernel between these two: on through a buffer from where it stopped
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace tessa::util
