// The settings commands: save_settings applies, normalises and writes the record; get_settings answers it.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "fixtures/settings_folder.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::app {
namespace {

using config::load_settings;
using config::normalize_settings;
using config::render_settings;
using core::Settings;
using core::settings_defaults;
using core::settings_to_json;
using testing::fail_writes;
using testing::ScopedEnv;

struct SaveSettingsTest : testing::SettingsFolder {
  platform::HeadlessShell shell;
  // Starts from normalised defaults built in memory, not from load_settings, so a test can tell
  // that a settings file exists only because a save wrote it. The dispatcher below takes both
  // state and shell and must stay declared after them.
  std::shared_ptr<AppState> state = std::make_shared<AppState>(normalize_settings(settings_defaults()), std::nullopt);
  Dispatcher dispatcher{state, shell};
  SaveSettingsTest() { register_app_commands(dispatcher); }
  // The pair is the success flag and either the saved record as JSON or the error text.
  std::pair<bool, ordered_json> save(json args) { return dispatcher.call("save_settings", std::move(args)); }
};

TEST_F(SaveSettingsTest, ArgumentsAreAppliedAndNormalised) {
  Settings stored = state->settings();
  stored.baseUrl = "http://old";
  stored.theme = "dark";
  stored.reasoningEffort = "high";
  // Seeds values that the first save does not send (theme, reasoningEffort) or sends blank
  // (baseUrl), to tell "missing keeps" from "blank clears".
  state->set_settings(stored);

  // The provider has to be trimmed before it is compared: were " zevuvozered " taken as unknown,
  // the model would fall back to the default instead of becoming "m1". The step limit 0 is raised
  // to 1.
  auto [ok, answer] = save({{"provider", " zevuvozered "}, {"model", " m1 "}, {"maxIterations", 0},
                            {"baseUrl", "   "}, {"permission", "PROJECT"}, {"agentMode", " Ask"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["provider"], "zevuvozered");
  EXPECT_EQ(answer["model"], "m1");
  EXPECT_EQ(answer["baseUrl"], nullptr) << "blank base URL drops the stored one";
  EXPECT_EQ(answer["maxIterations"], 1);
  EXPECT_EQ(answer["theme"], "dark") << "a missing theme is kept";
  EXPECT_EQ(answer["permission"], "workspace");
  EXPECT_EQ(answer["agentMode"], "ask");
  EXPECT_EQ(answer["reasoningEffort"], "high");
  // Answer, memory and file must agree after a save, all holding the normalised values and not the
  // raw arguments.
  EXPECT_EQ(settings_to_json(state->settings()), answer);
  EXPECT_EQ(util::read_file(file()), render_settings(state->settings()));
  // Compact output has no spaces between tokens. The check works because no value in this answer
  // holds a space; the theme of the next save would break it.
  EXPECT_EQ(util::dump_compact(answer).find(' '), std::string::npos);

  std::tie(ok, answer) = save({{"provider", "custom"}, {"model", "gpt-x"}, {"baseUrl", "http://lan"},
                               {"maxIterations", 501}, {"theme", " Dark Blue "}, {"workspaceDir", " "}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer["provider"], "zevuvozered");
  EXPECT_EQ(answer["model"], "deepseek/deepseek-v4.1-flash");
  EXPECT_EQ(answer["baseUrl"], nullptr);
  EXPECT_EQ(answer["maxIterations"], 500);
  EXPECT_EQ(answer["theme"], " Dark Blue ");
  EXPECT_EQ(answer["workspaceDir"], nullptr);
  EXPECT_EQ(answer["permission"], "workspace") << "a save without permission keeps it";
}

// A wrong type or a missing key refuses the whole save, unlike 0 or 501 steps, which are accepted
// and clamped. The theme row shows that valid values beside a bad one are not applied either.
TEST_F(SaveSettingsTest, BadArgumentsChangeNothing) {
  const Settings before = state->settings();
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"provider", "zevuvozered"}, {"model", "m"}},
       "invalid args `maxIterations` for command `save_settings`: command save_settings missing required key "
       "maxIterations"},
      {{{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 1.5}},
       "invalid args `maxIterations` for command `save_settings`: invalid type: floating point `1.5`, expected u32"},
      {{{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", -1}},
       "invalid args `maxIterations` for command `save_settings`: invalid value: integer `-1`, expected u32"},
      {{{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 5}, {"theme", 3}},
       "invalid args `theme` for command `save_settings`: invalid type: integer `3`, expected a string"},
      {{{"model", "m"}, {"maxIterations", 5}},
       "invalid args `provider` for command `save_settings`: command save_settings missing required key provider"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = save(c.args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, c.error);
  }
  // Checked once after the loop, which covers every row, since a change made by one of them would
  // still be there.
  EXPECT_EQ(state->settings(), before);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SaveSettingsTest, DataFolderThatCannotBeFoundOrMadeGivesPlainDefaultsAndFailsSaves) {
  util::write_file_atomic(dir / "a-file", "x");
  // Must outlive cases, which keeps its c_str() pointer. The path runs through a regular file, so
  // no folder can be made there.
  const std::string under_a_file = (dir / "a-file" / "data").string();
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::string error;
  } cases[] = {
      {nullptr, nullptr, "no app data dir"},
      {"relative/data", nullptr, "no app data dir"},
      {under_a_file.c_str(), "/nonexistent", "Not a directory (os error 20)"},
  };
  const Settings before = state->settings();
  for (const auto& c : cases) {
    // Both overrides must last through the load and the save, since the folder is looked up
    // through the environment in each.
    ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    // These are the plain defaults, not the normalised ones that a load with no file gives, so
    // settingsVersion is not raised to 3 here.
    EXPECT_EQ(load_settings(), settings_defaults()) << c.error;
    auto [ok, answer] = save({{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 7}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, c.error);
    EXPECT_EQ(state->settings(), before);
  }
  EXPECT_FALSE(std::filesystem::exists("relative")) << "nothing is made relative to the working folder";
}

// The limit of 7 must not reach memory when the write fails; otherwise the program would run on
// settings that are gone after a restart. get_settings then has to answer the old record as well.
TEST_F(SaveSettingsTest, FailedWriteAnswersTheSystemTextAndKeepsTheRecord) {
  const Settings before = state->settings();
  fail_writes();
  auto [ok, answer] = save({{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 7}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(state->settings(), before);
  auto [got_ok, got] = dispatcher.call("get_settings", json::object());
  EXPECT_TRUE(got_ok);
  EXPECT_EQ(got, settings_to_json(before));
}

}  // namespace
}  // namespace tessa::app
