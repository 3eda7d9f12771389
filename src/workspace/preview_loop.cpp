#include "workspace/preview_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/error.h"
#include "workspace/preview_server.h"

namespace tessa::workspace {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = 16383;
constexpr std::size_t kReceivePiece = 4096;
constexpr std::size_t kSendPiece = 1 << 20;
constexpr int kAcceptBatch = 32;
constexpr auto kAcceptRetry = std::chrono::milliseconds(10);

// epoll tags of the two descriptors that are not connections.
char listener_tag;
char wake_tag;

// sendfile has no MSG_NOSIGNAL: the loop threads block SIGPIPE for their whole life, and a
// SIGPIPE that a closed connection left pending is taken off the thread.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void discard_pending_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const timespec none{0, 0};
  while (::sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

struct Conn;

struct Link {
  Conn* prev = nullptr;
  Conn* next = nullptr;
  bool linked = false;
};

// A list threaded through the connections themselves (O(1) removal, oldest first).
template <Link Conn::*L>
class List {
 public:
  Conn* front() const { return head_; }
  void push_back(Conn* c);
  void remove(Conn* c);

 private:
  Conn* head_ = nullptr;
  Conn* tail_ = nullptr;
};

class Loop;

struct Conn {
  int fd;
  Loop* owner;
  Clock::time_point accepted;
  Clock::time_point deadline;  // of the head, or of the next send's progress
  Link reading;                // in the owner's heads (by deadline)
  Link writing;                // in the owner's sends (by deadline)
  Link waiting;                // in the owner's heads that another loop may cut (guarded by the owner's mutex)
  bool evicted = false;        // closed for a newer client (guarded by the owner's mutex)
  bool sending = false;
  bool wants_out = false;      // registered for writability
  std::string buffer;          // the head received, then the reply head to send
  std::size_t sent = 0;
  int file = -1;
  off_t offset = 0;
  std::uint64_t left = 0;
};

template <Link Conn::*L>
void List<L>::push_back(Conn* c) {
  Link& link = c->*L;
  link.prev = tail_;
  link.next = nullptr;
  link.linked = true;
  if (tail_) (tail_->*L).next = c; else head_ = c;
  tail_ = c;
}

template <Link Conn::*L>
void List<L>::remove(Conn* c) {
  Link& link = c->*L;
  if (!link.linked) return;
  if (link.prev) (link.prev->*L).next = link.next; else head_ = link.next;
  if (link.next) (link.next->*L).prev = link.prev; else tail_ = link.prev;
  link = Link{};
}

}  // namespace

// What the loops share. A request takes no lock: the count of open connections is an atomic, and
// `mutex` is taken only when the server is full (to cut a head or pause a loop) and to wake the
// paused loops.
struct PreviewLoops::Shared {
  int listen_fd;
  std::uint16_t port;
  PreviewResponderFactory make_responder;
  PreviewTimings timings;
  std::mutex mutex;
  std::atomic<int> open{0};    // connections counted against the cap
  std::atomic<int> paused{0};  // loops that stopped accepting for want of a slot
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<std::thread> threads;

  // Takes a slot when one is free.
  bool take_slot() {
    int n = open.load();
    while (n < kPreviewMaxConnections)
      if (open.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
  // Gives a slot back and lets the paused loops try again.
  void free_slot() {
    open.fetch_sub(1);
    if (paused.load() > 0) {
      std::lock_guard lock(mutex);
      wake_paused();
    }
  }
  // Closes the connection that has waited longest for its head, when it has waited at least
  // `evict_after`; its slot is then the caller's. Under `mutex`. Otherwise gives the time that
  // wait will be long enough, if any head is awaited.
  bool evict_oldest(Clock::time_point now, std::optional<Clock::time_point>& retry_at);
  // Lets the loops that stopped accepting for want of a slot try again. Under `mutex`.
  void wake_paused();
};

namespace {

class Loop {
 public:
  explicit Loop(PreviewLoops::Shared& shared) : shared_(shared) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ < 0 || wake_fd_ < 0) {
      const auto msg = last_system_error();
      close_fds();
      fail(fmt::format("preview server could not start: {}", msg));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wake_tag;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
  ~Loop() { close_fds(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }

  bool paused = false;  // guarded by the shared mutex

  // The connection of this loop that has waited longest for its head, and when it was accepted.
  std::optional<Clock::time_point> oldest_head() {
    std::lock_guard lock(waiting_mutex_);
    if (Conn* c = waiting_.front()) return c->accepted;
    return std::nullopt;
  }
  // Cuts that connection for a newer client when it was accepted at `cutoff` or before; this
  // loop then sees the end and closes it without counting it again.
  bool evict_oldest(Clock::time_point cutoff) {
    std::lock_guard lock(waiting_mutex_);
    Conn* c = waiting_.front();
    if (!c || c->accepted > cutoff) return false;
    waiting_.remove(c);
    c->evicted = true;
    ::shutdown(c->fd, SHUT_RDWR);
    return true;
  }

  void run() {
    block_sigpipe();
    listen(true);
    std::array<epoll_event, 64> events;
    for (;;) {
      const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms());
      for (int i = 0; i < n; ++i) {
        void* tag = events[static_cast<std::size_t>(i)].data.ptr;
        if (tag == &listener_tag) {
          accept_some();
        } else if (tag == &wake_tag) {
          std::uint64_t value;
          [[maybe_unused]] const auto r = ::read(wake_fd_, &value, sizeof value);
          retry_at_.reset();
          listen(true);
        } else {
          Conn* c = static_cast<Conn*>(tag);
          c->sending ? write_some(c) : read_some(c);
        }
      }
      expire();
      if (shared_.stopping.load(std::memory_order_relaxed)) {
        listen(false);
        if (count_ == 0) return;
      }
    }
  }

 private:
  void close_fds() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    epoll_fd_ = wake_fd_ = -1;
  }

  void listen(bool on) {
    if (on == listening_) return;
    if (on) {
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLEXCLUSIVE;
      ev.data.ptr = &listener_tag;
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, shared_.listen_fd, &ev) != 0) return;
    } else {
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, shared_.listen_fd, nullptr);
    }
    listening_ = on;
  }

  int timeout_ms() const {
    std::optional<Clock::time_point> next = retry_at_;
    auto consider = [&](const Conn* c) {
      if (c && (!next || c->deadline < *next)) next = c->deadline;
    };
    consider(heads_.front());
    consider(sends_.front());
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
  }

  void expire() {
    const auto now = Clock::now();
    while (Conn* c = heads_.front()) {
      if (c->deadline > now) break;
      close_conn(c);
    }
    while (Conn* c = sends_.front()) {
      if (c->deadline > now) break;
      close_conn(c);
    }
    if (retry_at_ && *retry_at_ <= now) {
      retry_at_.reset();
      listen(true);
    }
  }

  // Accepts what waits, within the cap. At the cap the connection that has waited longest for
  // its head, if it has waited long enough, makes room; otherwise this loop stops accepting
  // until a slot frees or that wait has grown long enough.
  void accept_some() {
    for (int i = 0; i < kAcceptBatch; ++i) {
      const auto now = Clock::now();
      if (shared_.stopping.load(std::memory_order_relaxed)) return;
      if (!shared_.take_slot() && !make_room(now)) return;
      const int fd = ::accept4(shared_.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        shared_.free_slot();
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          listen(false);
          retry_at_ = Clock::now() + kAcceptRetry;
          return;
        }
        continue;  // a failed accept is passed over
      }
      Conn* c = new Conn{fd, this, now, now + shared_.timings.head_deadline};
      {
        std::lock_guard lock(waiting_mutex_);
        waiting_.push_back(c);
      }
      heads_.push_back(c);
      ++count_;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c;
      if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close_conn(c);
        continue;
      }
      read_some(c);  // a client usually sends its head right after connecting
    }
  }

  // Reads the head in 4096-byte pieces until the blank line, the end of the client's sending,
  // or more than 16383 bytes; a receive error closes the connection without a reply.
  void read_some(Conn* c) {
    char piece[kReceivePiece];
    while (c->buffer.size() <= kHeadLimit) {
      const ssize_t n = ::recv(c->fd, piece, sizeof piece, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) return close_conn(c);
      if (n == 0) break;
      const auto scan_from = c->buffer.size() < 3 ? 0 : c->buffer.size() - 3;
      c->buffer.append(piece, static_cast<std::size_t>(n));
      if (c->buffer.find("\r\n\r\n", scan_from) != std::string::npos) break;
    }
    {
      std::lock_guard lock(waiting_mutex_);
      if (!c->evicted) waiting_.remove(c);
    }
    if (c->evicted) return close_conn(c);
    heads_.remove(c);
    PreviewReply reply;
    try {
      reply = respond_(c->buffer, shared_.port);
    } catch (const std::exception&) {
      return close_conn(c);
    }
    if (reply.head.empty() && reply.file < 0) return close_conn(c);
    c->buffer = std::move(reply.head);
    c->file = reply.file;
    c->offset = static_cast<off_t>(reply.offset);
    c->left = reply.length;
    c->sending = true;
    c->deadline = Clock::now() + shared_.timings.send_stall;
    sends_.push_back(c);
    write_some(c);
  }

  // Sends the reply head, then the file's bytes; closes the connection when all is sent or a
  // send fails. Waits for writability otherwise.
  void write_some(Conn* c) {
    bool progress = false;
    while (c->sent < c->buffer.size()) {
      const ssize_t n = ::send(c->fd, c->buffer.data() + c->sent, c->buffer.size() - c->sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_writable(c, progress);
      if (n <= 0) return close_conn(c);
      c->sent += static_cast<std::size_t>(n);
      progress = true;
    }
    while (c->left > 0) {
      const ssize_t n = ::sendfile(c->fd, c->file, &c->offset, static_cast<std::size_t>(std::min<std::uint64_t>(c->left, kSendPiece)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_writable(c, progress);
      if (n < 0 && errno == EPIPE) discard_pending_sigpipe();
      if (n <= 0) return close_conn(c);  // a send error, or the file shrank under us
      c->left -= static_cast<std::uint64_t>(n);
      progress = true;
    }
    close_conn(c);
  }

  void wait_writable(Conn* c, bool progress) {
    if (progress) {
      sends_.remove(c);
      c->deadline = Clock::now() + shared_.timings.send_stall;
      sends_.push_back(c);
    }
    if (c->wants_out) return;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.ptr = c;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev) != 0) return close_conn(c);
    c->wants_out = true;
  }

  // Once the connection is off the waiting list no other loop touches it; an evicted one has
  // given its slot to a newer client already.
  void close_conn(Conn* c) {
    bool evicted;
    {
      std::lock_guard lock(waiting_mutex_);
      waiting_.remove(c);
      evicted = c->evicted;
    }
    if (!evicted) shared_.free_slot();
    heads_.remove(c);
    sends_.remove(c);
    if (c->file >= 0) ::close(c->file);
    ::close(c->fd);
    --count_;
    delete c;
  }

  // At the cap: a slot from cutting the longest head wait, or this loop stops accepting until a
  // slot frees or that wait has grown long enough.
  bool make_room(Clock::time_point now) {
    std::lock_guard lock(shared_.mutex);
    if (shared_.take_slot()) return true;
    std::optional<Clock::time_point> retry_at;
    if (shared_.evict_oldest(now, retry_at)) return true;
    // A loop that listened again when its retry time came is still counted as paused: it is
    // counted once, so that the count falls back to zero once the paused loops are woken.
    if (!paused) {
      paused = true;
      shared_.paused.fetch_add(1);
    }
    if (shared_.take_slot()) {  // a slot freed before the pause was seen
      paused = false;
      shared_.paused.fetch_sub(1);
      return true;
    }
    if (retry_at) retry_at_ = retry_at;
    listen(false);
    return false;
  }

  PreviewLoops::Shared& shared_;
  PreviewResponder respond_ = shared_.make_responder();
  std::mutex waiting_mutex_;
  List<&Conn::waiting> waiting_;  // connections still reading their head, oldest first
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  bool listening_ = false;
  std::optional<Clock::time_point> retry_at_;
  List<&Conn::reading> heads_;
  List<&Conn::writing> sends_;
  int count_ = 0;
};

}  // namespace

bool PreviewLoops::Shared::evict_oldest(Clock::time_point now, std::optional<Clock::time_point>& retry_at) {
  Loop* owner = nullptr;
  std::optional<Clock::time_point> oldest;
  for (auto& loop : loops) {
    const auto accepted = loop->oldest_head();
    if (accepted && (!oldest || *accepted < *oldest)) {
      oldest = accepted;
      owner = loop.get();
    }
  }
  if (!oldest) return false;
  if (now - *oldest < timings.evict_after || !owner->evict_oldest(now - timings.evict_after)) {
    retry_at = *oldest + timings.evict_after;
    return false;
  }
  return true;
}

void PreviewLoops::Shared::wake_paused() {
  for (auto& loop : loops) {
    if (!loop->paused) continue;
    loop->paused = false;
    paused.fetch_sub(1);
    loop->wake();
  }
}

PreviewLoops::PreviewLoops(int listen_fd, std::uint16_t port, PreviewResponderFactory make_responder,
                           PreviewTimings timings, int threads)
    : shared_(std::make_shared<Shared>()) {
  shared_->listen_fd = listen_fd;
  shared_->port = port;
  shared_->make_responder = std::move(make_responder);
  shared_->timings = timings;
  for (int i = 0; i < std::max(1, threads); ++i) shared_->loops.push_back(std::make_unique<Loop>(*shared_));
  try {
    for (auto& loop : shared_->loops) shared_->threads.emplace_back([l = loop.get()] { l->run(); });
  } catch (const std::system_error& e) {
    stop();
    fail(fmt::format("preview server could not start: {}", e.what()));
  }
}

PreviewLoops::~PreviewLoops() { stop(); }

void PreviewLoops::stop() {
  shared_->stopping.store(true);
  for (auto& loop : shared_->loops) loop->wake();
  for (auto& t : shared_->threads) t.join();
  shared_->threads.clear();
}

}  // namespace tessa::workspace
