// Whole runs through run_agent_cmd against the fake chat-completions service, checking the
// exact events the page receives.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/commands.h"
#include "agent/model_turn.h"
#include "app/dispatcher.h"
#include "fixtures/fake_provider.h"
#include "fixtures/processes.h"
#include "fixtures/recording_shell.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "util/atomic_file.h"

namespace tessa::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeResponse;
namespace fake = testing::fake;

// Sends no usage event, so a run scripted with it reports no context_tokens; the expected event
// lists below rely on that.
FakeResponse text_reply(const std::string& text) {
  return fake::openai_stream({fake::openai_text(text), fake::openai_finish("stop")});
}

// Each tuple is call id, tool name and arguments. The arguments are dumped to a string because the
// chat-completions protocol carries them as JSON text, and the running index keeps several calls
// of one reply apart.
FakeResponse tool_reply(const std::vector<std::tuple<std::string, std::string, json>>& calls) {
  std::vector<json> events;
  int index = 0;
  for (const auto& [id, name, args] : calls) events.push_back(fake::openai_tool(index++, id, name, args.dump()));
  events.push_back(fake::openai_finish("tool_calls"));
  return fake::openai_stream(events);
}

// A reply that streams one piece of text and then stays open and silent.
FakeResponse stalled_reply(const std::string& first) {
  // There is no finish event here, so the run cannot complete on its own: the tests that use this
  // reply end it with cancel_session.
  FakeResponse r = fake::openai_stream({fake::openai_text(first)}, /*done=*/false);
  r.stall = true;
  return r;
}

// Runs the real command against a scripted model. A test queues replies with fake_.push, one per
// expected model request and in the order of those requests, calls run or start, waits for the end
// event in shell_, then checks the recorded events and the request bodies. Settings, key and
// cancel flags sit in state_, which open_app can replace in the middle of a test.
class AgentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shrinks the real waits between retries while the reconnecting events still report the full
    // wait. The scale outlives the fixture object, so TearDown sets it back to 1.0.
    set_retry_wait_scale(0.001);
    fs::create_directories(project_);
    settings_.provider = "openai";
    settings_.model = "test-model";
    settings_.baseUrl = fake_.base_url();
    settings_.permission = "workspace";
    settings_.maxIterations = 100;
    open_app(project_);
  }

  // A fresh application state with the current settings and `project` open (none: no project).
  void open_app(std::optional<fs::path> project) {
    // The old dispatcher was built on the old state, so it goes first. Events already recorded in
    // shell_ stay.
    dispatcher_.reset();
    state_ = std::make_shared<core::AppState>(settings_, std::move(project));
    // The session key is kept in the state, so a new state has to be given it again.
    state_->set_runtime_key("openai", "sk-test");
    dispatcher_ = std::make_unique<app::Dispatcher>(state_, shell_);
    register_agent_commands(*dispatcher_);
  }

  void TearDown() override {
    // A test may leave a stalled run behind. It is told to stop before the dispatcher it was
    // started through is destroyed.
    state_->cancel_all();
    dispatcher_.reset();
    set_retry_wait_scale(1.0);
  }

  // Changes the fixture's copy as well as the live state, so the change also survives a later
  // open_app, which builds the new state from settings_.
  void set_settings(const std::function<void(core::Settings&)>& change) {
    change(settings_);
    state_->set_settings(settings_);
  }

  // The command answers null as soon as the run is launched; the outcome arrives later as events.
  // A failed ASSERT here leaves only this helper, not the calling test.
  void start(json args) {
    auto [ok, answer] = dispatcher_->call("run_agent_cmd", json{{"args", std::move(args)}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_TRUE(answer.is_null());
  }

  // Starts a run of session "s1" and waits for its end event.
  json run(json extra = json::object()) {
    json args = {{"sessionId", "s1"}, {"prompt", "Do it"}};
    // Keys in `extra` are added to the defaults or replace them.
    args.update(extra);
    start(args);
    return shell_.wait_for_end("s1");
  }

  // The run unregisters its flag right after its end event.
  bool released(const std::string& session) const {
    // Polls for up to 100 x 5 ms, half a second, and then lets one last lookup decide.
    for (int i = 0; i < 100 && state_->find_cancel_flag(session); ++i) std::this_thread::sleep_for(5ms);
    return state_->find_cancel_flag(session) == nullptr;
  }

  std::vector<std::string> kinds() const { return shell_.kinds("s1"); }

  // Unlike kinds(), this does not filter by session: tests with several sessions get the events of
  // all of them, in the order they were recorded.
  json events_of(const std::string& kind) const {
    json out = json::array();
    for (const auto& e : shell_.agent_events())
      if (e["kind"] == kind) out.push_back(e);
    return out;
  }

  // The messages of the n-th request the fake service received.
  json request(std::size_t n) const { return fake_.requests().at(n).json_body(); }

  // Must stay ahead of data_home_ and project_, whose initialisers use it: members are built in
  // declaration order and destroyed in reverse, so the folder also outlives them.
  testing::TempDir home_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / "data").c_str()};
  // No bus answers at this address, so a key in the keyring of whoever runs the tests cannot be
  // picked up. RunWithoutKeyFailsBeforeAnyModelCall depends on this.
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  fs::path project_ = home_ / "project";
  testing::FakeProvider fake_;
  core::Settings settings_ = core::settings_defaults();
  std::shared_ptr<core::AppState> state_;
  testing::RecordingShell shell_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(AgentRun, PlainAnswerStreamsAndCompletes) {
  fake_.push(fake::openai_stream({fake::openai_text("Hel"), fake::openai_text("lo "), fake::openai_finish("stop"),
                                  fake::openai_usage(10, 5, 2)}));
  const json end = run(json{{"history", json::array({{{"role", "user"}, {"content", "earlier"}}})}});
  EXPECT_EQ(kinds(), (std::vector<std::string>{"assistant_chunk", "assistant_chunk", "context_tokens", "completed"}));
  const auto events = shell_.agent_events();
  EXPECT_EQ(events[0], json({{"kind", "assistant_chunk"}, {"session_id", "s1"}, {"text", "Hel"}, {"parent_id", nullptr}}));
  // 15 is 10 + 5, the first two usage numbers; the third, 2, is not added.
  EXPECT_EQ(events[2], json({{"kind", "context_tokens"}, {"session_id", "s1"}, {"model", "test-model"}, {"tokens", 15}}));
  // The pieces join to "Hello " and the summary loses the trailing space, although the chunks were
  // passed on untouched.
  EXPECT_EQ(end, json({{"kind", "completed"}, {"session_id", "s1"}, {"summary", "Hello"}}));

  // The model sees the system text, the history as sent and the new prompt once.
  const json messages = request(0)["messages"];
  // System text, one history entry and the prompt. A prompt added twice would make this 4.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1]["content"], "earlier");
  EXPECT_EQ(messages[2], json({{"role", "user"}, {"content", "Do it"}}));
  // The full tool set of a run with a project open. The subagent test expects one less, and
  // chat-only runs are offered none.
  EXPECT_EQ(request(0)["tools"].size(), 30u);
  EXPECT_TRUE(released("s1"));
}

TEST_F(AgentRun, ReasoningAndTextStreamInOrder) {
  fake_.push(fake::openai_stream({fake::openai_reasoning("think "), fake::openai_reasoning("more"),
                                  fake::openai_text("Answer"), fake::openai_finish("stop")}));
  // Reasoning is streamed to the page but stays out of the summary, which holds the answer text
  // alone.
  EXPECT_EQ(run()["summary"], "Answer");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"reasoning_chunk", "reasoning_chunk", "assistant_chunk", "completed"}));
  EXPECT_EQ(shell_.agent_events()[1]["text"], "more");
}

TEST_F(AgentRun, ToolCallThenAnswer) {
  // The blanks around the name are deliberate: the tool must still be found, and the tool_call
  // event below shows the trimmed name.
  fake_.push(tool_reply({{"c1", " run_command ", {{"command", "echo hi"}}}}));
  fake_.push(text_reply("Done."));
  EXPECT_EQ(run()["summary"], "Done.");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"tool_call", "console_line", "tool_result", "assistant_chunk", "completed"}));
  const auto events = shell_.agent_events();
  // The arguments reach the page as a parsed object, not as the JSON text the model sent. Depth 0
  // with a null parent marks a call of the main run; subagents have depth 1.
  EXPECT_EQ(events[0], json({{"kind", "tool_call"}, {"session_id", "s1"}, {"id", "c1"}, {"name", "run_command"},
                             {"arguments", {{"command", "echo hi"}}}, {"depth", 0}, {"parent_id", nullptr}}));
  EXPECT_EQ(events[1], json({{"kind", "console_line"}, {"session_id", "s1"}, {"stream", "stdout"}, {"line", "hi"}}));
  EXPECT_EQ(events[2]["ok"], true);

  // The second turn carries the call and its result after the prompt, which appears once.
  const json messages = request(1)["messages"];
  // System text, prompt, the assistant message with the call, and the tool result. The protocol
  // ties the last two together by call id, so the result has to follow its call under the same id.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], "Do it");
  EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "c1");
  EXPECT_EQ(messages[3]["role"], "tool");
  EXPECT_EQ(messages[3]["tool_call_id"], "c1");
}

// `done` takes effect at its place in the batch: calls before it run and report, calls after it
// are not even announced, and no further model request is made.
TEST_F(AgentRun, DoneEndsTheRunWhereverItStands) {
  struct Case {
    std::vector<std::tuple<std::string, std::string, json>> calls;
    std::vector<std::string> kinds;
    std::string summary;
  };
  // In the first case `done` comes first, so c2 leaves no event. In the second it has no summary
  // and the run falls back to "Finished.". In the third an explicit empty summary is kept as it
  // is, the name " done" is trimmed, and c3 does not run.
  const std::vector<Case> cases = {
      {{{"d", "done", {{"summary", "All set"}}}, {"c2", "run_command", {{"command", "echo later"}}}},
       {"tool_call", "tool_result", "completed"},
       "All set"},
      {{{"c1", "run_command", {{"command", "echo first"}}}, {"d", "done", json::object()}},
       {"tool_call", "console_line", "tool_result", "tool_call", "tool_result", "completed"},
       "Finished."},
      {{{"c1", "run_command", {{"command", "echo a"}}}, {"d", " done", {{"summary", ""}}},
        {"c3", "run_command", {{"command", "echo never"}}}},
       {"tool_call", "console_line", "tool_result", "tool_call", "tool_result", "completed"},
       ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one state and one event record, so each gets its own session id to keep its
    // events apart.
    const std::string session = "done" + std::to_string(n++);
    fake_.push(tool_reply(c.calls));
    start({{"sessionId", session}, {"prompt", "go"}});
    EXPECT_EQ(shell_.wait_for_end(session)["summary"], c.summary) << session;
    EXPECT_EQ(shell_.kinds(session), c.kinds) << session;
  }
  EXPECT_EQ(fake_.request_count(), cases.size());  // no turn after `done`
  // The tool result of `done` has a fixed text; the model's own summary appears in the completed
  // event instead.
  for (const auto& e : events_of("tool_result")) {
    if (e["id"] == "d") {
      EXPECT_EQ(e["summary"], "Finished");
    }
  }
  for (const auto& e : events_of("console_line")) EXPECT_NE(e["line"], "never");
}

// With a limit of 1 the first reply uses up the only working step. A second request then asks for
// a closing summary; here that reply has no text, only a call, so the run uses its fallback
// summary and the call leaves no event.
TEST_F(AgentRun, StepLimitEndsWithAClosingTurnWithoutTools) {
  set_settings([](core::Settings& s) { s.maxIterations = 1; });
  // `true` prints nothing, which is why no console_line is expected.
  fake_.push(tool_reply({{"c1", "run_command", {{"command", "true"}}}}));
  fake_.push(tool_reply({{"c2", "run_command", {{"command", "echo ignored"}}}}));  // calls of the last turn are ignored
  EXPECT_EQ(run()["summary"], "Stopped after 1 steps without a final summary.");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"tool_call", "tool_result", "notice", "completed"}));
  EXPECT_EQ(events_of("notice")[0]["text"],
            "Stopped at the 1-step limit. Raise \"Max agent iterations\" in Settings to let a run go further, or send "
            "a follow-up message to continue.");
  const json last = request(1);
  // An absent field and an explicit null both count as offering no tools.
  EXPECT_FALSE(last.contains("tools") && !last["tools"].is_null());
  EXPECT_EQ(last["messages"].back()["content"],
            "You have reached the maximum number of steps for this task. Do not call any more tools. Reply now with a "
            "concise summary of what you completed and what is still unfinished.");
}

TEST_F(AgentRun, RetriesA429AfterItsRetryAfterWait) {
  fake_.push(FakeResponse::json_body(429, fake::openai_error_body("slow down", "rate_limit"), {{"Retry-After", "2"}}));
  fake_.push(text_reply("Back"));
  EXPECT_EQ(run()["summary"], "Back");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"reconnecting", "assistant_chunk", "completed"}));
  // Retry-After is in seconds, so 2 becomes 2000 ms. The event gives the wait before the fixture's
  // 0.001 scale is applied, and attempts count from 1.
  EXPECT_EQ(shell_.agent_events()[0], json({{"kind", "reconnecting"}, {"session_id", "s1"}, {"attempt", 1},
                                            {"wait_ms", 2000}, {"reason", "OpenAI is busy (429): slow down"}}));
  EXPECT_EQ(fake_.request_count(), 2u);
}

// An account without credit is retried twelve times in a row, then the run fails; any other
// transient failure in between starts the count again.
TEST_F(AgentRun, ExhaustedAccountIsRetriedTwelveTimesInARow) {
  const auto exhausted = [] {
    return FakeResponse::json_body(402, fake::openai_error_body("no credit", "billing"), {{"Retry-After", "0"}});
  };
  // One first try plus twelve retries makes 13 requests. The thirteenth failure ends the run, so
  // it adds no further reconnecting event.
  for (int i = 0; i < 13; ++i) fake_.push(exhausted());
  start({{"sessionId", "broke"}, {"prompt", "p"}});
  const json end = shell_.wait_for_end("broke");
  const auto k = shell_.kinds("broke");
  EXPECT_EQ(std::count(k.begin(), k.end(), "reconnecting"), 12);
  EXPECT_EQ(end["kind"], "error");
  EXPECT_EQ(events_of("reconnecting")[11]["attempt"], 12);
  EXPECT_EQ(events_of("reconnecting")[11]["wait_ms"], 0);
  // The final error repeats the reason the page was already shown with the last retry.
  EXPECT_EQ(end["message"], events_of("reconnecting")[11]["reason"]);
  EXPECT_EQ(fake_.request_count(), 13u);

  // The 503 arrives after twelve 402 replies in a row and resets their count, so twelve more are
  // tolerated before the answer. Without the reset the next 402 would be the thirteenth and end
  // the run.
  for (int i = 0; i < 12; ++i) fake_.push(exhausted());
  fake_.push(FakeResponse::json_body(503, fake::openai_error_body("busy", "server_error"), {{"Retry-After", "0"}}));
  for (int i = 0; i < 12; ++i) fake_.push(exhausted());
  fake_.push(text_reply("paid"));
  start({{"sessionId", "topped-up"}, {"prompt", "p"}});
  EXPECT_EQ(shell_.wait_for_end("topped-up")["summary"], "paid");
  // The second run makes 12 + 1 + 12 + 1 = 26 requests on top of the 13 of the first.
  EXPECT_EQ(fake_.request_count(), 13u + 26u);
}

// A 401 is final: unlike the 402, 429 and 503 replies above, it gives no reconnecting event and no
// second request.
TEST_F(AgentRun, AFinalProviderErrorEndsTheRun) {
  fake_.push(FakeResponse::json_body(401, fake::openai_error_body("bad key", "invalid_request_error")));
  EXPECT_EQ(run(), json({{"kind", "error"}, {"session_id", "s1"}, {"message", "OpenAI returned 401: bad key"}}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(AgentRun, RunWithoutKeyFailsBeforeAnyModelCall) {
  // Removes the key set by open_app. The key then stored for another provider must not be used in
  // its place.
  state_->set_runtime_key("openai", std::nullopt);
  state_->set_runtime_key("anthropic", "sk-other");
  EXPECT_EQ(run()["message"], "no API key available for provider 'openai' yet. Sign in, or contact support.");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(fake_.request_count(), 0u);
}

// With "workspace" permission and no project the run is a plain chat: no tools are offered, and a
// model that calls one anyway ends the run with an error rather than getting a tool result.
TEST_F(AgentRun, ChatOnlyRunRefusesToolCalls) {
  open_app(std::nullopt);
  fake_.push(tool_reply({{"c1", "read_file", {{"path", "a"}}}}));
  EXPECT_EQ(run()["message"], "the model requested a project tool, but no project is open");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"error"}));
  EXPECT_FALSE(request(0).contains("tools") && !request(0)["tools"].is_null());
}

TEST_F(AgentRun, ProviderAndModelComeFromTheArgumentsOrTheSettings) {
  // With a key stored under this spelling, the last case below can fail only on the provider id,
  // not on a missing key.
  state_->set_runtime_key("OpenAI", "sk-case");
  fake_.push(text_reply("a"));
  fake_.push(text_reply("b"));
  // A blank provider falls back to the settings, while a model name with text in it is trimmed and
  // used.
  start({{"sessionId", "blank"}, {"prompt", "p"}, {"provider", "  "}, {"model", " other-model "}});
  EXPECT_EQ(shell_.wait_for_end("blank")["kind"], "completed");
  start({{"sessionId", "plain"}, {"prompt", "p"}, {"model", ""}});
  EXPECT_EQ(shell_.wait_for_end("plain")["kind"], "completed");
  EXPECT_EQ(request(0)["model"], "other-model");
  EXPECT_EQ(request(1)["model"], "test-model");
  // Provider ids compare byte for byte: another spelling is another provider.
  start({{"sessionId", "case"}, {"prompt", "p"}, {"provider", "OpenAI"}});
  EXPECT_EQ(shell_.wait_for_end("case")["message"], "unknown provider 'OpenAI'");
  // The unknown provider is refused before a request is sent, so the count stays at the two
  // earlier runs.
  EXPECT_EQ(fake_.request_count(), 2u);
}

TEST_F(AgentRun, FocusedEditAndFastModesAskForLowReasoningEffort) {
  set_settings([](core::Settings& s) {
    s.model = "o3-mini";
    s.reasoningEffort = "high";
  });
  // The settings ask for "high". The first two profiles override that with "low", the other two
  // leave it alone.
  const std::pair<const char*, const char*> cases[] = {
      {"fast", "low"}, {"focused_edit", "low"}, {"build", "high"}, {"none", "high"}};
  std::size_t n = 0;
  for (const auto& [profile, effort] : cases) {
    fake_.push(text_reply("ok"));
    const std::string session = std::string("effort-") + profile;
    start({{"sessionId", session}, {"prompt", "p"}, {"profile", profile}});
    EXPECT_EQ(shell_.wait_for_end(session)["kind"], "completed");
    // Each run makes exactly one request, so n moves on in step with the cases.
    EXPECT_EQ(request(n++)["reasoning_effort"], effort) << profile;
  }
}

TEST_F(AgentRun, FullAccessWithoutProjectWorksInTheDefaultProjectsFolder) {
  // Has to come before open_app, which copies settings_ into the new state.
  set_settings([&](core::Settings& s) {
    s.permission = "full";
    s.workspaceDir = (home_ / "projects").string();
  });
  open_app(std::nullopt);
  fake_.push(text_reply("hi"));
  EXPECT_EQ(run()["kind"], "completed");
  // The test never creates this folder, so its presence shows that the run did.
  EXPECT_TRUE(fs::is_directory(home_ / "projects"));
  EXPECT_EQ(request(0)["tools"].size(), 30u);
  EXPECT_NE(request(0)["messages"][0]["content"].get<std::string>().find("ACCESS: Full PC access is enabled."),
            std::string::npos);
}

// Only u0 is dropped. t2 is the result of the call in a1, and a tool message without its call
// would be rejected by a chat-completions service, so the cut falls before a1 and not between the
// two.
TEST_F(AgentRun, CompactsALongHistoryKeepingToolResultsWithTheirCall) {
  const json history = json::array({
      {{"role", "user"}, {"content", "u0"}},
      {{"role", "assistant"}, {"content", "a1"}, {"tool_calls", {{{"id", "k"}, {"type", "function"},
                                                                  {"function", {{"name", "glob"}, {"arguments", "{}"}}}}}}},
      {{"role", "tool"}, {"content", "t2"}, {"tool_call_id", "k"}},
      {{"role", "user"}, {"content", "u3"}},
      {{"role", "assistant"}, {"content", "a4"}},
      {{"role", "user"}, {"content", "u5"}},
      {{"role", "assistant"}, {"content", "a6"}},
      {{"role", "user"}, {"content", "u7"}},
  });
  fake_.push(fake::openai_stream({fake::openai_text("  The summary. "), fake::openai_finish("stop"),
                                  fake::openai_usage(100, 20, 30)}));
  fake_.push(text_reply("ok"));
  EXPECT_EQ(run(json{{"history", history}, {"compact", true}})["summary"], "ok");
  // The compaction request reported usage, yet no context_tokens event appears: its numbers are
  // carried by the compacted event instead.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"notice", "compacted", "assistant_chunk", "completed"}));
  EXPECT_EQ(shell_.agent_events()[0]["text"], "Context nearly full - auto-compacting the conversation...");
  EXPECT_EQ(shell_.agent_events()[1], json({{"kind", "compacted"}, {"session_id", "s1"}, {"dropped", 1},
                                            {"summary", "The summary."}, {"input_tokens", 100}, {"output_tokens", 20}}));

  const json ask = request(0);
  EXPECT_FALSE(ask.contains("tools") && !ask["tools"].is_null());
  // rfind with position 0 tests for a prefix. The transcript to be summarised holds a1 and t2 too,
  // although both also stay in the conversation word for word.
  EXPECT_EQ(ask["messages"][1]["content"].get<std::string>().rfind("Compact this conversation:\n\nUser:\nu0\n\nAssistant:\na1\n\ntool:\nt2\n\n", 0), 0u);

  const json messages = request(1)["messages"];
  ASSERT_EQ(messages.size(), 10u);  // system, summary, a1 + its result and five more, the prompt
  EXPECT_EQ(messages[1]["content"], "[Auto-compacted] The earlier conversation was compacted to free the context "
                                    "window. Summary:\n\nThe summary.");
  EXPECT_EQ(messages[2]["content"], "a1");
  EXPECT_EQ(messages[3]["tool_call_id"], "k");
  EXPECT_EQ(messages[9]["content"], "Do it");
}

TEST_F(AgentRun, FailedCompactionGoesOnWithTheFullHistory) {
  json history = json::array();
  for (int i = 0; i < 7; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "m" + std::to_string(i)}});
  // A summary of nothing but blanks counts as a failed compaction. The run gives a second notice
  // instead of a compacted event and goes on.
  fake_.push(text_reply("   "));
  fake_.push(text_reply("fine"));
  EXPECT_EQ(run(json{{"history", history}, {"compact", true}})["summary"], "fine");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"notice", "notice", "assistant_chunk", "completed"}));
  EXPECT_EQ(shell_.agent_events()[1]["text"], "Auto-compact did not run; continuing with the full conversation.");
  // System text, the seven history messages untouched, and the prompt.
  EXPECT_EQ(request(1)["messages"].size(), 9u);
}

TEST_F(AgentRun, StopDuringCompactionEndsTheRunWithoutItsResult) {
  json history = json::array();
  for (int i = 0; i < 7; ++i) history.push_back({{"role", "user"}, {"content", "m"}});
  FakeResponse silent = fake::openai_stream({}, /*done=*/false);
  silent.stall = true;
  fake_.push(silent);
  start({{"sessionId", "s1"}, {"prompt", "p"}, {"history", history}, {"compact", true}});
  // Once the service has the request, the summary call is known to be under way, so the Stop lands
  // inside the compaction and not before it.
  ASSERT_TRUE(fake_.wait_for_requests(1, 10s));
  state_->cancel_session("s1");
  EXPECT_EQ(shell_.wait_for_end("s1", 5s)["kind"], "cancelled");
  EXPECT_EQ(kinds(), (std::vector<std::string>{"notice", "cancelled"}));
  // The one request was for the summary; the stopped run must not go on to its main turn.
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(AgentRun, ThirdIdenticalFailureTellsTheModelToChangeCourse) {
  const json args = {{"path", "missing.txt"}};
  // The ids differ on purpose: calls count as identical by tool name and arguments.
  fake_.push(tool_reply({{"r1", "read_file", args}, {"r2", "read_file", args}, {"r3", "read_file", args}}));
  fake_.push(text_reply("giving up"));
  EXPECT_EQ(run()["summary"], "giving up");
  // These reads are all announced before the first result, while the run_command and `done` calls
  // above each finish before the next is announced.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"tool_call", "tool_call", "tool_call", "tool_result", "tool_result",
                                               "tool_result", "notice", "assistant_chunk", "completed"}));
  EXPECT_EQ(events_of("notice")[0]["text"], "A step kept failing, so the agent was told to change approach or finish.");
  const json messages = request(1)["messages"];
  // System text, prompt, the assistant message with three calls, three results, and the advice.
  // The advice comes last because the results must directly follow the message that made the
  // calls.
  ASSERT_EQ(messages.size(), 7u);
  EXPECT_EQ(messages[5]["tool_call_id"], "r3");
  EXPECT_EQ(messages[6]["role"], "user");
  EXPECT_TRUE(messages[6]["content"].get<std::string>().starts_with(
      "The same read_file call with the same arguments has now failed 3 times."));
}

TEST_F(AgentRun, TwoTaskSubagentsRunSideBySide) {
  fake_.push(tool_reply({{"t1", "task", {{"description", "First"}, {"prompt", "look at a"}}},
                         {"t2", "task", {{"prompt", "look at b"}}}}));
  // Both subagents must be running before either may answer.
  FakeResponse slow = text_reply("sub done");
  // The delay holds back both answers long enough for the second subagent to start before the
  // first one ends. Which of them reaches the service first is open, so both get the same reply.
  slow.head_delay = 300ms;
  fake_.push(slow);
  fake_.push(slow);
  fake_.push(text_reply("All"));
  EXPECT_EQ(run()["summary"], "All");

  // Text chunks are left out because their place between the subagent events depends on timing;
  // the order of the remaining events is fixed.
  std::vector<std::string> frame;
  for (const auto& k : kinds())
    if (k.starts_with("subagent") || k.starts_with("tool")) frame.push_back(k);
  EXPECT_EQ(frame, (std::vector<std::string>{"tool_call", "tool_call", "subagent_start", "subagent_start",
                                             "subagent_end", "subagent_end", "tool_result", "tool_result"}));
  // Sets are used here and below since the two subagents may report in either order. A chunk of a
  // subagent names the task call that started it, a chunk of the main run has a null parent.
  std::set<std::string> chunk_parents;
  for (const auto& e : events_of("assistant_chunk"))
    chunk_parents.insert(e["parent_id"].is_null() ? "top" : e["parent_id"].get<std::string>());
  EXPECT_EQ(chunk_parents, (std::set<std::string>{"t1", "t2", "top"}));
  std::set<std::string> descriptions;
  for (const auto& e : events_of("subagent_start")) {
    EXPECT_EQ(e["depth"], 1);
    EXPECT_EQ(e["name"], "task");
    descriptions.insert(e["description"]);
  }
  // t2 gave no description and gets the default "Subagent".
  EXPECT_EQ(descriptions, (std::set<std::string>{"First", "Subagent"}));
  for (const auto& e : events_of("subagent_end")) {
    EXPECT_EQ(e["ok"], true);
    EXPECT_EQ(e["summary"], "sub done");
  }
  const json results = events_of("tool_result");
  // Results are reported in the order of the calls.
  EXPECT_EQ(results[0]["id"], "t1");
  EXPECT_EQ(results[0]["summary"], "subagent finished (0 tool call(s))");
  EXPECT_EQ(results[0]["detail"], "sub done");

  // Subagents are offered the parent's tools less `task`.
  for (std::size_t i : {1u, 2u}) {
    const json sub = request(i);
    EXPECT_EQ(sub["tools"].size(), 29u);
    EXPECT_TRUE(sub["messages"][0]["content"].get<std::string>().find("\n\nSUBTASK: ") != std::string::npos);
  }
  // The parent model receives the subagent's outcome as JSON text; the last message is the result
  // for t2.
  EXPECT_EQ(request(3)["messages"].back()["content"], R"({"ok":true,"summary":"sub done","toolCalls":0,"toolsUsed":[]})");
}

TEST_F(AgentRun, PlanModeOffersReadOnlyToolsAndRefusesTheOthers) {
  fake_.push(tool_reply({{"w", "write_file", {{"path", "x.txt"}, {"content", "x"}}}}));
  fake_.push(text_reply("Plan ready"));
  // The capital P still selects plan mode.
  EXPECT_EQ(run(json{{"profile", "Plan"}})["summary"], "Plan ready");
  std::set<std::string> offered;
  // The loop needs this named copy: before C++23, a reference into the temporary returned by
  // request(0) would dangle while the loop runs.
  const json first = request(0);
  for (const auto& tool : first["tools"]) offered.insert(tool["function"]["name"]);
  EXPECT_EQ(offered, (std::set<std::string>{"glob", "grep", "task", "done", "list_dir", "read_file", "git_status",
                                            "browser_read"}));
  EXPECT_NE(request(0)["messages"][0]["content"].get<std::string>().find("PLAN MODE (read-only):"), std::string::npos);
  // Not offering a tool does not stop a model from calling it. The call is refused with an error
  // result, the file is not written, and the run carries on to the next turn.
  const json result = events_of("tool_result")[0];
  EXPECT_EQ(result["summary"], "write_file unavailable");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(request(1)["messages"].back()["content"],
            "ERROR: write_file is not available in this mode; change nothing and continue without it.");
  EXPECT_FALSE(fs::exists(project_ / "x.txt"));
}

TEST_F(AgentRun, SessionKeyEnteredDuringARunIsUsedFromTheNextCall) {
  // Runs when the service receives a request, by which time that request already carries its key.
  // The first call therefore still shows the old key, and the second shows that the key is looked
  // up anew for each call.
  fake_.on_request([this](const testing::RecordedRequest&) { state_->set_runtime_key("openai", "sk-new"); });
  fake_.push(tool_reply({{"c1", "run_command", {{"command", "true"}}}}));
  fake_.push(text_reply("ok"));
  EXPECT_EQ(run()["summary"], "ok");
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-new");
}

TEST_F(AgentRun, StopNamesTheFilesItCouldNotRestore) {
  fs::create_directories(project_ / "d");
  util::write_file_atomic(project_ / "d" / "a.txt", "old");
  fake_.push(tool_reply({{"w", "write_file", {{"path", "d/a.txt"}, {"content", "new"}}}}));
  fake_.push(stalled_reply("thinking"));
  start({{"sessionId", "s1"}, {"prompt", "go"}});
  // A chunk of the second turn proves that write_file has finished, so there is a change to undo.
  // wait_for gives null when the time runs out.
  ASSERT_FALSE(shell_.wait_for([](const json& e) { return e["kind"] == "assistant_chunk"; }, 10s).is_null());
  // The folder is replaced by a file, so the old text cannot be written back.
  fs::remove_all(project_ / "d");
  util::write_file_atomic(project_ / "d", "in the way");
  state_->cancel_session("s1");
  EXPECT_EQ(shell_.wait_for_end("s1", 5s)["kind"], "cancelled");
  const auto k = kinds();
  // Guards the index below: with fewer than two events k.size() - 2 would wrap around.
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[k.size() - 2], "notice");
  const std::string text = events_of("notice").back()["text"];
  EXPECT_TRUE(text.starts_with("Stopping could not restore every file: " + (project_ / "d" / "a.txt").string()))
      << text;
}

// Stop while the model's answer streams, and while a command runs: one "cancelled" soon after,
// and the file the run changed has its old text back.
TEST_F(AgentRun, StopEndsTheRunAndRestoresTheSessionFiles) {
  const fs::path file = project_ / "a.txt";
  for (const bool during_tool : {false, true}) {
    SCOPED_TRACE(during_tool ? "during a tool" : "during a stream");
    const std::string session = during_tool ? "stop-tool" : "stop-stream";
    // Both passes use the same file, so each puts the old text back first.
    util::write_file_atomic(file, "old");
    std::vector<std::tuple<std::string, std::string, json>> calls = {
        {"w", "write_file", {{"path", "a.txt"}, {"content", "new"}}}};
    if (during_tool) calls.push_back({"r", "run_command", {{"command", "sleep 30"}}});
    fake_.push(tool_reply(calls));
    // The tool pass needs no second reply, since the run is stopped while the command still
    // sleeps.
    if (!during_tool) fake_.push(stalled_reply("partial"));
    start({{"sessionId", session}, {"prompt", "change it"}});

    const auto started = during_tool ? shell_.wait_for([](const json& e) { return e["id"] == "r"; }, 10s)
                                     : shell_.wait_for([](const json& e) { return e["kind"] == "assistant_chunk"; }, 10s);
    ASSERT_FALSE(started.is_null());
    if (during_tool) {  // the command has started
      // The tool_call event comes before the process exists, so the test also waits for the
      // process itself; otherwise the Stop might arrive before there is a command to end.
      ASSERT_TRUE(testing::wait_until([] { return testing::descendants_running({"sleep", "30"}) > 0; }, 10s, 5ms));
    }
    // Shows that the write really took place. Without this the "old" found after the Stop would
    // prove nothing.
    ASSERT_EQ(util::read_file(file), "new");
    const auto stop = std::chrono::steady_clock::now();
    state_->cancel_session(session);
    const json end = shell_.wait_for_end(session, 5s);
    const auto took = std::chrono::steady_clock::now() - stop;
    EXPECT_EQ(end, json({{"kind", "cancelled"}, {"session_id", session}, {"iteration", 0}}));
    // Stop does not wait for the stalled reply or the 30 s command (a loaded machine may take a while to answer).
    EXPECT_LT(took, 2s);
    EXPECT_EQ(util::read_file(file), "old");
    const auto k = shell_.kinds(session);
    EXPECT_EQ(std::count(k.begin(), k.end(), "cancelled"), 1);
    if (during_tool) {
      // That includes write_file, which had already changed the file when the Stop came.
      EXPECT_EQ(std::count(k.begin(), k.end(), "tool_result"), 0);  // the stopped batch reports nothing
    }
  }
}

// A glob pattern that a backtracking matcher needed minutes for over these names: the call
// answers and a Stop right after it ends the run at once.
TEST_F(AgentRun, StopRightAfterAPathologicalGlobEndsTheRunAtOnce) {
  // The names are long runs of "a" and contain no "b", so the pattern fails on each one only after
  // many possible ways to place its stars.
  for (int i = 0; i < 20; ++i) util::write_file_atomic(project_ / (std::string(60, 'a') + std::to_string(i)), "");
  fake_.push(tool_reply({{"g", "glob", {{"pattern", "*a*a*a*a*a*a*a*a*b"}}}}));
  fake_.push(stalled_reply("looking"));
  start({{"sessionId", "glob"}, {"prompt", "find it"}});
  // The first event with this id is the tool_call, so the Stop may come while the glob is still at
  // work as well as just after it.
  ASSERT_FALSE(shell_.wait_for([](const json& e) { return e["id"] == "g"; }, 10s).is_null());
  const auto stop = std::chrono::steady_clock::now();
  state_->cancel_session("glob");
  EXPECT_EQ(shell_.wait_for_end("glob", 5s)["kind"], "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 1s);
}

TEST_F(AgentRun, StopRightAfterTheAnswerIsNotLost) {
  fake_.push(stalled_reply("x"));
  start({{"sessionId", "early"}, {"prompt", "hi"}});
  // Nothing is awaited between start and Stop, so the cancel flag has to be registered before the
  // command answers; otherwise this Stop would find no run and the stalled reply would keep it
  // open.
  state_->cancel_session("early");
  EXPECT_EQ(shell_.wait_for_end("early", 5s)["kind"], "cancelled");
  EXPECT_TRUE(released("early"));
}

TEST_F(AgentRun, LaterRunsOfTheSameChatCanStillBeStopped) {
  for (int i = 0; i < 4; ++i) fake_.push(stalled_reply("x"));
  // Two runs of one chat at once share the flag: one Stop ends both.
  start({{"sessionId", "same"}, {"prompt", "one"}});
  start({{"sessionId", "same"}, {"prompt", "two"}});
  // Both runs must have reached the service, or the Stop could come before the second one had
  // begun.
  ASSERT_TRUE(fake_.wait_for_requests(2, 10s));
  // Counts end events rather than waiting for one, because several runs report under the same
  // session id.
  auto count_cancelled = [&] {
    const auto k = shell_.kinds("same");
    return std::count(k.begin(), k.end(), "cancelled");
  };
  auto wait_until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  state_->cancel_session("same");
  EXPECT_TRUE(wait_until([&] { return count_cancelled() == 2; }));
  EXPECT_TRUE(released("same"));

  // The next run gets a fresh flag and a Stop still reaches it.
  start({{"sessionId", "same"}, {"prompt", "three"}});
  // The service counts requests over the whole test, so 3 means that the third run has made its
  // call.
  ASSERT_TRUE(fake_.wait_for_requests(3, 10s));
  state_->cancel_session("same");
  EXPECT_TRUE(wait_until([&] { return count_cancelled() == 3; }));
}

}  // namespace
}  // namespace tessa::agent
