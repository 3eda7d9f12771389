// The engine's RPC events as the run reads them: console lines, the final text, the failure and
// refusal marks, and which questions go to the user.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pi/rpc_events.h"

namespace tessa::pi {
namespace {

// Feeds engine events, written as JSON text, through handle_engine_event and keeps what comes out:
// the state, the console lines and the methods that reached the dialog callback. The state carries
// over from one feed to the next, so the order of feeds matters and a check that needs a fresh
// start makes a new Transcript.
struct Transcript {
  EngineRpcState state;
  std::vector<std::string> console;  // "stream|line"
  std::vector<std::string> asked;    // methods handed to the dialog
  EventOutcome feed(const char* event_text) {
    const tools::ConsoleLineSink sink = [this](const std::string& s, const std::string& l) {
      console.push_back(s + "|" + l);
    };
    // json::parse throws on malformed text, so a typo in a test's event fails the test instead of
    // passing as an ignored event.
    return handle_engine_event(state, json::parse(event_text), sink,
                               [this](const json& e) { asked.push_back(e["method"].get<std::string>()); });
  }
};

TEST(RpcEvents, StreamedTextBecomesLinesAndTextEndContentWins) {
  Transcript t;
  // "one  " loses its trailing blanks and the empty line is dropped, but "  two" keeps its indent.
  // It has no line feed yet, so it waits for the next delta.
  t.feed(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"one  \n\n  two"}})");
  // The \r\n completes "  two" without leaving a carriage return on it; "three" is still open
  // until message_end flushes it.
  t.feed(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"\r\nthree"}})");
  t.feed(R"({"type":"message_end"})");
  t.feed(R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"ignored"}})");
  // The content of text_end replaces the delta gathered before it, so "ignored" never reaches the
  // console.
  t.feed(R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"shown"}})");
  t.feed(R"({"type":"message_end"})");
  EXPECT_EQ(t.console, (std::vector<std::string>{"stdout|one", "stdout|  two", "stdout|three", "stdout|shown"}));
  // No agent_end came, so the final text is built from the streamed lines, joined by line feeds.
  EXPECT_EQ(engine_final_text(t.state), "one\n  two\nthree\nshown");
}

TEST(RpcEvents, ToolNoticeAndExtensionErrorLines) {
  // The two sides of the length limit: 96 characters are shown whole, while 97 are cut to 96 plus
  // an ellipsis.
  const std::string d96(96, 'd'), d97(97, 'd');
  // A path is shown in place of a command, and a blank path does not fall back to the command. A
  // command shows only its first line. An error that is not a string gives the fixed text even
  // when a message is present.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"tool_execution_start","toolName":"bash","args":{"command":"ls -la\nrm x"}})", "→ bash ls -la"},
      {R"({"type":"tool_execution_start","toolName":"edit","args":{"command":"c","path":"src/a.ts"}})", "→ edit src/a.ts"},
      {R"({"type":"tool_execution_start","toolName":"read","args":{"path":")" + d96 + R"("}})", "→ read " + d96},
      {R"({"type":"tool_execution_start","toolName":"read","args":{"path":")" + d97 + R"("}})", "→ read " + d96 + "…"},
      {R"({"type":"tool_execution_start","toolName":"ls","args":{"path":"   ","command":"x"}})", "→ ls"},
      {R"({"type":"tool_execution_start","toolName":"ls"})", "→ ls"},
      {R"({"type":"extension_error","error":{"x":1},"message":"m"})", "extension error: an extension failed"},
      {R"({"type":"extension_error","message":"m"})", "extension error: m"},
      {R"({"type":"extension_error","error":"boom"})", "extension error: boom"},
      {R"({"type":"extension_ui_request","id":"n","method":"notify","message":" saved "})", "·  saved "},
  };
  for (const auto& [event, line] : cases) {
    Transcript t;
    t.feed(event.c_str());
    EXPECT_EQ(t.console, std::vector<std::string>{"stdout|" + line}) << event;
  }
  Transcript quiet;
  // Events that must leave no trace: a tool start without a name, a blank notice, a method that is
  // neither shown nor asked, an unknown type and no type at all.
  for (const char* e : {R"({"type":"tool_execution_start","args":{}})", R"({"type":"extension_ui_request","method":"notify","message":"  "})",
                        R"({"type":"extension_ui_request","method":"setStatus"})", R"({"type":"turn_start"})", R"({"no":"type"})"})
    EXPECT_EQ(quiet.feed(e), EventOutcome::Continue) << e;
  EXPECT_TRUE(quiet.console.empty());
  EXPECT_TRUE(quiet.asked.empty());
}

TEST(RpcEvents, FinalTextFromTheLastCountingAgentEnd) {
  Transcript t;
  t.feed(R"({"type":"agent_end","messages":[{"role":"assistant","content":"first"}]})");
  // An agent_end that will be retried does not count, so "first" stays.
  t.feed(R"({"type":"agent_end","willRetry":true,"messages":[{"role":"assistant","content":"retrying"}]})");
  EXPECT_EQ(t.state.final_text, "first");
  // A blank answer does not overwrite an earlier one either.
  t.feed(R"({"type":"agent_end","messages":[{"role":"assistant","content":"  "}]})");
  EXPECT_EQ(t.state.final_text, "first");
  // One agent_end replaces the text as a whole. The user message and the image are skipped, text
  // parts within a message join with one line feed, and messages join with a blank line: "A", then
  // "x\ny".
  t.feed(R"({"type":"agent_end","messages":[{"role":"user","content":"u"},{"role":"assistant","content":"A"},)"
         R"({"role":"assistant","content":[{"type":"text","text":"x"},{"type":"image","data":""},{"type":"text","text":"y"}]}]})");
  EXPECT_EQ(t.state.final_text, "A\n\nx\ny");
  EXPECT_FALSE(t.state.failure);
  EXPECT_EQ(t.feed(R"({"type":"agent_settled","aborted":false})"), EventOutcome::Settled);
  EXPECT_TRUE(t.state.settled);
  EXPECT_FALSE(t.state.failure);
}

TEST(RpcEvents, ARunThatStoppedOnAnErrorOrAbortIsAFailure) {
  Transcript t;
  t.feed(R"({"type":"agent_end","messages":[{"role":"assistant","content":[],"stopReason":"error","errorMessage":"Connection error."}]})");
  EXPECT_EQ(t.state.failure, "Connection error.");
  // A later successful run clears it.
  t.feed(R"({"type":"agent_end","messages":[{"role":"assistant","content":"ok","stopReason":"stop"}]})");
  EXPECT_FALSE(t.state.failure);
  // Without an errorMessage the stop reason itself becomes the failure text.
  t.feed(R"({"type":"agent_end","messages":[{"role":"assistant","content":"","stopReason":"aborted"}]})");
  EXPECT_EQ(t.state.failure, "aborted");
  Transcript settled;
  // An aborted settle marks the failure by itself, with no agent_end before it.
  settled.feed(R"({"type":"agent_settled","aborted":true})");
  EXPECT_EQ(settled.state.failure, "aborted");
}

TEST(RpcEvents, PromptResponseRefusalAndHandledPrompt) {
  Transcript t;
  EXPECT_EQ(t.feed(R"({"id":"req-prompt","type":"response","command":"prompt","success":true,"data":{"disposition":"started"}})"),
            EventOutcome::Continue);
  // Only the response with the prompt's id can refuse the run; a failed response to another id is
  // passed over.
  EXPECT_EQ(t.feed(R"({"id":"other","type":"response","success":false,"error":"x"})"), EventOutcome::Continue);
  EXPECT_EQ(t.feed(R"({"id":"req-prompt","type":"response","command":"prompt","success":false,"error":"No API key found"})"),
            EventOutcome::Refused);
  EXPECT_EQ(t.state.refused, "No API key found");
  Transcript handled;
  // A prompt reported as handled settles the run at once, without waiting for agent_settled.
  EXPECT_EQ(handled.feed(R"({"id":"req-prompt","type":"response","success":true,"data":{"disposition":"handled"}})"),
            EventOutcome::Settled);
}

TEST(RpcEvents, OnlyTheFourDialogMethodsAreAsked) {
  Transcript t;
  // Names are matched by exact case, so "Confirm" is not asked.
  for (const char* m : {"input", "confirm", "select", "editor", "notify", "setWidget", "Confirm"})
    t.feed((std::string(R"({"type":"extension_ui_request","id":"i","method":")") + m + R"("})").c_str());
  // A method that is not a string must be dropped before the callback, whose get<std::string>()
  // would throw on it.
  t.feed(R"({"type":"extension_ui_request","id":"i","method":7})");
  EXPECT_EQ(t.asked, (std::vector<std::string>{"input", "confirm", "select", "editor"}));
}

// What the output reader sends for the engine's whole output.
std::vector<json> read_output(const std::string& output) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The whole output is written before anything reads it, so it must fit in the pipe's buffer or
  // this write would block forever.
  EXPECT_EQ(::write(fds[1], output.data(), output.size()), static_cast<ssize_t>(output.size()));
  ::close(fds[1]);
  auto channel = std::make_shared<EventChannel>();
  // The reader runs to its end on this thread, so all it sent is already in the channel and the
  // receive loop needs no waiting time.
  engine_stdout_reader(fds[0], channel);
  std::vector<json> sent;
  json value;
  while (channel->receive(std::chrono::milliseconds(0), value) == EventChannel::Got::Value) sent.push_back(value);
  return sent;
}

TEST(RpcEvents, OutputLinesBecomeEventsUpToTheLastOne) {
  const json a = {{"type", "a"}}, b = {{"type", "b"}};
  // The banner and the blank lines are skipped without ending the reader, whereas the \xff line
  // ends it, so b after it is never sent.
  const std::pair<std::string, std::vector<json>> cases[] = {
      {"banner\n{\"type\":\"a\"}\r\n\n  \n{\"type\":\"b\"}\n", {a, b}},
      {"{\"type\":\"a\"}\n{\"type\":\"b\"}", {a, b}},  // the last line without a line feed
      {"{\"type\":\"a\"}\r", {a}},
      {"{\"type\":\"a\"}\n\xff\n{\"type\":\"b\"}\n", {a}},  // a line that is not UTF-8 ends the reader
      {"", {}},
  };
  // PrintToString escapes control and non-text bytes, which keeps the failing case readable.
  for (const auto& [output, events] : cases) EXPECT_EQ(read_output(output), events) << ::testing::PrintToString(output);
}

}  // namespace
}  // namespace tessa::pi
