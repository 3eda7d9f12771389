// The connection machinery of the preview server: a few event-loop threads (epoll) sharing
// one listener, each serving its connections without blocking. Every connection must send its
// whole head before one deadline, and each send that makes no progress for 30 s ends it. At most
// kPreviewMaxConnections connections are open at once; when all of them are taken and another
// client is waiting, the connection that has waited longest for its head (and at least a
// second) is closed to make room, so clients trickling their heads cannot keep others out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessa::workspace {

// What to send on a connection once its head has been read: `head` (the reply's head, maybe
// with the whole body), then `length` bytes of `file` from `offset` (the file is closed after).
// An empty reply closes the connection without a word.
struct PreviewReply {
  std::string head;
  int file = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct PreviewTimings {
  std::chrono::milliseconds head_deadline{10000};  // from accept to the end of the head
  std::chrono::milliseconds send_stall{30000};     // a send that makes no progress this long ends the connection
  std::chrono::milliseconds evict_after{1000};     // youngest head wait that may be cut for a new client
};

// Builds the reply to a head (the bytes received, at most 20479) on a connection to `port`.
using PreviewResponder = std::function<PreviewReply(std::string_view head, std::uint16_t port)>;
// Makes the responder of one loop, called once for each loop: what a responder keeps between
// requests is its loop's alone.
using PreviewResponderFactory = std::function<PreviewResponder()>;

class PreviewLoops {
 public:
  // Serves the bound, listening socket `listen_fd` (owned by the caller) on `threads` loops.
  // Throws tessa::Error when the loops cannot be set up.
  PreviewLoops(int listen_fd, std::uint16_t port, PreviewResponderFactory make_responder, PreviewTimings timings,
               int threads);
  // Stops accepting and waits for the open connections to end.
  ~PreviewLoops();
  PreviewLoops(const PreviewLoops&) = delete;
  PreviewLoops& operator=(const PreviewLoops&) = delete;

  struct Shared;

 private:
  void stop();
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessa::workspace
