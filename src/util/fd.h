// File descriptors: one owner that closes them, the loops that write or send a whole buffer and
// the loop that copies what is left of one file into another.
#pragma once

#include <string_view>
#include <utility>

namespace tessa::util {

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the owned descriptor (if any) and takes `fd`.
  void reset(int fd = -1);
  // Closes now and reports it: 0, or the errno of a failed close (EINTR counts as closed).
  int close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after partial and interrupted writes. False when a
// write fails; errno then says why.
bool write_all(int fd, std::string_view bytes);

// The same for a socket: send() without SIGPIPE, so a peer that went away gives false (EPIPE)
// instead of ending the program.
bool send_all(int fd, std::string_view bytes);

// Copies `from` from its offset to its end into `to` at its offset (in the kernel where the
// two files allow it, else through a buffer). False when a read or write fails; errno then says why.
bool copy_fd(int from, int to);

}  // namespace tessa::util
