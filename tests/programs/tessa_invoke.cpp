// tessa-invoke: the real core without a window, for tests and scripts. It sets up the core as the
// program does (settings, AppState, the preview server) in the same folders (XDG_DATA_HOME, HOME).
//
//   tessa-invoke [--events] [--timeout SECONDS] CMD 'JSON' [CMD 'JSON' ...]
//       Runs the commands in order; prints each answer as one JSON line and exits 0, or prints the
//       first error text on standard error and exits 1. With --events it then prints every event as
//       {"event":...,"payload":...} until a run's completed, error or cancelled event; a time-out
//       given with --timeout ends the wait with exit code 1.
//   tessa-invoke --serve
//       Prints {"port":P,"token":"T"} and serves HTTP/1.1 on 127.0.0.1:P until standard input closes
//       or SIGTERM arrives: POST /invoke (Authorization: Bearer T; body {"cmd":...,"args":{...}}) answers
//       {"ok":...,"value":...}; GET /events?token=T streams the events as server-sent events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "config/app_config.h"
#include "config/permissions.h"
#include "pi/engine_process.h"
#include "platform/headless_shell.h"
#include "util/fd.h"
#include "util/json.h"

namespace {

using tessa::json;
using tessa::ordered_json;
using tessa::util::send_all;
using tessa::app::Dispatcher;

constexpr const char* kUsage =
    "usage: tessa-invoke [--events] [--timeout SECONDS] CMD 'JSON' [CMD 'JSON' ...]\n"
    "       tessa-invoke --serve\n";

// Flushes after each line, so a program reading standard output through a pipe sees every answer
// and event at once rather than when the buffer fills.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A page call: the shell's own "plugin:" keys are answered here as the window's shell answers them;
// every other name goes to the dispatcher ("Command {} not found" when it is no command).
std::pair<bool, ordered_json> answer_call(Dispatcher& dispatcher, const std::string& cmd, json args) {
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  if (cmd.rfind("plugin:", 0) == 0) {
    // The permission check comes first, so a refused key never reaches the dispatcher and the
    // caller gets the refusal text as the error value.
    if (!tessa::config::page_may_call(cmd)) return {false, tessa::config::acl_refusal(cmd)};
    if (cmd == "plugin:app|version") return {true, tessa::config::app_version()};
    // A permitted "plugin:" key without a registered handler succeeds with null. Without this line
    // it would fall through to the dispatcher's "not found" error.
    if (!dispatcher.has(cmd)) return {true, nullptr};
  }
  return dispatcher.call(cmd, std::move(args));
}

// Builds the one event shape that both forms of the program send. The payload is rebuilt from its
// serialised text, so the line holds its own copy and shares nothing with the emitter's object.
ordered_json event_line(std::string_view event, const ordered_json& payload) {
  ordered_json line = ordered_json::object();
  line["event"] = std::string(event);
  line["payload"] = ordered_json::parse(payload.dump());
  return line;
}

// The is_object test must come before value(), which throws on a payload that is not an object. A
// payload without "kind" yields an empty string and so does not end the run.
bool ends_a_run(std::string_view event, const ordered_json& payload) {
  if (event != "agent-event" || !payload.is_object()) return false;
  const auto kind = payload.value("kind", std::string());
  return kind == "completed" || kind == "error" || kind == "cancelled";
}

// --- the command-line form ---------------------------------------------------------------------

// Events of the command-line form: held back until every answer is printed, then printed as
// they arrive; notes the end of a run.
struct EventPrinter {
  // Guards held, live and run_ended, and also keeps printed event lines whole and in order,
  // because printing happens while it is locked.
  std::mutex mutex;
  std::condition_variable cv;
  // Event lines, already serialised, that arrived before go_live.
  std::vector<std::string> held;
  bool live = false;
  // Never reset, so a run that ends while commands are still being answered satisfies the later
  // wait at once.
  bool run_ended = false;

  // May run on whichever thread emits the event. The line is serialised before the lock is taken,
  // which keeps the locked part short.
  void on_event(std::string_view event, const ordered_json& payload) {
    const auto line = tessa::util::dump_compact(event_line(event, payload));
    std::lock_guard lock(mutex);
    if (live)
      print_line(line);
    else
      held.push_back(line);
    if (ends_a_run(event, payload)) {
      run_ended = true;
      cv.notify_all();
    }
  }
  // Empties the backlog and sets live under one lock. An event arriving meanwhile waits for the
  // mutex and is printed after the older ones, so nothing is lost or reordered.
  void go_live() {
    std::lock_guard lock(mutex);
    for (const auto& line : held) print_line(line);
    held.clear();
    live = true;
  }
};

int run_commands(const std::vector<std::pair<std::string, std::string>>& calls, bool events,
                 std::optional<double> timeout_s) {
  // Declared before the shell and the dispatcher, so it is destroyed after them: the sink holds a
  // reference to it.
  EventPrinter printer;
  tessa::platform::HeadlessShell shell;
  if (events)
    shell.set_sink([&](std::string_view event, const ordered_json& payload) { printer.on_event(event, payload); });
  auto state = tessa::app::setup_core();
  Dispatcher dispatcher(state, shell);
  tessa::app::register_all_commands(dispatcher);

  // Whatever still runs when we leave is stopped; a stuck task cannot hold the process.
  auto leave = [&](int code) {
    state->cancel_all();
    // A watchdog for the teardown that follows the return. If the process ends within 5 seconds
    // this thread simply dies with it; otherwise it forces exit code 3. The engines are ended and
    // stdout is flushed by hand because _Exit runs no destructors and need not flush streams.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      tessa::pi::end_all_engines();
      std::fflush(stdout);
      std::_Exit(3);
    }).detach();
    return code;
  };

  for (const auto& [cmd, text] : calls) {
    json args;
    // Bad JSON is found only when its command's turn comes, so earlier commands have already run
    // and their answers are already printed.
    try {
      args = tessa::util::parse_json(text);
    } catch (const std::exception&) {
      std::fprintf(stderr, "invalid JSON arguments for %s\n", cmd.c_str());
      return leave(1);
    }
    auto [ok, answer] = answer_call(dispatcher, cmd, std::move(args));
    if (!ok) {
      // A string error is printed bare, without JSON quotes; any other value is printed as compact
      // JSON.
      const std::string text_out = answer.is_string() ? answer.get<std::string>() : tessa::util::dump_compact(answer);
      std::fprintf(stderr, "%s\n", text_out.c_str());
      std::fflush(stderr);
      return leave(1);
    }
    print_line(tessa::util::dump_compact(answer));
  }
  // Without --events nothing waits for a run: leaving cancels whatever the commands started.
  if (!events) return leave(0);

  // Must finish before the next line, since go_live locks the same non-recursive mutex that the
  // wait then holds.
  printer.go_live();
  std::unique_lock lock(printer.mutex);
  const auto ended = [&] { return printer.run_ended; };
  if (timeout_s) {
    // The limit counts from here, not from the start of the first command. The predicate is tested
    // before waiting, so a run that has already ended returns immediately.
    if (!printer.cv.wait_for(lock, std::chrono::duration<double>(*timeout_s), ended)) {
      std::fprintf(stderr, "tessa-invoke: no run ended within %g s\n", *timeout_s);
      return leave(1);
    }
  } else {
    printer.cv.wait(lock, ended);
  }
  return leave(0);
}

// --- the serving form ---------------------------------------------------------------------------

struct Request {
  std::string method, target, authorization, body;
};

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower has undefined behaviour for negative char values,
  // which bytes above 0x7F can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads one request (head up to 64 KiB, body up to 64 MiB); none on a malformed or cut request.
std::optional<Request> read_request(int fd) {
  std::string data;
  char buf[16384];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // Tested before each read, so data can grow to at most 65536 + 16384 = 81920 bytes before a
    // head without its blank line is refused.
    if (data.size() > 65536) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed early; a negative result includes the receive timeout that
    // serve() sets on the socket.
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  Request req;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  // The target lies between the first and the last space. In "GET /events?token=ab HTTP/1.1" these
  // are at 3 and 20, so the target is the 16 characters from index 4. With a single space both
  // positions are equal and the request is refused.
  const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t length = 0;
  // line_end stays on the CRLF before the next header line, hence the + 2 steps. It is npos at the
  // start when there are no headers, and becomes npos after the last one, because head excludes
  // the closing blank line.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, (next == std::string::npos ? head.size() : next) - line_end - 2);
    line_end = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    // For a value of blanks only, the first erase gets npos as its count and clears the string; in
    // the second, npos + 1 wraps to 0 and erases nothing from the empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (name == "content-length") {
      try {
        // stoul throws both when there is no number and when it overflows, and either refuses the
        // request. If the header is repeated, the last one counts.
        length = std::stoul(value);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (name == "authorization") {
      req.authorization = value;
    }
  }
  // 64u << 20 is 67108864 bytes. The check precedes the body loop, so an oversized request is
  // refused before any more of it is read.
  if (length > (64u << 20)) return std::nullopt;
  // The reads for the head may already have taken in part of the body, so the body starts with
  // whatever follows the 4-byte blank-line mark.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  // Cuts bytes received past the declared length. Without a Content-Length header the length is 0
  // and the body ends up empty.
  req.body.resize(length);
  return req;
}

constexpr const char* kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Authorization, Content-Type\r\n";

// Each connection carries one request, so the answer announces "Connection: close". Content-Length
// is the body's size in bytes, not characters.
std::string response(int status, const char* reason, const std::string& type, const std::string& body) {
  return fmt::format("HTTP/1.1 {} {}\r\n{}Content-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\n\r\n{}",
                     status, reason, kCors, type, body.size(), body);
}

std::string random_token() {
  std::random_device rd;
  std::string token;
  // Each round adds 8 hex digits, giving 32 in all. The zero padding keeps the length fixed: 0x1f
  // becomes "0000001f".
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", rd());
  return token;
}

// Runs one detached accept thread and one detached thread per connection, all using this object
// and the dispatcher by reference. Both must therefore live until the process ends; serve()
// ensures that by leaving through _Exit.
class Server {
 public:
  Server(Dispatcher& dispatcher, std::string token) : dispatcher_(dispatcher), token_(std::move(token)) {}

  // Binds 127.0.0.1 with a port the system chooses; returns the port.
  std::uint16_t listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0 at bind, which asks the system for a free one; getsockname then
    // writes the chosen port back into addr.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("tessa-invoke: cannot listen on 127.0.0.1");
      std::exit(1);
    }
    std::thread([this] { accept_loop(); }).detach();
    return ntohs(addr.sin_port);
  }

  // Sends one event to every open event stream; a stream that cannot take it is dropped.
  void broadcast(std::string_view event, const ordered_json& payload) {
    // One server-sent event: a "data:" line, then the blank line that ends it.
    const std::string chunk = "data: " + tessa::util::dump_compact(event_line(event, payload)) + "\n\n";
    std::lock_guard lock(streams_mutex_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      // A failed stream is shut down, not closed, because its connection thread owns the
      // descriptor. The shutdown wakes that thread's recv in stream_events, and the thread then
      // closes it.
      if (send_all(*it, chunk)) {
        ++it;
      } else {
        ::shutdown(*it, SHUT_RDWR);
        it = streams_.erase(it);
      }
    }
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // These errors concern one interrupted call or one aborted connection, so accepting goes
        // on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // The thread owns fd and closes it after serve() returns, so no path inside serve() may
      // close it.
      std::thread([this, fd] {
        serve(fd);
        ::close(fd);
      }).detach();
    }
  }

  bool authorised_header(const Request& req) const { return req.authorization == "Bearer " + token_; }

  bool authorised_query(const std::string& target) const {
    const auto q = target.find('?');
    if (q == std::string::npos) return false;
    std::string_view query(target);
    query.remove_prefix(q + 1);
    // Goes through the "&"-separated pairs: for "a=1&token=T" it compares "a=1", drops those 4
    // characters, then compares "token=T". The whole pair must match. Nothing is percent-decoded,
    // and a hexadecimal token needs no encoding.
    while (!query.empty()) {
      const auto amp = query.find('&');
      const auto pair = query.substr(0, amp);
      if (pair == "token=" + token_) return true;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    return false;
  }

  void serve(int fd) {
    // Limits each send and receive to 30 seconds, so a silent client cannot hold its thread
    // forever.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto req = read_request(fd);
    if (!req) {
      send_all(fd, response(400, "Bad Request", "text/plain", "bad request"));
      return;
    }
    const std::string path = req->target.substr(0, req->target.find('?'));
    // Answered before any token check, because browsers send a preflight without the Authorization
    // header.
    if (req->method == "OPTIONS") {
      send_all(fd, "HTTP/1.1 204 No Content\r\n" + std::string(kCors) +
                       "Access-Control-Allow-Private-Network: true\r\nAccess-Control-Max-Age: 600\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path == "/invoke" && req->method == "POST") {
      if (!authorised_header(*req)) {
        send_all(fd, response(401, "Unauthorized", "text/plain", "unauthorized"));
        return;
      }
      // The status is 200 even when the command fails; the caller must read "ok" in the body.
      send_all(fd, response(200, "OK", "application/json", invoke(req->body)));
    } else if (path == "/events" && req->method == "GET") {
      // The token comes in the query here because a browser's EventSource cannot set an
      // Authorization header.
      if (!authorised_query(req->target)) {
        send_all(fd, response(401, "Unauthorized", "text/plain", "unauthorized"));
        return;
      }
      stream_events(fd);
    } else {
      send_all(fd, response(404, "Not Found", "text/plain", "not found"));
    }
  }

  std::string invoke(const std::string& body) {
    ordered_json out = ordered_json::object();
    json request;
    try {
      request = tessa::util::parse_json(body);
    } catch (const std::exception& e) {
      out["ok"] = false;
      out["value"] = e.what();
      return tessa::util::dump_compact(out);
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out["ok"] = false;
      out["value"] = "the request body must be {\"cmd\": ..., \"args\": {...}}";
      return tessa::util::dump_compact(out);
    }
    // Missing and null arguments both become an empty object, so a command sees the same input in
    // either case.
    json args = request.contains("args") && !request["args"].is_null() ? std::move(request["args"]) : json::object();
    auto [ok, value] = answer_call(dispatcher_, request["cmd"].get<std::string>(), std::move(args));
    out["ok"] = ok;
    out["value"] = std::move(value);
    return tessa::util::dump_compact(out);
  }

  // Keeps the connection as an event stream until the client goes away.
  void stream_events(int fd) {
    // Zero removes the 30-second receive limit from serve(). With it, a client that only listens
    // would be dropped after 30 quiet seconds.
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    // broadcast() sends while holding the mutex, so one stalled client delays all the streams;
    // hence a shorter limit than for ordinary answers.
    timeval send_limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    {
      // The head is sent and the stream registered under one lock, so no broadcast can put an
      // event ahead of the HTTP head.
      std::lock_guard lock(streams_mutex_);
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n" + std::string(kCors) +
                            "Content-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
                            ": connected\n\n"))
        return;
      streams_.push_back(fd);
    }
    char buf[512];
    for (;;) {
      // Received bytes are discarded. The read serves only to notice that the client has gone or
      // that broadcast() has shut the socket down.
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    // Must happen before the connection thread closes fd: the number could be reused, and events
    // would then go to an unrelated connection. remove() does nothing if broadcast() has already
    // erased it.
    std::lock_guard lock(streams_mutex_);
    streams_.remove(fd);
  }

  Dispatcher& dispatcher_;
  std::string token_;
  int listener_ = -1;
  std::mutex streams_mutex_;
  // Descriptors of the open event streams, borrowed from their connection threads.
  std::list<int> streams_;
};

int serve() {
  // SIGTERM and SIGINT are taken through a signalfd; every thread inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Must come before setup_core() and listen(), since threads started earlier would keep the
  // signals unblocked and a stop signal could then end the process by its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int sigfd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);

  tessa::platform::HeadlessShell shell;
  auto state = tessa::app::setup_core();
  Dispatcher dispatcher(state, shell);
  tessa::app::register_all_commands(dispatcher);
  const std::string token = random_token();
  Server server(dispatcher, token);
  shell.set_sink([&](std::string_view event, const ordered_json& payload) { server.broadcast(event, payload); });
  ordered_json hello = ordered_json::object();
  // The socket is already listening when listen() returns, so a client that reads the printed line
  // can connect at once.
  hello["port"] = server.listen();
  hello["token"] = token;
  print_line(tessa::util::dump_compact(hello));

  // Serve until standard input closes or a stop signal arrives.
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sigfd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    // When the other end of a pipe closes, poll reports it here and read returns 0, which ends the
    // loop. Input that does arrive is read and thrown away.
    if (fds[0].revents) {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    }
  }
  state->cancel_all();
  tessa::pi::end_all_engines();  // as the program does at its end
  std::fflush(stdout);
  std::_Exit(0);  // connection threads are detached; nothing is left to write
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool events = false, serving = false;
  std::optional<double> timeout;
  std::vector<std::pair<std::string, std::string>> calls;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--events") {
      events = true;
    } else if (args[i] == "--serve") {
      serving = true;
    } else if (args[i] == "--timeout" && i + 1 < args.size()) {
      try {
        timeout = std::stod(args[++i]);
      } catch (const std::exception&) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (i + 1 < args.size()) {
      calls.emplace_back(args[i], args[i + 1]);
      ++i;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // --serve takes precedence: commands given alongside it are parsed but not run.
  if (serving) return serve();
  if (calls.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return run_commands(calls, events, timeout);
}
