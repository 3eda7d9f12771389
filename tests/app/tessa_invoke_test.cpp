// tessa-invoke end to end: the real core in a child process, as scripts and page tests use it.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/invoke_child.h"
#include "fixtures/stand_in_engine.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace tessa {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Child;
using testing::lines;
using testing::request;

const std::string kInvoke = std::string(TESSA_BIN_DIR) + "/tessa-invoke";

// Arguments for run_agent_cmd, shared by two tests. Both expect the command itself to answer null
// and the run to report its failure afterwards, as an "agent-event" of kind "error".
const char* kRunWithoutKey =
    R"({"args":{"sessionId":"s1","prompt":"hi","history":[],"profile":"ask","attachments":[],)"
    R"("provider":"nokey-provider","model":"m","compact":false}})";

TEST(TessaInvoke, RunsCommandsInOneProcessAndPrintsOneLineEach) {
  TempDir home;
  // The command line holds pairs of command name and JSON arguments, so these eight strings are
  // four commands and give four output lines.
  Child child({kInvoke, "save_settings", R"({"provider":"zevuvozered","model":" m1 ","maxIterations":7})",
               "get_settings", "{}", "plugin:app|version", "{}", "plugin:window|show", "{}"},
              home.path());
  auto [code, out, err] = child.finish();
  EXPECT_EQ(code, 0) << err;
  const auto got = lines(out);
  ASSERT_EQ(got.size(), 4u) << out;
  // The model was sent as " m1 ": surrounding spaces are removed before it is stored.
  EXPECT_EQ(json::parse(got[0])["model"], "m1");
  EXPECT_EQ(got[0], got[1]) << "the second command sees the first one's change";
  EXPECT_EQ(got[2], "\"0.1.21\"");
  EXPECT_EQ(got[3], "null");
  EXPECT_EQ(got[1].find(' '), std::string::npos) << "answers are compact";
  EXPECT_TRUE(std::filesystem::exists(home / "data/com.pendrowik.tessarivolta/settings.json"));
}

TEST(TessaInvoke, FirstErrorGoesToStderrWithExitCodeOne) {
  struct Case {
    std::vector<std::string> calls;
    // Number of answers printed before the first error. In the first case get_settings answers,
    // Get_Settings fails because names are case-sensitive, and debug_log after it adds no line, so
    // the count is 1.
    std::size_t answers;
    std::string error;
  } cases[] = {
      {{"get_settings", "{}", "Get_Settings", "{}", "debug_log", "{\"message\":\"x\"}"}, 1,
       "Command Get_Settings not found\n"},
      {{"plugin:window|close", "{}"}, 0, "Command plugin:window|close not allowed by ACL\n"},
      {{"stop_agent", "{\"sessionId\":1}"}, 0,
       "invalid args `sessionId` for command `stop_agent`: invalid type: integer `1`, expected a string\n"},
      {{"save_api_key", "[1,2]"}, 0,
       "invalid args `provider` for command `save_api_key`: command save_api_key missing required key provider\n"},
      {{"get_settings", "{not json"}, 0, "invalid JSON arguments for get_settings\n"},
      // The browser pane's commands without a window: the ones that need none answer, the others say why.
      {{"pane_browser_close", "{}", "pane_browser_visible", R"({"visible":false})", "pane_browser_state", "{}"}, 2,
       "the browser pane is not open\n"},
      {{"pane_browser_open", R"({"url":"http://127.0.0.1:9/","x":0,"y":0,"width":10,"height":10})"}, 0,
       "the app window is gone\n"},
      {{"capture_pane_png", "{}"}, 0, "the app window is not available\n"},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps settings or keys saved by one command line from reaching the
    // next.
    TempDir home;
    std::vector<std::string> argv = {kInvoke};
    argv.insert(argv.end(), c.calls.begin(), c.calls.end());
    Child child(argv, home.path());
    auto [code, out, err] = child.finish();
    EXPECT_EQ(code, 1) << c.calls[0];
    EXPECT_EQ(lines(out).size(), c.answers) << out;
    // Compared as a whole, so anything else written to standard error also fails the case.
    EXPECT_EQ(err, c.error);
  }
}

TEST(TessaInvoke, EventsArePrintedUntilTheRunEnds) {
  TempDir home;
  // The 20 seconds are only an upper limit. Exit code 0 shows that the end of the run stopped the
  // process, since running into the limit gives 1, as the second half of this test checks.
  Child child({kInvoke, "--events", "--timeout", "20", "run_agent_cmd", kRunWithoutKey}, home.path());
  auto [code, out, err] = child.finish();
  EXPECT_EQ(code, 0) << err;
  const auto got = lines(out);
  ASSERT_EQ(got.size(), 2u) << out;
  EXPECT_EQ(got[0], "null");
  const auto event = json::parse(got[1]);
  EXPECT_EQ(event["event"], "agent-event");
  EXPECT_EQ(event["payload"]["kind"], "error");
  EXPECT_EQ(event["payload"]["session_id"], "s1");

  // get_settings starts no run, so only the time-out can end the wait. The answer is still
  // printed, which is why one line is expected along with exit code 1.
  Child idle({kInvoke, "--events", "--timeout", "0.2", "get_settings", "{}"}, home.path());
  auto [idle_code, idle_out, idle_err] = idle.finish();
  EXPECT_EQ(idle_code, 1) << "a time-out without a run's end";
  EXPECT_EQ(lines(idle_out).size(), 1u);
}

// Reads the event stream until it holds `until` (or 20 s pass), then hangs up.
struct EventStream {
  // Filled by the curl thread without a lock, so the test may read it only after finish() has
  // joined that thread.
  std::string data;
  std::string until;
  // Atomic because the curl thread sets it while the test thread polls it in wait_open().
  std::atomic<bool> open{false};
  std::thread thread;
  EventStream(const std::string& url, std::string until_text) : until(std::move(until_text)) {
    // The url is copied because the constructor's reference may be gone while the thread still
    // runs. The captured this means the object must stay at its address until the join.
    thread = std::thread([this, url] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      // The leading + turns the lambda into a plain function pointer. curl_easy_setopt takes
      // variable arguments, so no conversion would happen by itself.
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* self) {
        auto* me = static_cast<EventStream*>(self);
        me->data.append(d, s * n);
        me->open = true;
        // Returning fewer bytes than were delivered makes libcurl abort the transfer, which is how
        // the stream hangs up. The search covers all data so far, because the wanted text can be
        // split between two deliveries.
        return me->data.find(me->until) != std::string::npos ? std::size_t{0} : s * n;
      });
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      // Also set when the transfer ends without any data, so that a failed connection does not
      // keep wait_open() waiting for its full time.
      open = true;
    });
  }
  // Waits until the first bytes have arrived or the transfer has ended, at most about 10 seconds
  // (1000 steps of 10 ms). It reports nothing on a time-out; the test then fails on the missing
  // event.
  void wait_open() {
    for (int i = 0; i < 1000 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void finish() {
    if (thread.joinable()) thread.join();
  }
  ~EventStream() { finish(); }
};

TEST(TessaInvoke, ServesInvokeAndEventsBehindAToken) {
  TempDir home;
  Child child({kInvoke, "--serve"}, home.path());
  // The server's first output line is a JSON object with its port and token. It has to be read
  // before any request, since neither is known in advance.
  const auto hello = json::parse(child.read_line());
  const std::string base = "http://127.0.0.1:" + std::to_string(hello["port"].get<int>());
  const std::string token = hello["token"];
  ASSERT_GE(token.size(), 32u);

  // A missing token, the right token with one character added, and a wrong token in the query are
  // all refused. The added character would get through a comparison that looks only at the
  // beginning.
  EXPECT_EQ(request("POST", base + "/invoke", "", R"({"cmd":"get_settings"})").status, 401);
  EXPECT_EQ(request("POST", base + "/invoke", token + "x", R"({"cmd":"get_settings"})").status, 401);
  EXPECT_EQ(request("GET", base + "/events?token=wrong", "", "").status, 401);

  // Browsers send the preflight request without the Authorization header, so it has to succeed
  // without a token.
  auto preflight = request("OPTIONS", base + "/invoke", "", "");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
  EXPECT_NE(preflight.headers.find("Access-Control-Allow-Headers: Authorization, Content-Type"), std::string::npos);

  struct Case {
    std::string body, answer;
  } cases[] = {
      {R"({"cmd":"set_runtime_key","args":{"provider":"p","key":"k"}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"get_api_key_status","args":{"provider":"p"}})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"plugin:app|version","args":{}})", R"({"ok":true,"value":"0.1.21"})"},
      {R"({"cmd":"plugin:window|set_focus"})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"plugin:webview|create_webview","args":{}})",
       R"({"ok":false,"value":"Command plugin:webview|create_webview not allowed by ACL"})"},
      {R"({"cmd":"no_such_command","args":{}})", R"({"ok":false,"value":"Command no_such_command not found"})"},
  };
  for (const auto& c : cases) {
    auto r = request("POST", base + "/invoke", token, c.body);
    // A command that fails is still status 200; the failure shows in "ok":false with the error
    // text as the value.
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    EXPECT_NE(r.headers.find("Access-Control-Allow-Origin: *"), std::string::npos);
  }

  {
    EventStream events(base + "/events?token=" + token, "\"kind\":\"error\"");
    // The stream has to be listening before the run starts, otherwise the error event could be
    // sent before anyone receives it.
    events.wait_open();
    auto r = request("POST", base + "/invoke", token, std::string(R"({"cmd":"run_agent_cmd","args":)") + kRunWithoutKey + "}");
    EXPECT_EQ(r.body, R"({"ok":true,"value":null})");
    events.finish();
    const auto start = events.data.find("data: ");
    ASSERT_NE(start, std::string::npos) << events.data;
    // Skips the 6 characters of "data: " and stops at the blank line that ends an event. With
    // start at 10 and the blank line at 50, the JSON begins at 16 and is 50 - 10 - 6 = 34
    // characters long.
    const auto event = json::parse(events.data.substr(start + 6, events.data.find("\n\n", start) - start - 6));
    EXPECT_EQ(event["event"], "agent-event");
    EXPECT_EQ(event["payload"]["kind"], "error");
  }

  auto [code, out, err] = child.finish();
  EXPECT_EQ(code, 0) << "closing standard input ends the server: " << err;

  Child other({kInvoke, "--serve"}, home.path());
  EXPECT_TRUE(json::parse(other.read_line()).contains("port"));
  ::kill(other.pid, SIGTERM);
  // Standard input stays open here, so the signal alone has to end the server.
  auto [term_code, term_out, term_err] = other.finish(/*close_stdin=*/false);
  EXPECT_EQ(term_code, 0) << "SIGTERM ends the server: " << term_err;
}

// An engine command still running when the server ends: its engine, and what the engine left in a
// session of its own, end with the server.
class ServerWithAnEngine : public testing::StandInEngineTest {};

TEST_F(ServerWithAnEngine, NoEngineOutlivesTheServer) {
  // The engine creates "ready" only after starting the process in its own session. exec replaces
  // the shell with sleep, so the engine stays a single process and the count of three below holds.
  engine(start_in_own_session() + "touch \"" + path("ready") + "\"\nexec sleep 1000");
  Child child({kInvoke, "--serve"}, t_.path(), engine_env());
  const auto hello = json::parse(child.read_line());
  const std::string base = "http://127.0.0.1:" + std::to_string(hello["port"].get<int>());
  const std::string token = hello["token"];
  // The engine sleeps for 1000 seconds, so the request has to wait on a thread of its own while
  // the test goes on to end the server.
  auto install = std::async(std::launch::async, [&] {
    return request("POST", base + "/invoke", token, R"({"cmd":"pi_install_package","args":{"source":"pi-lens"}})");
  });
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(t_ / "ready"); }, std::chrono::seconds(30),
                                  std::chrono::milliseconds(10)));
  EXPECT_EQ(left().size(), 3u) << "the server, its engine and what the engine left";
  auto [code, out, err] = child.finish();
  EXPECT_EQ(code, 0) << err;
  // Checked before end_what_is_left(), so that the clean-up cannot hide a survivor.
  EXPECT_EQ(left(), std::vector<int>{}) << "the engine outlived the server";
  end_what_is_left();
  install.wait();
}

}  // namespace
}  // namespace tessa
