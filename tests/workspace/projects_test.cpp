/*
 * Exercises create_project, open_project and current_project through the fixture's ok and error
 * helpers, which take a command name and a JSON body. The answers are compared with what the calls
 * leave behind: folders on disk, the current project, and the recentProjects and lastProject
 * settings. A successful open feeds the recent list, while a refused one must leave disk and state
 * alone. A failed settings write lies in between: the command answers an error, yet the project is
 * open.
 */
#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
namespace fs = std::filesystem;

struct ProjectsTest : WorkspaceTest {
  // tmp belongs to the base class, so it is already constructed when this initializer and the
  // constructor body use it.
  fs::path parent = tmp / "projects";
  ProjectsTest() { fs::create_directories(parent); }
};

TEST_F(ProjectsTest, CreateMakesTheFolderOpensAndRemembersIt) {
  EXPECT_EQ(ok("current_project"), nullptr);
  // Both arguments carry outer spaces and the expected path has none, so they are trimmed before
  // use; the space inside "My App" stays.
  const auto path = ok("create_project", {{"parent", " " + parent.string() + " "}, {"name", "  My App  "}});
  EXPECT_EQ(path, (parent / "My App").string());
  EXPECT_TRUE(fs::is_directory(parent / "My App"));
  EXPECT_EQ(ok("current_project"), path);
  const auto settings = state->settings();
  EXPECT_EQ(settings.recentProjects, std::vector<std::string>{path.get<std::string>()});
  EXPECT_EQ(settings.lastProject, path.get<std::string>());
  // the settings file carries it too
  const auto file = json::parse(testing::slurp(data / "com.pendrowik.tessarivolta" / "settings.json"));
  EXPECT_EQ(file["lastProject"], path.get<std::string>());
  // an existing folder of that name is opened, not an error
  EXPECT_EQ(ok("create_project", {{"parent", parent.string()}, {"name", "My App"}}), path);
  // A single dot is allowed in a name; two in a row are refused, as the next test shows.
  EXPECT_EQ(ok("create_project", {{"parent", parent.string()}, {"name", "a.b"}}), (parent / "a.b").string());
}

TEST_F(ProjectsTest, BadNamesAndMissingFoldersChangeNothing) {
  // The bad names come with an existing parent, so the name alone causes the refusal. The NUL row
  // needs the explicit length 3: built from a plain C string, the name would end at the NUL and
  // become the valid "a".
  struct Case {
    json body;
    std::string command, message;
  } cases[] = {
      {{{"parent", parent.string()}, {"name", "a..b"}}, "create_project", "invalid project name"},
      {{{"parent", parent.string()}, {"name", ".."}}, "create_project", "invalid project name"},
      {{{"parent", parent.string()}, {"name", "x/y"}}, "create_project", "invalid project name"},
      {{{"parent", parent.string()}, {"name", "x\\y"}}, "create_project", "invalid project name"},
      {{{"parent", parent.string()}, {"name", "   "}}, "create_project", "invalid project name"},
      {{{"parent", parent.string()}, {"name", std::string("a\0b", 3)}},
       "create_project",
       "invalid args `name` for command `create_project`: invalid value: string \"a\\0b\", expected a string without "
       "NUL characters"},
      {{{"parent", (tmp / "nope").string()}, {"name", "p"}}, "create_project", "parent folder does not exist"},
      {{{"path", "   "}}, "open_project", "folder does not exist"},
      {{{"path", (tmp / "nope").string()}}, "open_project", "folder does not exist"},
      {json::object(), "open_project",
       "invalid args `path` for command `open_project`: command open_project missing required key path"},
  };
  // Taken before the loop, so a folder made by a call that then fails would show up as a
  // difference.
  const auto before = testing::listing(tmp.path());
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.body), c.message) << c.body.dump();
  EXPECT_EQ(testing::listing(tmp.path()), before);
  EXPECT_EQ(ok("current_project"), nullptr);
  EXPECT_TRUE(state->settings().recentProjects.empty());
}

TEST_F(ProjectsTest, RecentListKeepsEightNewestWithoutRepeats) {
  std::vector<std::string> opened;
  // Nine opens for a list of eight: folder 0 is the oldest and has to drop out.
  for (int i = 0; i < 9; ++i) {
    fs::create_directories(parent / std::to_string(i));
    opened.push_back(ok("open_project", {{"path", (parent / std::to_string(i)).string()}}).get<std::string>());
  }
  // Opening 4 again moves it to the front instead of adding a second entry, which gives 4, 8, 7,
  // 6, 5, 3, 2, 1.
  ok("open_project", {{"path", opened[4]}});
  const auto recent = state->settings().recentProjects;
  const std::vector<std::string> expected = {opened[4], opened[8], opened[7], opened[6],
                                             opened[5], opened[3], opened[2], opened[1]};
  EXPECT_EQ(recent, expected);
}

TEST_F(ProjectsTest, OpenAnswersTheCanonicalPath) {
  fs::create_directories(parent / "real");
  fs::create_symlink(parent / "real", parent / "link");
  // The path projects/link/../real/ must come back as projects/real, without link, dot-dot or
  // trailing slash.
  EXPECT_EQ(ok("open_project", {{"path", (parent / "link" / "..").string() + "/real/"}}), (parent / "real").string());
  EXPECT_EQ(ok("open_project", {{"path", (parent / "link").string()}}), (parent / "real").string());
}

TEST_F(ProjectsTest, FailedSettingsWriteStillOpensTheProject) {
  testing::put(tmp / "blocked", "a file where the data folder should be");
  // The data folder's path now names a regular file, so nothing can be created beneath it and the
  // settings cannot be written.
  tessa::testing::ScopedEnv blocked("XDG_DATA_HOME", (tmp / "blocked").c_str());
  const auto message = error("open_project", {{"path", parent.string()}});
  EXPECT_FALSE(message.empty());
  // The project stays open despite the error, but the recent list in memory does not take an entry
  // that could not be saved.
  EXPECT_EQ(ok("current_project"), parent.string());
  EXPECT_TRUE(state->settings().recentProjects.empty());
}

}  // namespace
}  // namespace tessa::workspace
