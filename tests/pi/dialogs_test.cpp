// The dialog bridge: the request the page receives, the reply the engine receives, the answer's
// decoding, and the waits (answer, cancel, deadlines, replaced entries).
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/args.h"
#include "app/dispatcher.h"
#include "pi/commands.h"
#include "pi/dialogs.h"
#include "platform/headless_shell.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

using namespace std::chrono_literals;

// Absent fields are sent as null, so the page finds the same keys each time. Options that are not
// strings are dropped: `["a",2,null,"b"]` becomes `["a","b"]`.
TEST(DialogRequest, PayloadHasAllEightKeysInOrder) {
  const auto r = parse_engine_ui_request(json::parse(
      R"({"type":"extension_ui_request","id":"q1","method":"select","title":"T","options":["a",2,null,"b"],"timeout":5000,"extra":1})"));
  EXPECT_EQ(ui_request_payload(r).dump(),
            R"({"id":"q1","method":"select","title":"T","message":null,"options":["a","b"],"placeholder":null,"prefill":null,"timeoutMs":5000})");
  // A timeout counts if it is a whole number written as an integer and not negative. Zero is kept
  // as a real timeout, while 1e3 is dropped because the JSON parser reads it as a floating-point
  // number.
  const std::pair<const char*, std::optional<std::uint64_t>> timeouts[] = {
      {R"({"timeout":0})", 0},     {R"({"timeout":1.5})", std::nullopt}, {R"({"timeout":"10"})", std::nullopt},
      {R"({"timeout":-1})", std::nullopt}, {R"({"timeout":1e3})", std::nullopt}, {R"({})", std::nullopt}};
  for (const auto& [text, want] : timeouts) EXPECT_EQ(parse_engine_ui_request(json::parse(text)).timeout_ms, want) << text;
  // Options of the wrong type count as absent, but an empty array stays an empty list, so the two
  // remain distinct.
  EXPECT_FALSE(parse_engine_ui_request(json::parse(R"({"options":"a"})")).options.has_value());
  EXPECT_EQ(parse_engine_ui_request(json::parse(R"({"options":[]})")).options, std::vector<std::string>{});
  // A request that is not an object still parses, with an empty id and method, instead of
  // throwing.
  const auto empty = parse_engine_ui_request(json::parse("[1]"));
  EXPECT_EQ(empty.id, "");
  EXPECT_EQ(empty.method, "");
}

// Cancelled comes first, then confirmed, then value, and an answer with none of them is a cancel.
// Presence decides, not truth: `{"confirmed":false,"value":"x"}` sends confirmed false and drops
// the value, and an empty string is still an answer. The array form holds value, confirmed and
// cancelled in that order and may stop early, as `[null,true]` does.
TEST(DialogReply, OneAnswerKeyCancelledWins) {
  struct Case {
    const char* answer;
    const char* reply;
  };
  const Case cases[] = {
      {R"({})", R"({"cancelled":true,"id":"q","type":"extension_ui_response"})"},
      {R"({"cancelled":false})", R"({"cancelled":true,"id":"q","type":"extension_ui_response"})"},
      {R"({"cancelled":true,"value":"x"})", R"({"cancelled":true,"id":"q","type":"extension_ui_response"})"},
      {R"({"confirmed":false,"value":"x"})", R"({"confirmed":false,"id":"q","type":"extension_ui_response"})"},
      {R"({"value":""})", R"({"id":"q","type":"extension_ui_response","value":""})"},
      {R"(["v",null,null])", R"({"id":"q","type":"extension_ui_response","value":"v"})"},
      {R"([null,true])", R"({"confirmed":true,"id":"q","type":"extension_ui_response"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_dialog_reply("q", ui_dialog_answer_from_json(json::parse(c.answer))).dump(), c.reply) << c.answer;
}

// Each row spoils the arguments in one way, and the message must name the argument, the command
// and the cause.
TEST(DialogCommand, RefusesIllFormedArgumentsWithTheCommandLayersWording) {
  platform::HeadlessShell shell;
  app::Dispatcher dispatcher{std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell};
  register_pi_commands(dispatcher);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"answer":{}})", "invalid args `id` for command `pi_ui_response`: command pi_ui_response missing required key id"},
      {R"({"id":"q"})", "invalid args `answer` for command `pi_ui_response`: command pi_ui_response missing required key answer"},
      {R"({"id":3,"answer":{}})", "invalid args `id` for command `pi_ui_response`: invalid type: integer `3`, expected a string"},
      {R"({"id":"q","answer":"yes"})", "invalid args `answer` for command `pi_ui_response`: invalid type: string \"yes\", expected struct UiDialogAnswer"},
      {R"({"id":"q","answer":{"value":1}})", "invalid args `answer` for command `pi_ui_response`: invalid type: integer `1`, expected a string"},
      {R"({"id":"q","answer":{"confirmed":"y"}})", "invalid args `answer` for command `pi_ui_response`: invalid type: string \"y\", expected a boolean"},
      {R"({"id":"q","answer":[1,2,3,4]})", "invalid args `answer` for command `pi_ui_response`: invalid length 4, expected fewer elements in array"},
  };
  for (const auto& [args, message] : cases) {
    auto [ok, answer] = dispatcher.call("pi_ui_response", json::parse(args));
    EXPECT_FALSE(ok) << args;
    EXPECT_EQ(answer, message) << args;
  }
  // An id that no dialog waits for is no error: the command succeeds with null, so a page that
  // answers too late sees no failure.
  auto [ok, answer] = dispatcher.call("pi_ui_response", json::parse(R"({"id":"nobody","answer":{"value":"x"}})"));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(answer.is_null());
}

// A page that answers each question through the command, or leaves it.
class AnsweringShell : public platform::HeadlessShell {
 public:
  // Runs inside emit on the emitting thread, so a handler that wants to answer after a pause
  // starts a thread of its own.
  std::function<void(const ordered_json&)> on_question;
  void emit(std::string_view event, const ordered_json& payload) override {
    if (event == "pi-ui-request" && on_question) on_question(payload);
  }
};

// Carries the replies meant for the engine: the dialog code writes to fds[1], and the test reads
// them back from fds[0].
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    // A negative write end counts as closed already, so a test that closes it early can set it to
    // -1 and avoid a second close.
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Reads one byte at a time so that nothing after the newline is taken from a later reply on the
  // same pipe. It blocks while the write end is open and no line has come, so call it once the
  // reply has been written.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
};

EngineUiRequest question(const std::string& id, std::optional<std::uint64_t> timeout = std::nullopt) {
  EngineUiRequest r;
  r.id = id;
  r.method = "confirm";
  r.timeout_ms = timeout;
  return r;
}

// The answer comes from another thread 150 ms after the question, while engine_dialog_request is
// waiting on this one.
TEST(DialogWait, AnAnswerFromThePageReachesTheEngine) {
  AnsweringShell shell;
  std::thread answerer;
  shell.on_question = [&](const ordered_json& payload) {
    // The id is copied into the closure because `payload` is a reference that may be gone when the
    // thread wakes.
    answerer = std::thread([id = payload["id"].get<std::string>()] {
      std::this_thread::sleep_for(150ms);
      deliver_ui_answer(id, UiDialogAnswer{std::nullopt, true, false});
    });
  };
  Pipe pipe;
  engine_dialog_request(question("a1"), pipe.fds[1], &shell, nullptr, std::nullopt);
  // Destroying a joinable thread would end the process. If the question had never been asked there
  // would be no thread, and join would throw.
  answerer.join();
  EXPECT_EQ(pipe.read_line(), R"({"confirmed":true,"id":"a1","type":"extension_ui_response"})");
  EXPECT_EQ(pending_dialog_count(), 0u);
}

// One pipe serves the ways out in turn, and each reply is read before the next dialog starts, so a
// reply belongs to the step just run.
TEST(DialogWait, EndsCancelledOnEveryOtherWayOut) {
  Pipe pipe;
  const std::string cancelled_reply = R"({"cancelled":true,"id":"w","type":"extension_ui_response"})";
  // No window: nothing is asked.
  engine_dialog_request(question("w"), pipe.fds[1], nullptr, nullptr, std::nullopt);
  EXPECT_EQ(pipe.read_line(), cancelled_reply);

  AnsweringShell shell;
  int asked = 0;
  shell.on_question = [&](const ordered_json&) { ++asked; };
  // The cancel flag already set: still announced, answered at once.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  engine_dialog_request(question("w"), pipe.fds[1], &shell, flag, std::nullopt);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pipe.read_line(), cancelled_reply);

  // The request's own timeout plus the page's grace of 750 ms.
  auto start = std::chrono::steady_clock::now();
  // A timeout of 0 still gets the full grace, so the wait is about 750 ms. The lower bound leaves
  // 10 ms for clock differences and the upper one leaves room for a slow machine.
  engine_dialog_request(question("w", 0), pipe.fds[1], &shell, nullptr, std::nullopt);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 740ms);
  EXPECT_LT(waited, 1500ms);
  EXPECT_EQ(pipe.read_line(), cancelled_reply);

  // A question without a timeout still ends at the run's deadline.
  start = std::chrono::steady_clock::now();
  // The grace is not added to the deadline: 300 ms plus 750 ms would be 1050 ms and miss the limit
  // below.
  engine_dialog_request(question("w"), pipe.fds[1], &shell, nullptr, start + 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(pipe.read_line(), cancelled_reply);

  // Stop while waiting: noticed within a step; a late answer is dropped.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto stopper = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    *stop = true;
  });
  engine_dialog_request(question("w"), pipe.fds[1], &shell, stop, std::nullopt);
  EXPECT_EQ(pipe.read_line(), cancelled_reply);
  deliver_ui_answer("w", UiDialogAnswer{"late", std::nullopt, false});
  EXPECT_EQ(pending_dialog_count(), 0u);
}

// Both dialogs use the id `same`, so each has its own pipe to tell the replies apart.
TEST(DialogWait, ASecondDialogUnderTheSameIdEndsTheFirst) {
  AnsweringShell shell;
  Pipe first_pipe, second_pipe;
  std::promise<void> first_asked;
  int asked = 0;
  // The second dialog starts after the promise is set, so the two increments cannot overlap. The
  // test for 1 is needed because setting a promise twice throws.
  shell.on_question = [&](const ordered_json&) {
    if (++asked == 1) first_asked.set_value();
  };
  auto first = std::async(std::launch::async, [&] {
    engine_dialog_request(question("same"), first_pipe.fds[1], &shell, nullptr, std::nullopt);
  });
  // Without this wait the second dialog could be the earlier one, and the wrong one would be
  // replaced.
  first_asked.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  auto second = std::async(std::launch::async, [&] {
    engine_dialog_request(question("same"), second_pipe.fds[1], &shell, nullptr, std::nullopt);
  });
  first.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(first_pipe.read_line(), R"({"cancelled":true,"id":"same","type":"extension_ui_response"})");
  // The first one took only its own entry out: the second is still waiting and gets the user's answer.
  EXPECT_EQ(pending_dialog_count(), 1u);
  // The first dialog ended because the second took over its id, so the second is registered by now
  // and this answer reaches it.
  deliver_ui_answer("same", UiDialogAnswer{std::nullopt, true, false});
  second.get();
  EXPECT_EQ(second_pipe.read_line(), R"({"confirmed":true,"id":"same","type":"extension_ui_response"})");
  EXPECT_EQ(pending_dialog_count(), 0u);
}

// With no shell the cancelled reply is written at once, and with the read end closed that write
// has no reader. Such a write also raises SIGPIPE, whose default action ends the process, so the
// error can be seen only where that signal does not kill.
TEST(DialogWait, AWriteToAGoneEngineFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  try {
    engine_dialog_request(question("g"), fds[1], nullptr, nullptr, std::nullopt);
    ADD_FAILURE() << "wrote to a closed pipe";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "writing to the engine");
  }
  ::close(fds[1]);
}

}  // namespace
}  // namespace tessa::pi
