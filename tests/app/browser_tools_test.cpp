// The browser and screenshot tools as a model reaches them in a run: the call goes through the program's
// command table to the page (or to a headless chromium), and what comes back is what the model reads.
#include <gtest/gtest.h>

#include "agent/model_turn.h"
#include "app/dispatcher.h"
#include "browser/headless_screenshot.h"
#include "browser/page_bridge.h"
#include "fixtures/fake_provider.h"
#include "fixtures/files.h"
#include "fixtures/recording_shell.h"
#include "fixtures/temp_dir.h"

namespace tessa::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeResponse;
namespace fake = testing::fake;

// Window "main" whose page answers `read` with a fixed result through browser_result.
class AnsweringShell : public testing::RecordingShell {
 public:
  // The dispatcher needs the shell when it is built and the shell needs the dispatcher to answer.
  // The pointer to a pointer breaks that circle: the test fills it in later, before the first
  // browser request.
  explicit AnsweringShell(Dispatcher** dispatcher) : dispatcher_(dispatcher) {}
  void emit(std::string_view event, const ordered_json& payload) override {
    if (event == "browser-request") {
      // The request's id is sent back so that the answer finds the call waiting for it. Result and
      // error are both filled in, and ok decides which one the model gets to see.
      const json args = {{"id", payload["id"]},
                         {"ok", payload["action"] == "read"},
                         {"result", {{"title", "Fixture"}, {"text", "Hello"}}},
                         {"error", "Error: the browser pane cannot \"" + payload["action"].get<std::string>() + "\""}};
      auto [ok, answer] = (*dispatcher_)->call("browser_result", args);
      EXPECT_TRUE(ok) << answer.dump();
      return;
    }
    // Other events must still be recorded, since wait_for_end relies on them.
    RecordingShell::emit(event, payload);
  }

 private:
  Dispatcher** dispatcher_;
};

TEST(BrowserTools, AModelsCallsReachThePageAndChromiumAndTheModelSeesTheirAnswers) {
  if (!browser::find_headless_browser(browser::headless_browser_candidates())) GTEST_SKIP() << "no chromium";
  agent::set_retry_wait_scale(0.001);
  testing::TempDir home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (home / "data").c_str()};
  testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  const fs::path project = home / "project";
  // The page that take_screenshot renders; its path turns up in the note beside the picture.
  testing::put(project / "index.html", "<body><h1 style='color:#a00'>Start page</h1></body>");
  testing::FakeProvider provider;
  core::Settings settings = core::settings_defaults();
  settings.provider = "openai";
  settings.model = "m";
  settings.baseUrl = provider.base_url();
  settings.permission = "workspace";
  auto state = std::make_shared<core::AppState>(settings, project);
  state->set_runtime_key("openai", "sk-test");
  Dispatcher* raw = nullptr;
  AnsweringShell shell(&raw);
  auto dispatcher = std::make_unique<Dispatcher>(state, shell);
  raw = dispatcher.get();
  register_all_commands(*dispatcher);

  // The first reply asks for three tools in one turn, and the second, used after their results are
  // sent back, ends the run with plain text.
  provider.push(fake::openai_stream(
      {fake::openai_tool(0, "c1", "browser_read", R"({"max":5})"), fake::openai_tool(1, "c2", "browser_hover", "{}"),
       fake::openai_tool(2, "c3", "take_screenshot", R"({"width":400,"height":300,"delayMs":1200})"),
       fake::openai_finish("tool_calls")}));
  provider.push(fake::openai_stream({fake::openai_text("seen"), fake::openai_finish("stop")}));
  auto [ok, answer] = dispatcher->call("run_agent_cmd", json{{"args", {{"sessionId", "s1"}, {"prompt", "Look"}}}});
  ASSERT_TRUE(ok) << answer.dump();
  // The command's answer does not mean that the run is over, so the test waits for the end event
  // before it looks at the requests.
  EXPECT_EQ(shell.wait_for_end("s1", std::chrono::seconds(60))["kind"], "completed");

  // Request 0 carried the prompt alone; request 1 is the first to contain the tool results.
  const json messages = provider.requests().at(1).json_body()["messages"];
  std::map<std::string, std::string> tool_results;
  std::string image_note, image;
  for (const auto& m : messages) {
    if (m["role"] == "tool") tool_results[m["tool_call_id"]] = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
    // The picture does not travel in the tool message but in a user message whose content is a
    // list of parts, one with the note and one with the data URL.
    if (m["role"] == "user" && m["content"].is_array())
      for (const auto& part : m["content"]) {
        if (part.value("type", "") == "text") image_note = part["text"];
        if (part.value("type", "") == "image_url") image = part["image_url"]["url"];
      }
  }
  EXPECT_EQ(json::parse(tool_results["c1"]), (json{{"text", "Hello"}, {"title", "Fixture"}}));
  // "ERROR: " is put in front of the page's own text, which already begins with "Error: ".
  EXPECT_EQ(tool_results["c2"], "ERROR: Error: the browser pane cannot \"hover\"");
  const json shot = json::parse(tool_results["c3"]);
  EXPECT_EQ(shot["scope"], "page");
  EXPECT_EQ(shot["width"], 400);
  EXPECT_TRUE(fs::exists(shot["path"].get<std::string>()));
  EXPECT_EQ(image.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_NE(image_note.find((project / "index.html").string()), std::string::npos) << image_note;
  // An answered request must be taken off the waiting list, whether it succeeded or failed.
  EXPECT_EQ(browser::pending_browser_requests(), 0u);
  // Runs are cancelled first, and the dispatcher then goes while the shell, the provider and the
  // folder its commands use still exist.
  state->cancel_all();
  dispatcher.reset();
  agent::set_retry_wait_scale(1.0);
}

}  // namespace
}  // namespace tessa::app
