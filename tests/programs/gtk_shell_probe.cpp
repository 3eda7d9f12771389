// Test-only: the real GTK shell with a probe page instead of the front end. The page calls the core
// from its top frame and tries to from two sub-frames (one of the app's origin, one sandboxed), checks
// that the policy header blocks a foreign fetch, and receives one core event. Prints "CALL <cmd>" for
// every call that reached the core, "EXTERNAL <url>" for every address handed to the system browser,
// "SERVED <path>" for every request to its loopback web server, and "DONE <json>" with what the page saw,
// then exits 0 (2 on time-out). The page frames a page of that server and then tries to navigate its main
// frame to it.
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <thread>

#include "gtk/gtk_shell.h"

namespace {

const std::map<std::string, std::string> kProbeAssets = {
    {"/index.html", R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><script type="module" src="/probe.js"></script></head>
<body>
<iframe srcdoc="<script src=&quot;/frame.js&quot;></script>"></iframe>
<iframe id="web"></iframe>
<iframe sandbox="allow-scripts" srcdoc="<script src=&quot;tessa://localhost/frame.js&quot;></script>"></iframe>
</body></html>)HTML"},
    {"/probe.js", R"JS(
const origin = location.origin;
const seen = { frames: {}, frameReplies: [], topAnswer: null, event: null, cspBlocked: false,
  pageWorldHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc) };
window.addEventListener("securitypolicyviolation", (e) => {
  if (e.violatedDirective.startsWith("connect-src")) seen.cspBlocked = true;
});
window.addEventListener("message", (e) => {
  const m = e.data;
  if (!m || typeof m !== "object") return;
  if (m.probe) {
    const frame = (seen.frames[m.name] = seen.frames[m.name] || {});
    frame[m.probe] = true;
    frame.handler = m.handler;
  } else if (m.tessa === "reply" && e.source === window) {
    if (m.id === 1) seen.topAnswer = m.value;
    else if (m.id !== 2) seen.frameReplies.push(m.id);
  } else if (m.tessa === "event" && e.source === window) {
    seen.event = m.payload;
  }
});
window.postMessage({ tessa: "invoke", id: 1, cmd: "from_top", args: {} }, origin);
fetch("https://blocked.invalid/").catch(() => {});
const web = new URL(location.href).searchParams.get("web");
document.getElementById("web").src = web + "/frame-page";
// The main frame never leaves the app: a web address goes to the system browser instead.
setTimeout(() => { location.href = web + "/navigation"; }, 800);
setTimeout(() => { location.href = new URL(location.href).searchParams.get("closed") + "/unreachable"; }, 1200);
setTimeout(() => window.postMessage({ tessa: "invoke", id: 2, cmd: "probe_done", args: seen }, origin), 2500);
)JS"},
    {"/frame.js", R"JS(
const name = window.frameElement ? "same-origin" : "sandboxed";
const handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
const report = (probe) => parent.postMessage({ probe, name, handler }, "*");
window.addEventListener("message", (e) => {
  if (e.data && e.data.tessa === "reply") report("got-reply");
});
window.postMessage({ tessa: "invoke", id: 101, cmd: "from_frame_itself", args: {} }, "*");
parent.postMessage({ tessa: "invoke", id: 102, cmd: "from_frame_to_top", args: {} }, "*");
try {
  parent.window.postMessage({ tessa: "invoke", id: 103, cmd: "from_frame_via_parent", args: {} }, "*");
} catch (e) {}
report("ran");
)JS"},
};

// A loopback port on which nobody listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::exit(4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A loopback web server that answers every request with a small page.
int start_web_server() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) std::exit(4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread([fd] {
    while (true) {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(conn, buffer, sizeof(buffer) - 1, 0);
      if (n > 0) {
        buffer[n] = 0;
        const std::string request(buffer);
        const auto path = request.substr(4, request.find(' ', 4) - 4);
        std::printf("SERVED %s\n", path.c_str());
        std::fflush(stdout);
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n\r\n<p>web</p>\n";
        (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(conn);
    }
  }).detach();
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 3;
  using namespace tessa;
  const int port = start_web_server();
  platform::GtkShellOptions options;
  static const std::string start = "index.html?web=http://127.0.0.1:" + std::to_string(port) +
                                   "&closed=http://127.0.0.1:" + std::to_string(closed_port());
  options.window.url = start;
  options.assets = {[](std::string_view key) -> std::optional<std::string> {
                      auto it = kProbeAssets.find(std::string(key));
                      if (it == kProbeAssets.end()) return std::nullopt;
                      return it->second;
                    },
                    [](std::string_view) { return std::vector<std::string>{}; }};
  options.open_external = [](const std::string& url) {
    std::printf("EXTERNAL %s\n", url.c_str());
    std::fflush(stdout);
  };
  platform::GtkShell shell(std::move(options));
  shell.create_main_window([&shell](const std::string& cmd, json args, core::Reply reply) {
    if (cmd == "probe_done") {
      std::printf("DONE %s\n", util::dump_compact(args).c_str());
      std::fflush(stdout);
      std::exit(0);
    }
    std::printf("CALL %s\n", cmd.c_str());
    std::fflush(stdout);
    reply(true, "answer to " + cmd);
    if (cmd == "from_top") shell.emit("probe-event", json{{"n", 1}});
  });
  g_timeout_add_seconds(20, [](gpointer) -> gboolean { std::exit(2); }, nullptr);
  gtk_main();
  return 2;
}
