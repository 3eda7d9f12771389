// The scripted fake model service as a program, for page and end-to-end tests.
// Usage: fake-provider SCRIPT.json
// SCRIPT.json is an array of responses (or {"responses": [...]}) in the form that
// fake_response_from_json reads; they answer the requests in order. The program prints
// {"port":P} on its first output line, then one JSON line per request received
// ({"method","path","headers","body"}), one line {"closed":N} when the connection of request N (0 for
// the first) has closed, and serves until it is killed or its stdin closes.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "fixtures/fake_provider.h"

using tessa::json;

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-provider SCRIPT.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  json script = json::parse(text.str(), nullptr, false);
  if (script.is_object()) script = script.value("responses", json::array());
  if (!script.is_array()) {
    std::fprintf(stderr, "fake-provider: %s is not a JSON array of responses\n", argv[1]);
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  tessa::testing::FakeProvider server;
  for (const auto& entry : script) server.push(tessa::testing::fake_response_from_json(entry));
  std::mutex out_mutex;
  server.on_request([&](const tessa::testing::RecordedRequest& r) {
    json headers = json::object();
    for (const auto& [name, value] : r.headers) headers[name] = value;
    json line = {{"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}};
    std::lock_guard lock(out_mutex);
    std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  });
  server.on_closed([&](std::size_t number) {
    std::lock_guard lock(out_mutex);
    std::cout << json{{"closed", number}}.dump() << std::endl;
  });
  {
    std::lock_guard lock(out_mutex);
    std::cout << json{{"port", server.port()}}.dump() << std::endl;
  }
  // Serve until a signal or the end of stdin.
  char buf[256];
  while (!g_stop) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
    }
  }
  server.stop();
  return 0;
}
