/*
 * Tests the preview server from the client's side, over real loopback connections: a Client sends
 * raw bytes, read_all collects the reply until the server closes, and split cuts it into head and
 * body. The fixture builds a project beside an outside folder, adds links that lead out, and
 * starts a server on a shared AppState, so a test can change files, the open project or the
 * timings between requests. Replies are compared byte for byte where the exact head matters.
 * Further tests cover kept lookups, slow and crowding connections, agreement with curl, content
 * types and the command that names the URL.
 */
#include "workspace/preview_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "workspace/store_commands.h"

namespace tessa::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put;
using testing::TempDir;

// A plain TCP client on the loopback interface.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Bounds each recv at 15 seconds, so a server that keeps a connection open ends the read
    // instead of hanging the test.
    timeval tv{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect failed";
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so the destructor after an explicit close does not close a
    // number that may have been reused.
    fd_ = -1;
  }
  // True only if one send took all the bytes. MSG_NOSIGNAL turns a connection closed by the server
  // into an error instead of a SIGPIPE, which would end the test process.
  bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything the server sends until it closes the connection.
  std::string read_all() {
    std::string out;
    char buf[65536];
    // Stops at 0 for an orderly close and at -1 for a timeout or reset; the caller gets what came
    // before and cannot tell these apart.
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Reply {
  std::string head;
  std::string body;
  // The code follows the nine characters of "HTTP/1.1 ". A shorter head, such as that of an empty
  // reply, makes substr throw.
  int status() const { return std::stoi(head.substr(9, 3)); }
  // Matches a whole line, so Content-Length: 1 is not found in Content-Length: 11. The status line
  // has no line break before it and cannot match.
  bool has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

Reply split(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  // Keeps the line break that ends the last header, so that has can match that header too. A
  // caller that rebuilds the raw reply adds the dropped one back.
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

std::string error_reply(int code, const std::string& reason, const std::string& message) {
  // Content-Length counts the code and the newline too: "405 method not allowed" and its newline
  // make 23.
  const auto body = fmt::format("{} {}\n", code, message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n{}",
      code, reason, body.size(), body);
}

struct PreviewServerTest : ::testing::Test {
  TempDir tmp;
  fs::path project = tmp / "project";
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>(core::settings_defaults(), project);
  // Declared last, so the server is destroyed before the state and the folder it uses. As an
  // optional it can be replaced by one with other timings.
  std::optional<PreviewServer> server;

  void SetUp() override {
    put(project / "index.html", "<h1>hi</h1>");
    put(project / "ten.txt", "0123456789");
    put(project / "a b.txt", "blank");
    put(project / "%zz", "percent");
    put(project / "b.txt", "b");
    put(project / "empty.css", "");
    put(project / "css\\site.css", "backslash is a name character");
    put(project / "docs/readme.md", "docs");
    put(tmp / "outside/secret.txt", "secret");
    put(tmp / "outside/index.html", "secret index");
    fs::create_directory_symlink(tmp / "outside", project / "link-out");
    fs::create_symlink(tmp / "outside/secret.txt", project / "secret-link.txt");
    fs::create_directories(project / "site");
    // Here the index itself is the link leading out, so asking for the folder must be refused too.
    fs::create_symlink(tmp / "outside/index.html", project / "site/index.html");
    server.emplace(state);
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", server->port()); }
  std::string raw(const std::string& request) {
    Client c(server->port());
    c.send(request);
    return c.read_all();
  }
  Reply get(const std::string& target, const std::string& extra = "", const std::string& method = "GET") {
    // Each line in extra carries its own CRLF; the one after it then closes the head.
    return split(raw(fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", method, target, host(), extra)));
  }
};

TEST_F(PreviewServerTest, ServesFilesWithTheExactHead) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 11\r\n"
      "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(raw(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host())), head + "<h1>hi</h1>");
  EXPECT_EQ(raw(fmt::format("HEAD /index.html HTTP/1.1\r\nHost: {}\r\n\r\n", host())), head);
  // A bare method without target or version is answered as a request for the root.
  EXPECT_EQ(split(raw(fmt::format("GET\r\nHost: {}\r\n\r\n", host()))).body, "<h1>hi</h1>");

  // Query and fragment are cut off, %20 is decoded, an invalid escape stays as written, and empty
  // or single-dot segments are skipped.
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"/ten.txt?v=2#top", "0123456789"}, {"/a%20b.txt", "blank"},   {"/%zz", "percent"},
      {"//./ten.txt", "0123456789"},      {"/css\\site.css", "backslash is a name character"},
      {"/docs/readme.md", "docs"},
  };
  for (const auto& c : cases) {
    const auto r = get(c.target);
    EXPECT_EQ(r.status(), 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  EXPECT_TRUE(get("/docs/readme.md").has("Content-Type: text/plain; charset=utf-8"));

  // An empty file has no byte to offer: the reply has no Accept-Ranges line, and a Range is
  // ignored with 200 instead of answered with 416.
  for (const auto& extra : {std::string(), std::string("Range: bytes=0-0\r\n")}) {
    EXPECT_EQ(raw(fmt::format("GET /empty.css HTTP/1.1\r\nHost: {}\r\n{}\r\n", host(), extra)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  }
}

TEST_F(PreviewServerTest, ByteRangesFollowTheRangeTable) {
  // For ten bytes the last position is 9: 0-99 is cut to 0-9, and -20 asks for more than there is
  // and gives the whole file. Plus signs and blanks around the numbers are taken, and the first of
  // several ranges is served alone. What cannot be read as a range, including a twenty-digit
  // number that overflows 64 bits, gets 416 and not the full file.
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-99", 206, "0-9/10", "0123456789"},
      {"bytes=-3", 206, "7-9/10", "789"},
      {"bytes=-20", 206, "0-9/10", "0123456789"},
      {"bytes=3-3", 206, "3-3/10", "3"},
      {"bytes=4-", 206, "4-9/10", "456789"},
      {"bytes=+2-+3", 206, "2-3/10", "23"},
      {"bytes=0-1,4-5", 206, "0-1/10", "01"},
      {"bytes= 2 - 4", 206, "2-4/10", "234"},
      {"bytes=10-", 416, "", ""},
      {"bytes=5-2", 416, "", ""},
      {"bytes=-0", 416, "", ""},
      {"bytes=x-3", 416, "", ""},
      {"bytes=3", 416, "", ""},
      {"bytes=99999999999999999999-", 416, "", ""},
      {"items=0-1", 416, "", ""},
      {"Bytes=0-1", 416, "", ""},
      {"", 416, "", ""},
  };
  for (const auto& c : cases) {
    const auto r = get("/ten.txt", "Range: " + c.range + "\r\n");
    ASSERT_EQ(r.status(), c.status) << c.range;
    if (c.status == 206) {
      EXPECT_TRUE(r.head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << c.range;
      EXPECT_TRUE(r.has("Content-Range: bytes " + c.content_range)) << c.range;
      EXPECT_TRUE(r.has(fmt::format("Content-Length: {}", c.body.size()))) << c.range;
      EXPECT_EQ(r.body, c.body) << c.range;
    } else {
      EXPECT_EQ(r.head + "\r\n" + r.body, error_reply(416, "Range Not Satisfiable", "that byte range does not exist"))
          << c.range;
    }
  }
  // The header name is matched without regard to case; a second Range line is ignored.
  EXPECT_EQ(get("/ten.txt", "rAnGe: bytes=0-0\r\nRange: bytes=1-1\r\n").body, "0");
  // HEAD with a range: the same head, no body.
  const auto head = get("/ten.txt", "Range: bytes=-3\r\n", "HEAD");
  EXPECT_TRUE(head.has("Content-Range: bytes 7-9/10"));
  EXPECT_EQ(head.body, "");
}

TEST_F(PreviewServerTest, RefusesWhatItMustNotServe) {
  EXPECT_EQ(raw(fmt::format("POST / HTTP/1.1\r\nHost: {}\r\n\r\n", host())),
            error_reply(405, "Method Not Allowed", "method not allowed"));
  EXPECT_EQ(get("/", "", "get").status(), 405);

  // One reply serves for missing files, links leading out and refused names, so it does not tell
  // which it was. /a/../b.txt is refused although it would end inside the project, and encoded
  // dots are refused as the plain ones are. /docs/ has no index.html.
  const std::string not_found = error_reply(404, "Not Found", "not found in this project");
  for (const char* target : {"/docs/", "/a/../b.txt", "/../b.txt", "/%2e%2e/b.txt", "/docs/%2E%2E/b.txt",
                                   "/missing.txt", "/link-out/secret.txt", "/secret-link.txt", "/site/",
                                   "/b.txt%00.html"}) {
    const auto r = get(target);
    EXPECT_EQ(r.head + "\r\n" + r.body, not_found) << target;
  }

  // Other host names, another port or no Host at all are refused before anything else.
  for (const std::string& host_line : {std::string("Host: evil.example:") + std::to_string(server->port()),
                                      std::string("Host: 127.0.0.1:1"), std::string("X-Host: ") + host(),
                                      std::string("Host: 127.0.0.1")}) {
    EXPECT_EQ(raw("POST /ten.txt HTTP/1.1\r\n" + host_line + "\r\n\r\n"),
              error_reply(403, "Forbidden", "host not allowed"))
        << host_line;
  }
  // Header name and host name match without case, and blanks around the value are dropped.
  EXPECT_EQ(split(raw(fmt::format("GET /b.txt HTTP/1.1\r\nHOST:  LocalHost:{} \r\n\r\n", server->port()))).body, "b");
}

TEST_F(PreviewServerTest, AnswersServiceUnavailableWithoutAProject) {
  auto no_project = std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt);
  PreviewServer bare(no_project);
  Client c(bare.port());
  c.send(fmt::format("GET /index.html HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", bare.port()));
  EXPECT_EQ(c.read_all(), error_reply(503, "Service Unavailable", "no project is open"));
  // The server follows the open project without a restart.
  no_project->set_current_project(project);
  Client d(bare.port());
  d.send(fmt::format("GET /b.txt HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", bare.port()));
  EXPECT_EQ(split(d.read_all()).body, "b");
}

// The server keeps what it found for a target between requests; every change below must be
// answered as a fresh lookup answers it. Each request is made several times, before and after the
// change, so that every loop of the server has served (and kept) it.
TEST_F(PreviewServerTest, KeptLookupsFollowChangedRemovedAndReplacedFiles) {
  constexpr int kTimes = 12;
  auto bodies = [&](const std::string& target) {
    // Equal answers collapse into one entry, so a single stale reply among the twelve adds a
    // second and breaks the comparison.
    std::set<std::string> seen;
    for (int i = 0; i < kTimes; ++i) {
      const auto r = get(target);
      seen.insert(r.status() == 200 ? r.body : std::to_string(r.status()));
    }
    return std::vector<std::string>(seen.begin(), seen.end());
  };
  using Strings = std::vector<std::string>;
  // This file exists, so the 404 expected for /sub/page.txt comes from the link leading out and
  // not from a missing target.
  put(tmp / "outside/page.txt", "outside");
  put(tmp / "other/page.txt", "other project");
  struct Case {
    std::string name;
    std::string target;
    std::function<void()> setup;   // before the first requests
    std::function<void()> change;  // between them
    Strings before, after;
  } cases[] = {
      {"written in place, longer", "/p1.txt", [&] { put(project / "p1.txt", "one"); },
       [&] { put(project / "p1.txt", "one, rewritten"); }, {"one"}, {"one, rewritten"}},
      {"replaced by a rename", "/p2.txt", [&] { put(project / "p2.txt", "old"); },
       [&] {
         // Old and new have the same length, so the size alone cannot reveal the change.
         put(project / "p2.new", "new");
         fs::rename(project / "p2.new", project / "p2.txt");
       },
       {"old"}, {"new"}},
      {"removed", "/p3.txt", [&] { put(project / "p3.txt", "here"); }, [&] { fs::remove(project / "p3.txt"); },
       {"here"}, {"404"}},
      {"its folder replaced by a link leading out", "/sub/page.txt", [&] { put(project / "sub/page.txt", "inside"); },
       [&] {
         fs::remove_all(project / "sub");
         fs::create_directory_symlink(tmp / "outside", project / "sub");
       },
       {"inside"}, {"404"}},
      {"a file replaced by a folder with an index", "/p4", [&] { put(project / "p4", "file"); },
       [&] {
         fs::remove(project / "p4");
         put(project / "p4/index.html", "folder");
       },
       {"file"}, {"folder"}},
      {"a folder's index removed", "/d5/", [&] { put(project / "d5/index.html", "index"); },
       [&] { fs::remove(project / "d5/index.html"); }, {"index"}, {"404"}},
      {"another project opened", "/page.txt", [&] { put(project / "page.txt", "this project"); },
       [&] { state->set_current_project(tmp / "other"); }, {"this project"}, {"other project"}},
  };
  // The table order matters: the last case opens another project, after which files put into this
  // one are no longer served.
  for (auto& c : cases) {
    c.setup();
    EXPECT_EQ(bodies(c.target), c.before) << c.name;
    c.change();
    EXPECT_EQ(bodies(c.target), c.after) << c.name;
  }

  // The project folder is a link that is pointed elsewhere.
  put(tmp / "v1/page.txt", "first");
  put(tmp / "v2/page.txt", "second");
  fs::create_directory_symlink(tmp / "v1", tmp / "current");
  state->set_current_project(tmp / "current");
  EXPECT_EQ(bodies("/page.txt"), Strings{"first"});
  // Removes the link and not v1. The project is not set again, so the server has to notice the new
  // target by itself.
  fs::remove(tmp / "current");
  fs::create_directory_symlink(tmp / "v2", tmp / "current");
  EXPECT_EQ(bodies("/page.txt"), Strings{"second"});
}

// A file swapped for a link leading out while requests come in: no request is ever answered with
// what lies outside, whichever moment between the lookup and the open the swap falls on.
TEST_F(PreviewServerTest, AFileSwappedForALinkOutIsNeverServedFromOutside) {
  put(project / "swap.txt", "inside");
  put(project / "swap.real", "inside");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Each swap is a rename, so the name always exists: as the file, or as the link.
    for (bool to_link = true; !done.load(); to_link = !to_link) {
      std::error_code ec;
      if (to_link)
        fs::create_symlink(tmp / "outside/secret.txt", project / "swap.tmp", ec);
      else
        fs::copy_file(project / "swap.real", project / "swap.tmp", ec);
      // Moves the prepared entry over the old one in one step and frees the name swap.tmp for the
      // next turn.
      fs::rename(project / "swap.tmp", project / "swap.txt", ec);
    }
  });
  int inside = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto raw_reply = raw(fmt::format("GET /swap.txt HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
    if (raw_reply.empty()) continue;  // the file went away between the lookup and the open
    const auto r = split(raw_reply);
    ASSERT_NE(r.body, "secret") << "request " << i;
    if (r.status() == 200) ++inside;
    if (r.status() == 404) ++refused;
  }
  done = true;
  swapper.join();
  // Both outcomes must have occurred, or the swaps did not meet the requests and the loop proved
  // nothing.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(PreviewServerTest, OddHeadsAreStillServed) {
  // A client that stops sending before the blank line.
  Client half(server->port());
  half.send(fmt::format("GET /b.txt HTTP/1.1\r\nHost: {}\r\n", host()));
  half.finish_sending();
  EXPECT_EQ(split(half.read_all()).body, "b");
  // A head of 30000 bytes without a blank line: reading stops, the request line is served.
  Client big(server->port());
  // Host stands before the padding, so it lies in the part that is read before reading stops.
  const auto request = fmt::format("GET /b.txt HTTP/1.1\r\nHost: {}\r\nX-Pad: {}", host(), std::string(30000, 'a'));
  big.send(request);
  EXPECT_EQ(split(big.read_all()).body, "b");
}

TEST_F(PreviewServerTest, ClientLeavingMidBodyDoesNotHurtTheServer) {
  // Eight MiB is more than socket buffers usually hold, so the server is still sending when the
  // client leaves.
  std::string large(8 << 20, 'x');
  put(project / "large.bin", large);
  for (int i = 0; i < 3; ++i) {
    Client c(server->port());
    c.send(fmt::format("GET /large.bin HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
    char buf[1024];
    ASSERT_GT(::recv(c.fd(), buf, sizeof buf, 0), 0);
    c.close();  // the server's next sends meet a closed connection (no SIGPIPE may end the process)
  }
  const auto r = get("/large.bin");
  EXPECT_EQ(r.body.size(), large.size());
  EXPECT_TRUE(r.has("Content-Type: application/octet-stream"));
}

TEST_F(PreviewServerTest, SlowOrSilentHeadsAreCutAtOneDeadline) {
  // The new server may get another port, so the clients are made after this line.
  server.emplace(state, PreviewTimings{.head_deadline = 2s});
  const auto start = std::chrono::steady_clock::now();
  Client silent(server->port());
  Client trickle(server->port());
  std::atomic<bool> stop{false};
  // About 45 bytes at 200 ms each take about 9 seconds, so the deadline of 2 seconds falls in the
  // middle of the head.
  auto trickled = std::async(std::launch::async, [&] {
    const std::string request = fmt::format("GET /b.txt HTTP/1.1\r\nHost: {}\r\n\r\n", host());
    for (char ch : request) {
      if (stop || !trickle.send(std::string(1, ch))) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  // Others are served meanwhile.
  EXPECT_EQ(get("/b.txt").body, "b");
  EXPECT_EQ(silent.read_all(), "");
  const auto silent_for = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(trickle.read_all(), "");  // closed without a reply although bytes kept coming
  const auto trickled_for = std::chrono::steady_clock::now() - start;
  EXPECT_GE(silent_for, 1900ms);
  // A deadline that restarted with each byte would let the slow head finish after about 9 seconds
  // and be served; staying under 4 shows one limit for the whole head.
  EXPECT_LT(trickled_for, 4s);
  stop = true;
  // The task uses trickle and stop, so it has to end before they do.
  trickled.wait();
}

// Whether the server has closed the client's connection (without a reply).
bool closed_by_server(const Client& c) {
  // A zero timeout makes this a look at the present state. recv gives 0 after an orderly close;
  // pending bytes or a reset give another value and count as not closed.
  pollfd p{c.fd(), POLLIN, 0};
  char byte;
  return ::poll(&p, 1, 0) == 1 && ::recv(c.fd(), &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(PreviewServerTest, AFullServerMakesRoomByCuttingTheLongestWaitingHead) {
  server.emplace(state, PreviewTimings{.evict_after = 1500ms});
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kPreviewMaxConnections; ++i) idle.push_back(std::make_unique<Client>(server->port()));
  // Gives the server time to take up the idle connections before the next one arrives.
  std::this_thread::sleep_for(200ms);
  Client waiting(server->port());
  waiting.send(fmt::format("GET /b.txt HTTP/1.1\r\nHost: {}\r\n\r\n", host()));
  pollfd p{waiting.fd(), POLLIN, 0};
  // This wait ends about 500 ms after the idle connections were made, well under the 1500 ms of
  // evict_after.
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "served although every slot was taken by a fresh connection";
  // Once the oldest has waited long enough it gives up its slot: that one only.
  EXPECT_EQ(split(waiting.read_all()).body, "b");
  EXPECT_TRUE(closed_by_server(*idle.front()));
  int cut = 0;
  for (const auto& c : idle) cut += closed_by_server(*c) ? 1 : 0;
  // The check above shows at least one cut; the bound leaves room for one more by the time this
  // loop runs.
  EXPECT_LE(cut, 2);
}

TEST_F(PreviewServerTest, TricklingClientsDoNotKeepOthersOut) {
  // 300 clients send their heads one byte a second and connect again whenever they are cut off.
  constexpr int kTricklers = 300;
  const std::string request = fmt::format("GET /b.txt HTTP/1.1\r\nHost: {}\r\n\r\n", host());
  std::atomic<bool> stop{false};
  auto tricklers = std::async(std::launch::async, [&] {
    struct Trickler {
      int fd = -1;
      std::size_t sent = 0;
    };
    std::vector<Trickler> all(kTricklers);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop) {
      for (auto& t : all) {
        // The length is tested first, so no byte past the end is sent. A send that takes nothing,
        // as after a cut, also leads to a new connection in the same pass.
        if (t.fd >= 0 && (t.sent >= request.size() || ::send(t.fd, &request[t.sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)) {
          ::close(t.fd);
          t.fd = -1;
        }
        if (t.fd < 0) {
          // Non-blocking, so the connect returns at once and one thread can keep 300 connections
          // going. The first byte goes out in the next pass.
          t.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
          ::connect(t.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
          t.sent = 0;
        } else {
          ++t.sent;
        }
      }
      // A second between passes, slept in tenths so that stop is noticed soon.
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
    for (auto& t : all)
      if (t.fd >= 0) ::close(t.fd);
  });
  std::this_thread::sleep_for(2s);
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/b.txt").body, "b");
    // A request may have to wait for a slot, so the bound is looser than for a free server and
    // applies to each request by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "request " << i;
  }
  stop = true;
  tricklers.wait();
}

TEST_F(PreviewServerTest, CurlAgreesOnRangesHeadsAndErrors) {
  const std::string bytes = [] {
    std::string s(1 << 20, '\0');
    // The pattern repeats every 251 bytes, an odd length, so a block shifted by a power of two
    // would differ.
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(i * 7 % 251);
    return s;
  }();
  put(project / "data.bin", bytes);
  auto curl = [&](const std::string& args) {
    // --path-as-is stops curl from resolving /../ itself, so the server sees it. Error messages go
    // to the same output and would break the comparison.
    const auto cmd = fmt::format("curl -sS --path-as-is {} 2>&1", args);
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    char buf[65536];
    // fread and append with a length keep the zero bytes that the data contains.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    return out;
  };
  const auto base = fmt::format("http://127.0.0.1:{}", server->port());
  EXPECT_EQ(curl(base + "/data.bin"), bytes);
  EXPECT_EQ(curl("-r 1000-1009 " + base + "/data.bin"), bytes.substr(1000, 10));
  EXPECT_EQ(curl("-r -5 " + base + "/data.bin"), bytes.substr(bytes.size() - 5));
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -r 2000000- " + base + "/data.bin"), "416");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "/%2e%2e/project/b.txt"), "404");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "/../project/b.txt"), "404");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -X DELETE " + base + "/b.txt"), "405");
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -H 'Host: attacker.example' " + base + "/b.txt"), "403");
  const auto head = curl("-I " + base + "/data.bin");
  EXPECT_NE(head.find("Content-Length: 1048576"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
}

TEST(PreviewContentType, FollowsTheExtensionTable) {
  // The last extension decides, without regard to case. A name that only starts with a dot, one
  // that ends with a dot and an extension with a stray byte behind it have no known type and fall
  // back to application/octet-stream.
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"INDEX.HTML", "text/html; charset=utf-8"}, {"a.htm", "text/html; charset=utf-8"},
      {"app.mjs", "text/javascript; charset=utf-8"}, {"data.JSON", "application/json"},
      {"x.webmanifest", "application/json"},    {"i.svg", "image/svg+xml"},
      {"p.jpeg", "image/jpeg"},                 {"f.woff2", "font/woff2"},
      {"s.oga", "audio/ogg"},                   {"m.wasm", "application/wasm"},
      {"r.md", "text/plain; charset=utf-8"},    {".htaccess", "application/octet-stream"},
      {"Makefile", "application/octet-stream"}, {"a.", "application/octet-stream"},
      {"x.tar.gz", "application/octet-stream"}, {"\xff.png\xff", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_content_type(c.name), c.type) << c.name;
}

TEST(PreviewServerUrl, NamesTheBoundPortOnceTheServerRuns) {
  platform::HeadlessShell shell;
  TempDir tmp;
  auto state = std::make_shared<core::AppState>(core::settings_defaults(), tmp.path());
  app::Dispatcher dispatcher(state, shell);
  register_store_commands(dispatcher);
  // Null until a server has been started in this process, so this must run before the start below.
  EXPECT_EQ(dispatcher.call("preview_server_url", json::object()).second, nullptr);
  // The port is also kept where preview_port and the command find it, without being handed the
  // server.
  const auto port = start_preview_server(state);
  ASSERT_NE(port, 0);
  EXPECT_EQ(preview_port(), port);
  EXPECT_EQ(dispatcher.call("preview_server_url", json::object()).second, fmt::format("http://127.0.0.1:{}", port));
  put(tmp / "hello.txt", "hello");
  Client c(port);
  c.send(fmt::format("GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
  EXPECT_EQ(split(c.read_all()).body, "hello");
}

}  // namespace
}  // namespace tessa::workspace
