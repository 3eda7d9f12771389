/*
 * Checks the text form of the settings: rendering a record, parsing it back, and writing it so
 * that an interrupted write leaves the earlier file whole. The fixture supplies the folder, and
 * file() names the settings file in it. Parsing checks types strictly but takes values as they
 * stand; mapping and clamping belong to normalize_settings, which the write tests call before
 * write_settings. Tests that need an exact file compare it with one expected text.
 */
#include "config/settings_file.h"

#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "fixtures/settings_folder.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::config {
namespace {

using core::Settings;
using core::settings_defaults;

// The exact bytes of a normalised default record: two-space indent, fixed key order, null for
// unset optional values, an empty list kept as [], and no newline after the closing brace. A
// change to a default, a key or the layout must be repeated here.
constexpr const char* kDefaultFile =
    "{\n"
    "  \"provider\": \"zevuvozered\",\n"
    "  \"model\": \"deepseek/deepseek-v4.1-flash\",\n"
    "  \"baseUrl\": null,\n"
    "  \"maxIterations\": 100,\n"
    "  \"theme\": \"light\",\n"
    "  \"recentProjects\": [],\n"
    "  \"permission\": \"full\",\n"
    "  \"workspaceDir\": null,\n"
    "  \"lastProject\": null,\n"
    "  \"settingsVersion\": 3,\n"
    "  \"agentMode\": \"none\",\n"
    "  \"reasoningEffort\": \"medium\"\n"
    "}";

using SettingsFileTest = testing::SettingsFolder;

TEST_F(SettingsFileTest, DefaultFileIsWrittenByteForByte) {
  write_settings(normalize_settings(settings_defaults()));
  EXPECT_EQ(util::read_file(file()), kDefaultFile);
  // The second write replaces an existing file, where the first one created it.
  write_settings(normalize_settings(settings_defaults()));
  EXPECT_EQ(util::read_file(file()), kDefaultFile);
}

TEST_F(SettingsFileTest, TextsAreEscapedOnlyWhereJsonRequires) {
  Settings s = settings_defaults();
  // These are C++ escapes: the first path holds a single backslash, which the file must show
  // doubled. The umlaut stays as plain UTF-8.
  s.recentProjects = {"/home/me/a\\b", "/home/me/Projekte/Übung", "/x/\"q\"/y"};
  s.theme = "tab\there\x01/";
  const auto text = render_settings(s);
  EXPECT_NE(text.find("  \"recentProjects\": [\n"
                      "    \"/home/me/a\\\\b\",\n"
                      "    \"/home/me/Projekte/Übung\",\n"
                      "    \"/x/\\\"q\\\"/y\"\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"theme\": \"tab\\there\\u0001/\","), std::string::npos) << text;
  EXPECT_EQ(parse_settings(text), s);
}

TEST_F(SettingsFileTest, ReaderAcceptsOnlyWellTypedObjects) {
  // Numbers must be written as plain unsigned 32-bit integers: 4294967295 passes and 4294967296
  // does not, and 100.0 and 1e2 fail although their value is whole. Null is accepted for the three
  // optional texts alone. Unknown keys are skipped whatever their type, but their value must still
  // be valid JSON.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{\"provider\":\"p\"} \n\r\t", true},
      {"{\"unknownKey\":{\"deep\":[1,2,{\"x\":null}]}}", true},
      {"{\"baseUrl\":null,\"workspaceDir\":null,\"lastProject\":null}", true},
      {"{\"maxIterations\":4294967295,\"settingsVersion\":0}", true},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"[]", false},
      {"{\"provider\":\"a\",\"provider\":\"b\"}", false},
      {"{\"provider\":null}", false},
      {"{\"model\":1}", false},
      {"{\"baseUrl\":5}", false},
      {"{\"maxIterations\":100.0}", false},
      {"{\"maxIterations\":1e2}", false},
      {"{\"maxIterations\":-1}", false},
      {"{\"maxIterations\":4294967296}", false},
      {"{\"maxIterations\":\"100\"}", false},
      {"{\"settingsVersion\":null}", false},
      {"{\"recentProjects\":null}", false},
      {"{\"recentProjects\":[\"a\",1]}", false},
      {"{\"unknownKey\":[1,}", false},
      {"{\"Provider\":1}", true},  // keys are case-sensitive: an unknown key
  };
  for (const auto& c : cases) {
    if (c.ok)
      EXPECT_NO_THROW(parse_settings(c.text)) << c.text;
    else
      EXPECT_THROW(parse_settings(c.text), Error) << c.text;
  }
}

TEST_F(SettingsFileTest, MissingKeysTakeDefaultsAndValuesAreTakenAsTheyStand) {
  EXPECT_EQ(parse_settings("{}"), settings_defaults());
  const auto s = parse_settings(
      "{\"provider\":\" Other \",\"maxIterations\":4294967295,\"permission\":\"SANDBOX\",\"lastProject\":\"\","
      "\"recentProjects\":[\"\",\"a\",\"a\"],\"extra\":true}");
  EXPECT_EQ(s.provider, " Other ");
  EXPECT_EQ(s.maxIterations, 4294967295u);
  EXPECT_EQ(s.permission, "SANDBOX");
  EXPECT_EQ(s.lastProject, "");
  EXPECT_EQ(s.recentProjects, (std::vector<std::string>{"", "a", "a"}));
  // A missing version reads as 0, so normalisation treats such a file as older than version 3.
  EXPECT_EQ(s.settingsVersion, 0u);
}

TEST_F(SettingsFileTest, WriteInterruptedBeforeRenameLeavesOldFileWhole) {
  write_settings(normalize_settings(settings_defaults()));
  Settings changed = normalize_settings(settings_defaults());
  changed.theme = "dark";
  // The hook runs once the temporary file exists but before it takes the real name; throwing there
  // stands for a crash at that point.
  util::set_atomic_write_hook([](const std::filesystem::path&) { throw Error("crash before rename"); });
  EXPECT_THROW(write_settings(changed), Error);
  // The hook outlives the failed write, so it is cleared before anything else writes.
  util::set_atomic_write_hook(nullptr);
  EXPECT_EQ(util::read_file(file()), kDefaultFile);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

}  // namespace
}  // namespace tessa::config
