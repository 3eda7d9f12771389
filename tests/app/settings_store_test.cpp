/*
 * Checks how the settings record is normalised, loaded, written back and changed, first through
 * the config functions and then through the save_settings command. The fixture points
 * XDG_DATA_HOME at a temporary folder, so loading, saving and remembering a project all act on one
 * settings.json that the tests can seed and read back. Write failures are simulated by a hook that
 * stays set until it is cleared, which the fixture does after each test. The tests of
 * normalisation alone need no fixture, because they touch no file.
 */
#include "config/settings_store.h"

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "config/settings_file.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::app {
namespace {

using config::load_settings;
using config::normalize_settings;
using config::parse_settings;
using config::remember_project;
using config::render_settings;
using core::Settings;
using core::settings_defaults;
using core::settings_to_json;
using testing::ScopedEnv;
using testing::TempDir;

struct SettingsStoreTest : ::testing::Test {
  TempDir dir;
  // Declared after dir because it reads dir's path. Members are destroyed in reverse, so the
  // override also ends before the folder object does.
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  std::filesystem::path file() const { return dir.path() / "com.pendrowik.tessarivolta" / "settings.json"; }
  // Creates the folder itself, since no load has run yet to make it. It writes through the same
  // function that fail_writes() makes throw, so call it first.
  void put_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    util::write_file_atomic(file(), text);
  }
  // Without this a hook set by fail_writes() would outlive its test and break the writes of later
  // tests in the same process.
  ~SettingsStoreTest() override { util::set_atomic_write_hook(nullptr); }
};

// The thrown text stands in for the system's own message, and the tests expect it back unchanged
// from save_settings.
void fail_writes() {
  util::set_atomic_write_hook([](const std::filesystem::path&) { throw Error("Permission denied (os error 13)"); });
}

// Words are trimmed and compared without regard to case, then synonyms are mapped: " Workspace"
// and "PROJECT" both give "workspace". Each field has its own fallback: "full" for permission,
// "none" for agentMode and "medium" for reasoningEffort. An empty permission or agentMode counts
// as unknown.
TEST(NormalizeSettings, WordsAreMappedAndUnknownOnesFallBack) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  } cases[] = {
      {"permission", "sandbox ", "workspace"}, {"permission", "PROJECT", "workspace"},
      {"permission", " Workspace", "workspace"}, {"permission", "", "full"},
      {"permission", "anything", "full"},      {"agentMode", "Plan", "plan"},
      {"agentMode", " build ", "build"},       {"agentMode", "focused_edit", "none"},
      {"agentMode", "", "none"},               {"reasoningEffort", "XHigh", "max"},
      {"reasoningEffort", "ultra", "max"},     {"reasoningEffort", "minimal", "low"},
      {"reasoningEffort", "fast", "low"},      {"reasoningEffort", "HIGH", "high"},
      {"reasoningEffort", "huge", "medium"},
  };
  for (const auto& c : cases) {
    Settings s = settings_defaults();
    // Marks the record as current, so that only the word mapping is under test and not the
    // migration from older versions.
    s.settingsVersion = 3;
    // A pointer to member lets one loop cover three fields. A row naming neither permission nor
    // agentMode tests reasoningEffort.
    std::string Settings::*field = std::string(c.field) == "permission" ? &Settings::permission
                                   : std::string(c.field) == "agentMode" ? &Settings::agentMode
                                                                         : &Settings::reasoningEffort;
    s.*field = c.in;
    EXPECT_EQ(normalize_settings(s).*field, c.out) << c.field << " '" << c.in << "'";
  }
}

TEST(NormalizeSettings, MigrationStepLimitProviderAndFolders) {
  Settings old = settings_defaults();
  // A record of version 2 with 25 steps is raised to 100 and marked version 3. The same 25 in a
  // version 3 record below is kept, because there it counts as the user's choice.
  old.settingsVersion = 2;
  old.maxIterations = 25;
  old.permission = "workspace";
  auto migrated = normalize_settings(old);
  EXPECT_EQ(migrated.maxIterations, 100u);
  EXPECT_EQ(migrated.permission, "workspace") << "a migration never widens the access scope";
  EXPECT_EQ(migrated.settingsVersion, 3u);

  Settings current = settings_defaults();
  current.settingsVersion = 3;
  current.maxIterations = 25;
  EXPECT_EQ(normalize_settings(current).maxIterations, 25u);
  // A version above 3 is kept, not lowered. The step limit is still clamped to 1 through 500, so 0
  // gives 1 and 501 gives 500.
  current.settingsVersion = 7;
  current.maxIterations = 0;
  EXPECT_EQ(normalize_settings(current).settingsVersion, 7u);
  EXPECT_EQ(normalize_settings(current).maxIterations, 1u);
  current.maxIterations = 501;
  EXPECT_EQ(normalize_settings(current).maxIterations, 500u);

  // An unknown provider takes its model and base URL down with it, since neither would fit the
  // provider that replaces it.
  Settings other = settings_defaults();
  other.provider = "custom";
  other.model = "gpt";
  other.baseUrl = "http://lan:8080";
  auto n = normalize_settings(other);
  EXPECT_EQ(n.provider, "zevuvozered");
  EXPECT_EQ(n.model, "deepseek/deepseek-v4.1-flash");
  EXPECT_EQ(n.baseUrl, std::nullopt);
  // With the provider left at its default, an empty model is kept as it is and not replaced by the
  // default model, and the base URL survives.
  Settings kept = settings_defaults();
  kept.model = "";
  kept.baseUrl = "http://x";
  EXPECT_EQ(normalize_settings(kept).model, "");
  EXPECT_EQ(normalize_settings(kept).baseUrl, "http://x");

  Settings paths = settings_defaults();
  paths.lastProject = "\\\\?\\ /p ";
  paths.workspaceDir = "\\\\?\\/w";
  // Seven entries shrink to three: entries are cleaned first and duplicates dropped afterwards, so
  // " /a" and "/a " merge, as do the prefixed and the plain "/b". Blank ones go, and "/A" stays
  // because case matters.
  paths.recentProjects = {" /a", "/a ", "/A", "", "\\\\?\\/b", "/b", "  "};
  auto p = normalize_settings(paths);
  EXPECT_EQ(p.lastProject, "/p");
  EXPECT_EQ(p.workspaceDir, "\\\\?\\/w");
  EXPECT_EQ(p.recentProjects, (std::vector<std::string>{"/a", "/A", "/b"}));
  paths.workspaceDir = "  ";
  paths.lastProject = " ";
  EXPECT_EQ(normalize_settings(paths).workspaceDir, std::nullopt);
  EXPECT_EQ(normalize_settings(paths).lastProject, std::nullopt);

  // Normalising must not shorten the list; the limit of eight is applied by remember_project,
  // tested further down.
  Settings many = settings_defaults();
  for (int i = 0; i < 12; ++i) many.recentProjects.push_back("/p" + std::to_string(i));
  EXPECT_EQ(normalize_settings(many).recentProjects.size(), 12u) << "only the project commands cut the list";
}

// A first load makes the folder but no file. Version 3 shows that the defaults went through
// normalisation, since plain defaults carry version 0.
TEST_F(SettingsStoreTest, NoFileGivesNormalisedDefaultsAndWritesNothing) {
  auto s = load_settings();
  EXPECT_EQ(s.settingsVersion, 3u);
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStoreTest, OldFileIsMigratedAndRewrittenAtOnce) {
  // The unknown key "extra" must not stop the load, and the other values must survive the
  // migration.
  put_file(R"({"settingsVersion":2,"maxIterations":25,"permission":"workspace","theme":"dark","extra":1})");
  auto s = load_settings();
  EXPECT_EQ(s.maxIterations, 100u);
  EXPECT_EQ(s.permission, "workspace");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.settingsVersion, 3u);
  // Compares the file with the returned record right after the load, so the migrated form must be
  // on disk before load_settings returns.
  EXPECT_EQ(util::read_file(file()), render_settings(s));
}

TEST_F(SettingsStoreTest, UnparsableOrEmptyFileIsReplacedByDefaults) {
  // The third text is an empty object behind a UTF-8 byte order mark, and it ends the same way as
  // the broken ones. Each pass overwrites the defaults that the pass before left in the file.
  for (const char* text : {"", "{not json", "\xEF\xBB\xBF{}"}) {
    put_file(text);
    EXPECT_EQ(load_settings(), normalize_settings(settings_defaults())) << text;
    EXPECT_EQ(util::read_file(file()), render_settings(normalize_settings(settings_defaults())));
  }
}

TEST_F(SettingsStoreTest, FileThatIsNotUtf8IsLeftAlone) {
  // The byte 0xff never occurs in valid UTF-8. Unlike a file with broken JSON, this one is not
  // replaced: the load gives plain defaults and the bytes on disk stay as they were.
  put_file("{\"theme\":\"\xff\"}");
  EXPECT_EQ(load_settings(), settings_defaults());
  EXPECT_EQ(util::read_file(file()), "{\"theme\":\"\xff\"}");
}

TEST_F(SettingsStoreTest, FileThatCannotBeWrittenBackKeepsItsValuesInMemory) {
  put_file(R"({"settingsVersion":3,"permission":"workspace","theme":"dark"})");
  // Comes after put_file, which needs a working write. load_settings must return the file's values
  // here, neither throwing nor falling back to defaults.
  fail_writes();
  auto s = load_settings();
  EXPECT_EQ(s.permission, "workspace");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.settingsVersion, 3u);
}

TEST_F(SettingsStoreTest, RememberProjectMovesToFrontKeepsEightAndDoesNotNormalise) {
  // Plain defaults have settingsVersion 0, which serves as a marker: a normalising step in
  // remember_project would turn it into 3.
  AppState state(settings_defaults(), std::nullopt);
  // Nine projects leave /p8 down to /p1, as /p0 falls off the end. Remembering /p5 again moves it
  // to the front and adds no second entry, so the list stays at eight and /p1 is not pushed out.
  for (int i = 0; i < 9; ++i) remember_project(state, "/p" + std::to_string(i));
  remember_project(state, "/p5");
  auto s = state.settings();
  EXPECT_EQ(s.recentProjects, (std::vector<std::string>{"/p5", "/p8", "/p7", "/p6", "/p4", "/p3", "/p2", "/p1"}));
  EXPECT_EQ(s.lastProject, "/p5");
  EXPECT_EQ(s.settingsVersion, 0u);
  EXPECT_EQ(parse_settings(util::read_file(file())), s);

  fail_writes();
  // Here the failed write reaches the caller, unlike in load_settings, and the record in memory
  // must not gain "/q".
  EXPECT_THROW(remember_project(state, "/q"), Error);
  EXPECT_EQ(state.settings(), s);
}

// Adds the command layer to the folder fixture. The base is built first, so the environment
// already points at the temporary folder when the commands are registered.
struct SaveSettingsTest : SettingsStoreTest {
  platform::HeadlessShell shell;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(normalize_settings(settings_defaults()), std::nullopt);
  Dispatcher dispatcher{state, shell};
  SaveSettingsTest() { register_app_commands(dispatcher); }
  std::pair<bool, ordered_json> save(json args) { return dispatcher.call("save_settings", std::move(args)); }
};

TEST_F(SaveSettingsTest, ArgumentsAreAppliedAndNormalised) {
  // Changes a copy of the record and sets it whole, so fields not named here keep their normalised
  // defaults.
  Settings stored = state->settings();
  stored.baseUrl = "http://old";
  stored.theme = "dark";
  stored.reasoningEffort = "high";
  state->set_settings(stored);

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
  EXPECT_EQ(settings_to_json(state->settings()), answer);
  // The file is compared as exact text, so key order and layout must match render_settings as well
  // as the values.
  EXPECT_EQ(util::read_file(file()), render_settings(state->settings()));
  EXPECT_EQ(util::dump_compact(answer).find(' '), std::string::npos);

  // Builds on the record left by the first save: permission is not sent, so the "workspace" stored
  // then must still be there.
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
  // Both 1.5 and -1 are refused by type before any clamping, so -1 does not turn into the lower
  // limit of 1.
  for (const auto& c : cases) {
    auto [ok, answer] = save(c.args);
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, c.error);
  }
  EXPECT_EQ(state->settings(), before);
  // The fixture never creates the file, so its absence shows that no refused save got as far as
  // writing.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SaveSettingsTest, DataFolderThatCannotBeFoundOrMadeGivesPlainDefaultsAndFailsSaves) {
  util::write_file_atomic(dir / "a-file", "x");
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
    ScopedEnv data_home("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(load_settings(), settings_defaults()) << c.error;
    auto [ok, answer] = save({{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 7}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, c.error);
    EXPECT_EQ(state->settings(), before);
  }
  // A relative XDG_DATA_HOME has to be rejected before any folder is made, or "relative" would
  // appear in the working folder.
  EXPECT_FALSE(std::filesystem::exists("relative")) << "nothing is made relative to the working folder";
}

TEST_F(SaveSettingsTest, FailedWriteAnswersTheSystemTextAndKeepsTheRecord) {
  const Settings before = state->settings();
  fail_writes();
  auto [ok, answer] = save({{"provider", "zevuvozered"}, {"model", "m"}, {"maxIterations", 7}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(state->settings(), before);
  // Asks through the dispatcher as well, so the old record is confirmed from the page's side and
  // not just in state.
  auto [got_ok, got] = dispatcher.call("get_settings", json::object());
  EXPECT_TRUE(got_ok);
  EXPECT_EQ(got, settings_to_json(before));
}

}  // namespace
}  // namespace tessa::app
