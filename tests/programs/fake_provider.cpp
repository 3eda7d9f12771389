// The scripted fake model service as a program, for page and end-to-end tests.
// Usage: fake-provider SCRIPT.json
// SCRIPT.json is an array of responses, or {"responses": [...], "replies": {MARKER: [...], ...}}, in the
// form that fake_response_from_json reads. A request whose latest user message holds a MARKER's text gets
// that marker's next response; any other request gets the next of "responses" (the array). The program
// prints {"port":P} on its first output line, then one JSON line per request received
// ({"number","marker","method","path","headers","body"}; number 0 for the first, marker "" for none), one line
// {"closed":N} when the connection of request N has closed, and serves until it is killed or its stdin
// closes. A line "release NAME" on stdin lets the responses held under NAME ("hold": NAME) go.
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
  const json parsed = json::parse(text.str(), nullptr, false);
  const json script = parsed.is_object() ? parsed.value("responses", json::array()) : parsed;
  const json replies = parsed.is_object() ? parsed.value("replies", json::object()) : json::object();
  if (!script.is_array() || !replies.is_object()) {
    std::fprintf(stderr, "fake-provider: %s is not a JSON array of responses nor an object of them\n", argv[1]);
    return 2;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  tessa::testing::FakeProvider server;
  for (const auto& entry : script) server.push(tessa::testing::fake_response_from_json(entry));
  for (const auto& [marker, entries] : replies.items())
    for (const auto& entry : entries) server.push_for(marker, tessa::testing::fake_response_from_json(entry));
  std::mutex out_mutex;
  server.on_request([&](const tessa::testing::RecordedRequest& r) {
    json headers = json::object();
    for (const auto& [name, value] : r.headers) headers[name] = value;
    json line = {{"number", r.number}, {"marker", r.marker}, {"method", r.method},
                 {"path", r.path},     {"headers", headers},  {"body", r.body}};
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
  // Serve until a signal or the end of stdin, taking "release NAME" lines.
  char buf[256];
  std::string pending;
  while (!g_stop) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.starts_with("release ")) server.release(line.substr(8));
      }
    }
  }
  server.stop();
  return 0;
}
