// The real engine (the project's own install) against the fake chat-completions service: its
// status and packages, a delegated run inside an agent run, its four kinds of question, Stop, the
// deadline, a writer it leaves behind and a refused task. Nothing of the engine may be left running
// afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "agent/commands.h"
#include "agent/model_turn.h"
#include "app/dispatcher.h"
#include "fixtures/engine_env.h"
#include "fixtures/fake_provider.h"
#include "fixtures/recording_shell.h"
#include "fixtures/error_text.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "pi/commands.h"
#include "pi/packages.h"
#include "pi/rpc_run.h"
#include "pi/tool_arms.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EngineEnv;
using testing::error_of;
using testing::FakeResponse;
namespace fake = testing::fake;

// One complete model turn: the text, then the finish reason `stop`, so the reader takes the text
// as the final answer.
FakeResponse text_reply(const std::string& text) {
  return fake::openai_stream({fake::openai_text(text), fake::openai_finish("stop")});
}

// Sends one piece of text, leaves out the end marker and stalls, so a run that reads it stays busy
// until something else ends it.
FakeResponse stalled_reply() {
  FakeResponse r = fake::openai_stream({fake::openai_text("working")}, /*done=*/false);
  r.stall = true;
  return r;
}

// A page that answers every engine question as `answer` says, through the command path.
class PageShell : public testing::RecordingShell {
 public:
  // Gives the `answer` argument for pi_ui_response. While it is unset, questions are recorded but
  // left unanswered.
  std::function<json(const ordered_json& question)> answer;
  std::vector<ordered_json> questions;
  // Events other than engine questions go to the recording base class. The reply is worked out
  // here, on the emitting thread, but sent 50 ms later from another one, so emit returns before
  // the answer arrives.
  void emit(std::string_view event, const ordered_json& payload) override {
    if (event != "pi-ui-request") return RecordingShell::emit(event, payload);
    questions.push_back(payload);
    if (!answer) return;
    const json reply = answer(payload);
    // The id and the reply are copied, since `payload` may be gone after the pause. The detached
    // thread keeps `this`, so the shell and its dispatcher must still exist when it wakes.
    std::thread([this, id = payload["id"].get<std::string>(), reply] {
      std::this_thread::sleep_for(50ms);
      dispatcher->call("pi_ui_response", json{{"id", id}, {"answer", reply}});
    }).detach();
  }
  // Not owned. SetUp fills it in afterwards, because the dispatcher needs the shell to be built
  // first.
  app::Dispatcher* dispatcher = nullptr;
};

// Wires the agent and engine commands to a state whose provider is the fake service, in a home
// directory made for the test. Tests either go through the dispatcher, as the page does, or call
// the engine's functions directly with tool_context.
class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp with `state_` and `dispatcher_` still null. TearDown runs all
    // the same, which is why it tests `state_` before using it.
    if (!EngineEnv::available()) GTEST_SKIP() << "the engine is not installed (scripts/install-deps.sh)";
    fs::create_directories(project_);
    core::Settings settings = core::settings_defaults();
    settings.provider = "openai";
    settings.model = "test-model";
    settings.baseUrl = fake_.base_url();
    settings.permission = "workspace";
    state_ = std::make_shared<core::AppState>(settings, project_);
    state_->set_runtime_key("openai", "sk-test");
    dispatcher_ = std::make_unique<app::Dispatcher>(state_, shell_);
    shell_.dispatcher = dispatcher_.get();
    auto arms = std::make_shared<tools::ExternalArms>();
    add_engine_tool_arms(*arms);
    agent::register_agent_commands(*dispatcher_, arms);
    register_pi_commands(*dispatcher_);
  }

  // Open runs are cancelled first and the dispatcher is dropped next. The process check comes
  // last, so it sees what is left after both.
  void TearDown() override {
    if (state_) state_->cancel_all();
    dispatcher_.reset();
    if (env_) {
      EXPECT_EQ(env_->marked_processes(), std::vector<int>{}) << "an engine process was left running";
    }
  }

  // A refused command marks the test as failed but does not stop it; the value returned is then
  // the error, which later checks will see.
  json call(const std::string& name, json args) {
    auto [ok, answer] = dispatcher_->call(name, std::move(args));
    EXPECT_TRUE(ok) << name << ": " << answer.dump();
    return answer;
  }

  // Builds what a tool receives, without an agent run around it. A default argument is evaluated
  // at each call, so each context gets a fresh flag unless a test passes its own to raise it
  // later.
  tools::ToolContext tool_context(core::CancelFlag flag = std::make_shared<std::atomic<bool>>(false)) {
    tools::ToolContext c;
    c.shell = &shell_;
    c.state = state_;
    c.workspace_root = project_;
    c.cancel_flag = flag;
    // Lines are stored as stream, bar, text, for example `stderr|stray`. The lock is needed
    // because a test may poll the list from another thread while the run is still adding to it.
    c.console_line_sink = [this](const std::string& stream, const std::string& line) {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(stream + "|" + line);
    };
    return c;
  }

  // Returns a copy, so the caller can walk through it without the lock while more lines arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }


  // The order of these members matters: `fake_` gives `env_` its URL, and `env_` gives `project_`
  // its home directory. Destruction runs the other way, so the service outlives the environment
  // that points to it.
  testing::FakeProvider fake_;
  std::unique_ptr<EngineEnv> env_ = std::make_unique<EngineEnv>(fake_.base_url());
  // Points the session bus at a path that does not exist, so the outcome does not depend on a bus
  // the machine may offer.
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  fs::path project_ = env_->home() / "project";
  std::shared_ptr<core::AppState> state_;
  PageShell shell_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

// Takes one package through install, listing and removal. The list must be empty at the start and
// again at the end.
TEST_F(RealEngine, StatusShowsTheVersionAndALocalPackageComingAndGoing) {
  const std::string package = EngineEnv::ask_package().string();
  json status = call("pi_status", json::object());
  EXPECT_EQ(status["installed"], true);
  // The version is fixed here and again in the driver's check below, so both change together when
  // another engine version is installed.
  EXPECT_EQ(status["version"], "1.9.1");
  EXPECT_EQ(status["packages"], json::array());
  EXPECT_EQ(status["error"], nullptr);

  const json installed = call("pi_install_package", json{{"source", package}});
  EXPECT_NE(installed.get<std::string>().find("Installed"), std::string::npos) << installed;
  status = call("pi_status", json::object());
  ASSERT_EQ(status["packages"].size(), 1u) << status;
  EXPECT_EQ(status["packages"][0]["name"], "engine_ask");
  EXPECT_EQ(status["packages"][0]["path"], package);
  EXPECT_EQ(status["packages"][0]["filtered"], false);

  call("pi_remove_package", json{{"source", package}});
  EXPECT_EQ(call("pi_status", json::object())["packages"], json::array());
  // The same through the test driver, as page and end-to-end tests reach the core.
  const std::string driver = std::string(TESSA_BIN_DIR) + "/tessa-invoke pi_status '{}' pi_catalog '{}'";
  FILE* out = ::popen(driver.c_str(), "r");
  ASSERT_NE(out, nullptr);
  // A line longer than this buffer would be read in parts and fail to parse.
  char line[65536];
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(json::parse(line)["version"], "1.9.1");
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  // Counts the catalog, so adding or removing an entry there means changing this number.
  EXPECT_EQ(json::parse(line)["packages"].size(), 18u);
  EXPECT_EQ(::pclose(out), 0);
  // The package is already gone, so a second removal fails. It bypasses the call() helper, which
  // expects success, and compares just the start of the message because more text follows the
  // colon.
  auto [ok, answer] = dispatcher_->call("pi_remove_package", json{{"source", package}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer.get<std::string>().rfind("removing " + package + " failed (exit 1): ", 0), 0u) << answer;
}

// The same install is tried twice, with a no and then a yes from the page. After the no, the error
// names the source and the package list is still empty.
TEST_F(RealEngine, TheAgentsInstallOfAnUnlistedSourceWaitsForTheUsersYes) {
  const std::string package = EngineEnv::ask_package().string();
  shell_.answer = [](const ordered_json&) { return json{{"confirmed", false}}; };
  EXPECT_EQ(error_of([&] { pi_install_arm(tool_context(), json{{"source", package}}); }),
            "installing " + package + " was not allowed");
  ASSERT_EQ(shell_.questions.size(), 1u);
  EXPECT_EQ(shell_.questions[0]["method"], "confirm");
  EXPECT_EQ(call("pi_status", json::object())["packages"], json::array());

  shell_.answer = [](const ordered_json&) { return json{{"confirmed", true}}; };
  const json result = pi_install_arm(tool_context(), json{{"source", package}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["source"], package);
  EXPECT_EQ(call("pi_status", json::object())["packages"].size(), 1u);
}

TEST_F(RealEngine, ADelegatedRunAnswersTheAgentWithTheEnginesFinalText) {
  // One queue serves both: the agent's turn, the engine's turn, the agent's last turn.
  fake_.push(fake::openai_stream({fake::openai_tool(0, "c1", "pi_run",
                                                    json{{"prompt", "Say hi"}, {"model", EngineEnv::kModel}}.dump()),
                                  fake::openai_finish("tool_calls")}));
  fake_.push(text_reply("engine says hi\nsecond line"));
  fake_.push(text_reply("All done."));
  call("run_agent_cmd", json{{"args", {{"sessionId", "s1"}, {"prompt", "Delegate it"}}}});
  // The events are read after the end event, when the run can add no more to them. The limit of 60
  // s leaves time for a real engine to start.
  const json end = shell_.wait_for_end("s1", 60s);
  ASSERT_EQ(end["kind"], "completed") << end;

  std::vector<std::string> console;
  json result;
  for (const auto& e : shell_.agent_events()) {
    if (e["kind"] == "console_line" && e["stream"] == "stdout") console.push_back(e["line"]);
    if (e["kind"] == "tool_result") result = e;
  }
  // The console gets the answer line by line, while the tool result further down keeps it as one
  // string with its newline.
  EXPECT_EQ(console, (std::vector<std::string>{"engine says hi", "second line"}));
  EXPECT_EQ(result["ok"], true) << result;
  EXPECT_EQ(result["summary"], "delegation finished");
  // The model reads the engine's answer as the tool's result.
  const json messages = fake_.requests().at(2).json_body()["messages"];
  const json tool_message = messages.back();
  EXPECT_EQ(tool_message["role"], "tool");
  // The content is JSON held in a string, so it is parsed again and compared by value rather than
  // by spelling.
  EXPECT_EQ(json::parse(tool_message["content"].get<std::string>()),
            json({{"exitCode", 0}, {"ok", true}, {"output", "engine says hi\nsecond line"}}));
  EXPECT_EQ(fake_.requests().at(1).path, "/v1/chat/completions");
}

TEST_F(RealEngine, TheFourQuestionsReachThePageAndTheAnswersTheEngine) {
  // Installing through this function asks the page nothing, so the questions counted below come
  // from the run alone.
  install_engine_package(EngineEnv::ask_package().string(), project_);
  // Answers by the kind of question. Option 1 of red, green and blue is `green`, the editor's
  // prefill gets a second line, and the input gets `Ann`; the console line checked at the end
  // shows these values after they passed through the engine.
  shell_.answer = [](const ordered_json& q) -> json {
    const std::string method = q["method"];
    if (method == "confirm") return {{"confirmed", true}};
    if (method == "select") return {{"value", q["options"][1]}};
    if (method == "editor") return {{"value", q["prefill"].get<std::string>() + "\nsecond line"}};
    return {{"value", "Ann"}};
  };
  fake_.push(text_reply("thanks"));
  const json result = run_engine_rpc(tool_context(), json{{"prompt", "please ask me"}, {"model", EngineEnv::kModel}});
  EXPECT_EQ(result["output"], "thanks");
  ASSERT_EQ(shell_.questions.size(), 4u);
  std::vector<std::string> methods;
  for (const auto& q : shell_.questions) methods.push_back(q["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"confirm", "select", "editor", "input"}));
  EXPECT_EQ(shell_.questions[1]["options"], ordered_json({"red", "green", "blue"}));
  EXPECT_EQ(shell_.questions[3]["placeholder"], "a name");
  const auto seen = lines();
  EXPECT_NE(std::find(seen.begin(), seen.end(), R"(stdout|· answers: [true,"green","first line\nsecond line","Ann"])"),
            seen.end())
      << ::testing::PrintToString(seen);
}

// Ends a stalled run twice, first by the cancel flag and then by the deadline. Each way has its
// own error text, and each must leave no engine process.
TEST_F(RealEngine, StopAndTheDeadlineEndTheEngineAndEverythingItStarted) {
  fake_.push(stalled_reply());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stopper = std::async(std::launch::async, [&] {
    // The flag is raised after the engine's request has arrived, so the run is stopped in the
    // middle of a model turn and not while it is starting.
    fake_.wait_for_requests(1, 30s);
    std::this_thread::sleep_for(200ms);
    *flag = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { run_engine_rpc(tool_context(flag), json{{"prompt", "work"}, {"model", EngineEnv::kModel}}); }),
            "cancelled");
  stopper.get();
  // Checked before the second run begins, so a process left by the stop is not blamed on the
  // deadline.
  EXPECT_EQ(env_->marked_processes(), std::vector<int>{});

  fake_.push(stalled_reply());
  RpcLimits limits;
  limits.deadline = 4s;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] {
              run_engine_rpc(tool_context(), json{{"prompt", "work"}, {"model", EngineEnv::kModel}}, limits);
            }),
            "the engine timed out after 4s");
  // The bound is twice the deadline, which leaves 4 s for ending the engine and its children.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(env_->marked_processes(), std::vector<int>{});
}

// The installed package leaves behind a process that writes `stray` lines to stderr. The run is
// cancelled while that writer is active, and the line count is then compared over time.
TEST_F(RealEngine, WhatAStrayWriterSendsAfterAFailedRunReachesNoConsole) {
  install_engine_package((fs::path(TESSA_SOURCE_DIR) / "tests" / "fixtures" / "engine_stray").string(), project_);
  auto stray_lines = [&] {
    const auto seen = lines();
    return std::count_if(seen.begin(), seen.end(), [](const std::string& l) { return l.starts_with("stderr|stray"); });
  };
  fake_.push(stalled_reply());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto stopper = std::async(std::launch::async, [&] {
    fake_.wait_for_requests(1, 30s);
    // Waits until at least one stray line has arrived, for up to 10 s, since without one the later
    // comparison would prove nothing.
    testing::wait_until([&] { return stray_lines() > 0; }, 10s, 20ms);
    *flag = true;
  });
  EXPECT_EQ(error_of([&] {
              run_engine_rpc(tool_context(flag), json{{"prompt", "leave a writer"}, {"model", EngineEnv::kModel}});
            }),
            "cancelled");
  stopper.get();
  const auto seen = stray_lines();
  EXPECT_GT(seen, 0);
  // The writer left the engine's process group and session, yet it ended with the run.
  EXPECT_EQ(env_->marked_processes(), std::vector<int>{});
  // Gives late lines half a second to show up before counting again.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(stray_lines(), seen) << "lines reached the console after the call had returned";
}

TEST_F(RealEngine, ARefusedTaskFailsAtOnce) {
  // An engine without any model settings refuses the prompt.
  env_.reset();
  env_ = std::make_unique<EngineEnv>("");
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of([&] { run_engine_rpc(tool_context(), json{{"prompt", "work"}}); });
  EXPECT_EQ(error.rfind("the engine refused the task: No API key found", 0), 0u) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The refusal must come before a model call, so the fake service has seen no request.
  EXPECT_EQ(fake_.request_count(), 0u);
}

}  // namespace
}  // namespace tessa::pi
