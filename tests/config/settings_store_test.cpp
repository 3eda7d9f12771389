/*
 * Checks the rules applied to settings between the file and the running program.
 * normalize_settings maps words, clamps numbers, migrates old versions and tidies paths.
 * load_settings reads the file, normalises it and writes the result back, or moves a damaged file
 * aside and goes on with defaults. remember_project changes the state in memory and saves it
 * without normalising. The tests work on one file in the fixture's folder, and some make writes
 * fail to see which values survive.
 */
#include "config/settings_store.h"

#include <gtest/gtest.h>

#include "config/settings_file.h"
#include "fixtures/files.h"
#include "fixtures/settings_folder.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::config {
namespace {

using core::AppState;
using core::Settings;
using core::settings_defaults;
using core::settings_to_json;
using testing::fail_writes;

using SettingsStoreTest = testing::SettingsFolder;

TEST(NormalizeSettings, WordsAreMappedAndUnknownOnesFallBack) {
  // Words are trimmed and compared without regard to case before they are mapped. Synonyms
  // collapse, so "XHigh" and "ultra" both give "max", and "minimal" and "fast" give "low". An
  // unknown word takes its field's fallback: "full", "none" or "medium".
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
    // Version 3 is current, so the step-limit migration stays out of these cases.
    s.settingsVersion = 3;
    // A pointer to member lets one loop set and read whichever field the case names; a name other
    // than the first two selects reasoningEffort.
    std::string Settings::*field = std::string(c.field) == "permission" ? &Settings::permission
                                   : std::string(c.field) == "agentMode" ? &Settings::agentMode
                                                                         : &Settings::reasoningEffort;
    s.*field = c.in;
    EXPECT_EQ(normalize_settings(s).*field, c.out) << c.field << " '" << c.in << "'";
  }
}

TEST(NormalizeSettings, MigrationStepLimitProviderAndFolders) {
  Settings old = settings_defaults();
  // Version 2 with a limit of 25 becomes version 3 with 100. The same 25 in a version 3 record is
  // the user's choice and stays, as the next block shows.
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
  // A version above 3 is kept as it is, not lowered. The limit is clamped to 1 to 500 at any
  // version, so 0 gives 1 and 501 gives 500.
  current.settingsVersion = 7;
  current.maxIterations = 0;
  EXPECT_EQ(normalize_settings(current).settingsVersion, 7u);
  EXPECT_EQ(normalize_settings(current).maxIterations, 1u);
  current.maxIterations = 501;
  EXPECT_EQ(normalize_settings(current).maxIterations, 500u);

  // A foreign provider takes its model and base address with it, since they would make no sense
  // with the provider put in its place. With the known provider, even an empty model is left
  // alone.
  Settings other = settings_defaults();
  other.provider = "custom";
  other.model = "gpt";
  other.baseUrl = "http://lan:8080";
  auto n = normalize_settings(other);
  EXPECT_EQ(n.provider, "zevuvozered");
  EXPECT_EQ(n.model, "deepseek/deepseek-v4.1-flash");
  EXPECT_EQ(n.baseUrl, std::nullopt);
  Settings kept = settings_defaults();
  kept.model = "";
  kept.baseUrl = "http://x";
  EXPECT_EQ(normalize_settings(kept).model, "");
  EXPECT_EQ(normalize_settings(kept).baseUrl, "http://x");

  Settings paths = settings_defaults();
  paths.lastProject = "\\\\?\\ /p ";
  paths.workspaceDir = "\\\\?\\/w";
  // Seven entries become three: " /a" and "/a " are one folder after trimming, the prefixed /b
  // equals the plain one, and the blank ones go. "/A" stays because letter case counts. The first
  // appearance sets the order.
  paths.recentProjects = {" /a", "/a ", "/A", "", "\\\\?\\/b", "/b", "  "};
  auto p = normalize_settings(paths);
  EXPECT_EQ(p.lastProject, "/p");
  EXPECT_EQ(p.workspaceDir, "\\\\?\\/w");
  EXPECT_EQ(p.recentProjects, (std::vector<std::string>{"/a", "/A", "/b"}));
  paths.workspaceDir = "  ";
  paths.lastProject = " ";
  EXPECT_EQ(normalize_settings(paths).workspaceDir, std::nullopt);
  EXPECT_EQ(normalize_settings(paths).lastProject, std::nullopt);

  Settings many = settings_defaults();
  for (int i = 0; i < 12; ++i) many.recentProjects.push_back("/p" + std::to_string(i));
  EXPECT_EQ(normalize_settings(many).recentProjects.size(), 12u) << "only the project commands cut the list";
}

TEST_F(SettingsStoreTest, NoFileGivesNormalisedDefaultsAndWritesNothing) {
  auto s = load_settings();
  EXPECT_EQ(s.settingsVersion, 3u);
  // Loading creates the folder even though it writes no file into it.
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsStoreTest, OldFileIsMigratedAndRewrittenAtOnce) {
  put_file(R"({"settingsVersion":2,"maxIterations":25,"permission":"workspace","theme":"dark","extra":1})");
  auto s = load_settings();
  EXPECT_EQ(s.maxIterations, 100u);
  EXPECT_EQ(s.permission, "workspace");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.settingsVersion, 3u);
  // The file now holds exactly the rendered record, so the unknown key "extra" is gone from it.
  EXPECT_EQ(util::read_file(file()), render_settings(s));
}

TEST_F(SettingsStoreTest, DamagedFileIsKeptAsideAndReplacedByDefaults) {
  // The brackets balance, so this is valid JSON that is refused for its depth.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string cases[] = {
      "",
      "{not json",
      "\xEF\xBB\xBF{}",
      R"({"permission":"workspace","theme":5})",
      R"({"permission":"workspace","model":")" + std::string(5000, 'm') + "\"}",
      R"({"permission":"workspace","unknown":)" + deep + "}",
      R"({"permission":"workspace","lastProject":"/p\u0000/x"})",
  };
  for (const auto& text : cases) {
    put_file(text);
    std::vector<std::string> notices;
    EXPECT_EQ(load_settings([&](std::string_view line) { notices.emplace_back(line); }),
              normalize_settings(settings_defaults()))
        << text;
    EXPECT_EQ(util::read_file(file()), render_settings(normalize_settings(settings_defaults())));
    EXPECT_EQ(testing::kept_aside(file().parent_path(), "settings.json"), std::vector<std::string>{text});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("settings: " + file().string() + " is damaged (")) << notices[0];
    // Each case expects exactly one kept file, so the copy is removed before the next text is put
    // in place.
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
      if (e.path() != file()) std::filesystem::remove(e.path());
  }
}

// Kept aside too, so that a later save cannot overwrite it; the record is the plain defaults and
// nothing is written, as for a file that cannot be read.
TEST_F(SettingsStoreTest, FileThatIsNotUtf8OrTooLargeIsKeptAsideAndNothingIsWritten) {
  // The second text is 12 bytes over the limit: the value alone fills it, and the key, quotes and
  // braces come on top.
  for (const std::string& text : {std::string("{\"theme\":\"\xff\"}"),
                                  "{\"theme\":\"" + std::string(kSettingsFileLimit, 't') + "\"}"}) {
    put_file(text);
    // Plain defaults have version 0, where the damaged files above gave normalised ones with
    // version 3.
    EXPECT_EQ(load_settings(), settings_defaults());
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(testing::kept_aside(file().parent_path(), "settings.json"), std::vector<std::string>{text});
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) std::filesystem::remove(e.path());
  }
}

TEST_F(SettingsStoreTest, FileThatCannotBeWrittenBackKeepsItsValuesInMemory) {
  put_file(R"({"settingsVersion":3,"permission":"workspace","theme":"dark"})");
  fail_writes();
  // Loading does not throw when the write back fails; it returns what it read, so the access scope
  // stays "workspace" and does not fall back to "full".
  auto s = load_settings();
  EXPECT_EQ(s.permission, "workspace");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_EQ(s.settingsVersion, 3u);
}

TEST_F(SettingsStoreTest, RememberProjectMovesToFrontKeepsEightAndDoesNotNormalise) {
  AppState state(settings_defaults(), std::nullopt);
  // Nine projects push out the oldest, leaving /p8 down to /p1. Remembering /p5 again moves it to
  // the front without a second entry, so the list stays at eight.
  for (int i = 0; i < 9; ++i) remember_project(state, "/p" + std::to_string(i));
  remember_project(state, "/p5");
  auto s = state.settings();
  EXPECT_EQ(s.recentProjects, (std::vector<std::string>{"/p5", "/p8", "/p7", "/p6", "/p4", "/p3", "/p2", "/p1"}));
  EXPECT_EQ(s.lastProject, "/p5");
  // Normalising would have raised this to 3.
  EXPECT_EQ(s.settingsVersion, 0u);
  EXPECT_EQ(parse_settings(util::read_file(file())), s);

  fail_writes();
  EXPECT_THROW(remember_project(state, "/q"), Error);
  // A save that fails leaves the state in memory as it was, so memory and file still agree.
  EXPECT_EQ(state.settings(), s);
}

}  // namespace
}  // namespace tessa::config
