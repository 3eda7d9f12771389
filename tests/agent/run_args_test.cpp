/*
 * Exercises how the arguments of an agent run are decoded from JSON, in object and in array form,
 * and how the profile word is turned into a mode. The last test goes through the dispatcher
 * instead, with the command registered on it, and compares the full error texts. It also looks at
 * the two traces a started run would leave, a cancel flag in the shared state and events in the
 * recording shell.
 */
#include <gtest/gtest.h>

#include "agent/commands.h"
#include "agent/run_args.h"
#include "app/dispatcher.h"
#include "fixtures/recording_shell.h"

namespace tessa::agent {
namespace {

// Only the session id and the prompt are required. An empty prompt is accepted and unknown keys
// are ignored.
TEST(RunArgs, MinimalArgsTakeTheDefaults) {
  auto a = run_agent_args_from_json(json{{"sessionId", "s1"}, {"prompt", ""}, {"extra", 1}});
  EXPECT_EQ(a.sessionId, "s1");
  EXPECT_EQ(a.prompt, "");
  EXPECT_TRUE(a.history.empty());
  EXPECT_TRUE(a.attachments.empty());
  EXPECT_FALSE(a.profile || a.provider || a.model);
  EXPECT_FALSE(a.compact);
  EXPECT_EQ(mode_from_profile(a.profile), AgentMode::none);
}

// Null means absent only for profile, provider and model; for compact, history and attachments a
// wrong type is an error. A history message without content gets an empty one, and its tool_calls
// are kept as raw JSON whatever their shape.
TEST(RunArgs, NullOptionalsActAsAbsentAndTextsStayUntrimmed) {
  auto a = run_agent_args_from_json(
      json{{"sessionId", " s "}, {"prompt", "  hi\n"}, {"profile", nullptr}, {"provider", nullptr}, {"model", nullptr},
           {"history", json::array({{{"role", "assistant"}, {"tool_calls", "odd"}}})}, {"compact", true}});
  EXPECT_EQ(a.sessionId, " s ");
  EXPECT_EQ(a.prompt, "  hi\n");
  EXPECT_FALSE(a.profile || a.provider || a.model);
  ASSERT_EQ(a.history.size(), 1u);
  EXPECT_EQ(a.history[0].content, "");
  EXPECT_EQ(*a.history[0].tool_calls, json("odd"));
  EXPECT_TRUE(a.compact);
}

// Values are taken by position, with profile fourth and model seventh, so reordering the fields
// would change the meaning of this form.
TEST(RunArgs, ArrayFormInFieldOrder) {
  auto a = run_agent_args_from_json(json::array({"s", "p", json::array(), "FAST", json::array(), "x", "m", true}));
  EXPECT_EQ(a.sessionId, "s");
  EXPECT_EQ(*a.model, "m");
  EXPECT_EQ(mode_from_profile(a.profile), AgentMode::fast);
  EXPECT_THROW(run_agent_args_from_json(json::array({"s"})), core::DecodeError);
}

// The word is trimmed and compared without regard to case, but must match as a whole: "Fast mode"
// and "focused-edit" fall back to none without an error.
TEST(RunArgs, ProfileWordsChooseTheMode) {
  const std::pair<const char*, AgentMode> cases[] = {
      {"FAST", AgentMode::fast},         {"fast", AgentMode::fast},         {"\tfast\n", AgentMode::fast},
      {"Fast mode", AgentMode::none},    {"planning", AgentMode::none},     {"focused-edit", AgentMode::none},
      {"focused_edit", AgentMode::focused_edit}, {"Plan", AgentMode::plan}, {" ask ", AgentMode::ask},
      {"BUILD", AgentMode::build},       {"none", AgentMode::none},         {"", AgentMode::none},
  };
  for (const auto& [word, mode] : cases) EXPECT_EQ(mode_from_profile(std::string(word)), mode) << word;
}

// The command's answers for arguments that do not decode; none of them may start a run.
TEST(RunAgentCmd, BadArgumentsAnswerTheReaderTextAndStartNoRun) {
  auto state = std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt);
  testing::RecordingShell shell;
  {
    app::Dispatcher dispatcher(state, shell);
    register_agent_commands(dispatcher);
    const std::string prefix = "invalid args `args` for command `run_agent_cmd`: ";
    // In these brace lists {1} is the JSON array [1], so the error is about its element. A missing
    // `args` key is reported in its own wording, where the command name comes twice. A history
    // message may leave content out, but null is refused.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "invalid args `args` for command `run_agent_cmd`: command run_agent_cmd missing required key args"},
        {{{"args", {{"prompt", "hi"}}}}, prefix + "missing field `sessionId`"},
        {{{"args", {{"sessionId", "s"}}}}, prefix + "missing field `prompt`"},
        {{{"args", {{"sessionId", 7}, {"prompt", "hi"}}}}, prefix + "invalid type: integer `7`, expected a string"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"compact", nullptr}}}},
         prefix + "invalid type: null, expected a boolean"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"history", nullptr}}}},
         prefix + "invalid type: null, expected a sequence"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"attachments", "x"}}}},
         prefix + "invalid type: string \"x\", expected a sequence"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"profile", 3}}}},
         prefix + "invalid type: integer `3`, expected a string"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"history", {1}}}}},
         prefix + "invalid type: integer `1`, expected struct ChatMessage"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"history", {{{"content", "x"}}}}}}},
         prefix + "missing field `role`"},
        {{{"args", {{"sessionId", "s"}, {"prompt", "hi"}, {"history", {{{"role", "user"}, {"content", nullptr}}}}}}},
         prefix + "invalid type: null, expected a string"},
        {{{"args", "text"}}, prefix + "invalid type: string \"text\", expected struct RunAgentArgs"},
        {{{"args", json::array({"s", "p"})}}, prefix + "invalid length 2, expected struct RunAgentArgs with 8 elements"},
    };
    for (const auto& [body, expected] : cases) {
      auto [ok, answer] = dispatcher.call("run_agent_cmd", body);
      EXPECT_FALSE(ok) << body.dump();
      EXPECT_EQ(answer, ordered_json(expected)) << body.dump();
    }
    // A session id names the session's checkpoint file, so one that breaks the thread-id rule is refused.
    for (const char* id : {"", "../settings", "a b", "s/1", "s.json"}) {
      auto [ok, answer] = dispatcher.call("run_agent_cmd", {{"args", {{"sessionId", id}, {"prompt", "hi"}}}});
      EXPECT_FALSE(ok) << id;
      // These ids decode well as strings, so the refusal comes after decoding and has no "invalid
      // args" prefix.
      EXPECT_EQ(answer, ordered_json("invalid session id")) << id;
      EXPECT_EQ(state->find_cancel_flag(id), nullptr) << id;
    }
    // Most of the cases above use "s" as their session id, so a flag under it would mean that one
    // of them had started a run.
    EXPECT_EQ(state->find_cancel_flag("s"), nullptr);
  }
  // Read after the inner scope has destroyed the dispatcher, so events sent during its shutdown
  // would be seen as well.
  EXPECT_TRUE(shell.agent_events().empty());
}

}  // namespace
}  // namespace tessa::agent
