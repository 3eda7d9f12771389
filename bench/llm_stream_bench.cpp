// Streams chat-completions events through the OpenAI-compatible client from a loopback server in
// this process: the milliseconds of the whole stream (ours), of the curl command-line tool receiving
// it (the peer), or the delay from an event's write to its text callback when paced. For the first
// two the server sends chunks built before the clock starts, so that it costs both sides the same.
// Usage: llm_stream_bench ours|curl|paced [megabytes=20]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "llm/openai.h"

using Clock = std::chrono::steady_clock;
using tessa::json;
using namespace tessa::llm;

namespace {

std::int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::string event(std::int64_t stamp) {
  // A typical small delta: one short token of text, the rest the usual envelope.
  return fmt::format(
      "data: {{\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"created\":1700000000,\"model\":\"bench\","
      "\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{} tok\"}},\"finish_reason\":null}}]}}\n\n",
      stamp);
}

struct Server {
  int listen_fd = -1;
  int port = 0;
  Server() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() { ::close(listen_fd); }

  static void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  // Reads one request (its head and Content-Length bytes of body) and answers its head.
  int accept_request() {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    std::string in;
    char buf[65536];
    std::size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t want = 0;
    auto cl = in.find("Content-Length: ");
    if (cl == std::string::npos) cl = in.find("content-length: ");
    if (cl != std::string::npos) want = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
    while (in.size() < head_end + 4 + want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    return fd;
  }

  static void finish(int fd) {
    send_all(fd, fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", 14, "data: [DONE]\n\n"));
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }

  // Serves one request with chunks built beforehand, one write each, so that the server costs
  // both sides the same few system calls and no formatting.
  void serve_prebuilt(const std::vector<std::string>& chunks) {
    const int fd = accept_request();
    for (const auto& chunk : chunks) send_all(fd, chunk);
    finish(fd);
  }

  // Serves one request: `count` events, one write each, `gap` apart; each carries the time of its
  // write as its text.
  void serve_paced(std::size_t count, std::chrono::microseconds gap) {
    const int fd = accept_request();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string e = event(now_ns());
      send_all(fd, fmt::format("{:x}\r\n{}\r\n", e.size(), e));
      std::this_thread::sleep_for(gap);
    }
    finish(fd);
  }
};

// `total` bytes of events framed as HTTP chunks of about `batch` bytes each (whole events). Each
// event's text is a different number as long as a paced event's stamp, as a real stream's text
// changes from event to event.
std::vector<std::string> stream_chunks(std::size_t total, std::size_t batch) {
  const std::int64_t first = now_ns();
  std::vector<std::string> chunks;
  std::string pending;
  std::int64_t n = 0;
  for (std::size_t sent = 0; sent < total; sent += pending.size()) {
    pending.clear();
    while (pending.size() < batch && sent + pending.size() < total) pending += event(first + n++);
    chunks.push_back(fmt::format("{:x}\r\n{}\r\n", pending.size(), pending));
  }
  return chunks;
}

// Milliseconds of one whole stream read by OpenAiClient::chat, counting its text callbacks.
double ours_ms(std::size_t total, std::size_t& events) {
  const auto chunks = stream_chunks(total, 16384);
  Server server;
  std::thread t([&] { server.serve_prebuilt(chunks); });
  OpenAiClient client({"openai", "bench", "low", fmt::format("http://127.0.0.1:{}/v1", server.port), "k", 100});
  StreamCallbacks callbacks;
  callbacks.on_text = [&](const std::string&) { ++events; };
  const auto start = Clock::now();
  client.chat({{"user", "go"}}, json(), callbacks, nullptr);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.join();
  return ms;
}

// The delays in us from each event's write to its text callback, `gap` between events.
std::vector<double> paced_delays_us(std::size_t count, std::chrono::microseconds gap) {
  Server server;
  std::thread t([&] { server.serve_paced(count, gap); });
  OpenAiClient client({"openai", "bench", "low", fmt::format("http://127.0.0.1:{}/v1", server.port), "k", 100});
  std::vector<double> delays;
  delays.reserve(count);
  StreamCallbacks callbacks;
  callbacks.on_text = [&](const std::string& text) {
    const std::int64_t at = now_ns();
    delays.push_back(static_cast<double>(at - std::strtoll(text.c_str(), nullptr, 10)) / 1000.0);
  };
  client.chat({{"user", "go"}}, json(), callbacks, nullptr);
  t.join();
  return delays;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

double curl_cli_ms(std::size_t total) {
  const auto chunks = stream_chunks(total, 16384);
  Server server;
  std::thread t([&] { server.serve_prebuilt(chunks); });
  const std::string cmd = fmt::format(
      "curl -s -N -X POST -H 'content-type: application/json' --data '{{}}' -o /dev/null http://127.0.0.1:{}/v1/chat/completions",
      server.port);
  const auto start = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.join();
  return rc == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  const std::size_t total = mb << 20;
  const std::size_t event_size = event(now_ns()).size();
  if (mode == "ours") {
    // Throughput: the whole stream written as fast as the socket takes it (16 KiB writes).
    std::size_t events = 0;
    const double ms = ours_ms(total, events);
    if (events == 0) return 1;
    fmt::print("{:.1f}\n", ms);
  } else if (mode == "curl") {
    // The peer: the curl command-line tool receiving the same stream without parsing it.
    const double peer = curl_cli_ms(total);
    if (peer < 0) return 1;
    fmt::print("{:.1f}\n", peer);
  } else if (mode == "paced") {
    // Latency: one event per write, paced at 5,000 events/s for about 2 s.
    const auto delays = paced_delays_us(10'000, std::chrono::microseconds(200));
    fmt::print("paced (5,000 events/s, one write each, {} events of {} bytes): write-to-callback p50 {:.0f} us, p99 {:.0f} us\n",
               delays.size(), event_size, pct(delays, 50), pct(delays, 99));
  } else {
    std::fprintf(stderr, "usage: %s ours|curl|paced [megabytes=20]\n", argv[0]);
    return 2;
  }
  return 0;
}
