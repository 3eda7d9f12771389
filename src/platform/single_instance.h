// One running copy per user. The first copy listens on a Unix-domain socket in a private (0700) folder;
// a later copy hands its working folder and arguments to it and ends.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.h"

namespace tessa::platform {

// What a second launch hands over.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
};

class SingleInstance {
 public:
  // Becomes the running copy (listening on `dir`/instance.sock) and returns the listener, or hands
  // `mine` to the copy already running and returns nullptr. Throws tessa::Error when neither works.
  static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& dir, const HandOver& mine);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket, to watch for readability.
  int fd() const { return fd_.get(); }

  // Accepts one waiting second launch and reads what it handed over; none when nothing waits or the
  // message is malformed, too large or too slow.
  std::optional<HandOver> accept_hand_over();

 private:
  SingleInstance(util::Fd fd, std::filesystem::path socket_path)
      : fd_(std::move(fd)), socket_path_(std::move(socket_path)) {}

  util::Fd fd_;
  std::filesystem::path socket_path_;
};

// The folder of the socket: the per-user temporary folder (under $XDG_RUNTIME_DIR when set), kept 0700.
std::filesystem::path single_instance_dir();

}  // namespace tessa::platform
