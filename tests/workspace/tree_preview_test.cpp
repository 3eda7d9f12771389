/*
 * Builds folders on disk and checks what workspace_tree and read_file_preview answer about them.
 * For the tree that means its JSON shape, the names left out, the sort order and the limits on
 * depth, breadth and total size; for the preview, which paths are served and how the others are
 * refused. Both commands work on the state's current project, which the fixture sets beforehand,
 * so the test without a project builds its own state and dispatcher.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "workspace/tree.h"
#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
using testing::put;
namespace fs = std::filesystem;

struct TreeTest : WorkspaceTest {
  fs::path proj = tmp / "proj";
  TreeTest() {
    fs::create_directories(proj);
    state->set_current_project(proj);
  }
  // Counts the node itself plus everything below it. A file has null for children, which ends the
  // recursion; the key must be present, since a const node cannot add it.
  std::size_t count(const ordered_json& node) {
    std::size_t n = 1;
    if (node["children"].is_array())
      for (const auto& c : node["children"]) n += count(c);
    return n;
  }
};

TEST_F(TreeTest, WithoutAProjectBothCommandsFail) {
  auto fresh = std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt);
  app::Dispatcher d(fresh, shell);
  register_workspace_commands(d);
  EXPECT_EQ(d.call("workspace_tree", json::object()).second, "no project open");
  EXPECT_EQ(d.call("read_file_preview", {{"path", "a"}}).second, "no project open");
  // A project that is set but whose folder is absent gets its own message, apart from having no
  // project.
  fresh->set_current_project(tmp / "gone");
  EXPECT_EQ(d.call("workspace_tree", json::object()).second, "project folder does not exist");
}

TEST_F(TreeTest, EmptyProjectAndTheJsonShape) {
  EXPECT_EQ(ok("workspace_tree").dump(), R"({"name":"proj","path":"","kind":"dir","children":[]})");
  put(proj / "src" / "main.cpp", "x");
  // A file has null children and an empty folder has [], so the two can be told apart. Paths are
  // relative to the project, and the root's is empty.
  EXPECT_EQ(ok("workspace_tree").dump(),
            R"({"name":"proj","path":"","kind":"dir","children":[{"name":"src","path":"src","kind":"dir",)"
            R"("children":[{"name":"main.cpp","path":"src/main.cpp","kind":"file","children":null}]}]})");
}

TEST_F(TreeTest, SkipsTheLeftOutNamesAndSortsFoldersFirst) {
  // Names are left out on an exact match, so "Build" and "node_modules2" stay while the plain
  // files "build" and "dist" go. Sorting ignores case: "a" comes before "B".
  for (const char* dir : {"B", "a", "node_modules", ".git", "Build", "node_modules2"}) fs::create_directories(proj / dir);
  for (const char* file : {"C.txt", "b.txt", "build", "dist"}) put(proj / file, "x");
  put(proj / "a" / "target", "left out at every depth");
  std::vector<std::string> names;
  const auto tree = ok("workspace_tree");
  for (const auto& child : tree["children"]) names.push_back(child["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "Build", "node_modules2", "b.txt", "C.txt"}));
  EXPECT_TRUE(tree["children"][0]["children"].empty());
}

TEST_F(TreeTest, DepthIsCutBelowEightWithoutAnError) {
  fs::path deep = proj;
  for (int i = 1; i <= 12; ++i) {
    deep /= fmt::format("d{}", i);
    put(deep / "f.txt", "x");
  }
  auto node = ok("workspace_tree");
  int depth = 0;
  while (true) {
    ordered_json next;
    for (const auto& c : node["children"])
      if (c["kind"] == "dir") next = c;
    if (next.is_null()) break;
    node = next;
    ++depth;
    // Folders d1 to d7 show their file and the next folder. At d8 only the file is left: d9 is
    // dropped, not shown as an empty folder.
    EXPECT_EQ(node["children"].size(), depth < 8 ? 2u : 1u) << depth;  // its file (and the next folder)
  }
  EXPECT_EQ(depth, 8);
}

TEST_F(TreeTest, BudgetAndBreadthLimits) {
  // 20 folders of 300 files make 6021 nodes with the root, more than the budget of 5000, while 300
  // stays under the limit for one folder.
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 300; ++f) put(proj / fmt::format("d{:02}", d) / fmt::format("f{:03}", f), "");
  const auto tree = ok("workspace_tree");
  EXPECT_EQ(count(tree), 5000u);

  fs::remove_all(proj);
  // Now the reverse: 1000 files in one folder are far below the budget, so the cut at 400 comes
  // from the breadth limit.
  for (int f = 0; f < 1000; ++f) put(proj / "wide" / fmt::format("f{:04}", f), "");
  const auto wide = ok("workspace_tree");
  EXPECT_EQ(wide["children"][0]["children"].size(), 400u);
}

TEST_F(TreeTest, LinkLoopsStayBounded) {
  fs::create_directories(proj / "a");
  // The link leads from a back to the project root, so following it without a limit would never
  // end.
  fs::create_directory_symlink("..", proj / "a" / "up");
  const auto tree = ok("workspace_tree");
  EXPECT_LE(count(tree), 5000u);
}

TEST_F(TreeTest, PreviewReadsProjectFilesOnly) {
  put(proj / "src" / "a.txt", "hello");
  put(tmp / "other.txt", "secret");
  fs::create_symlink(tmp / "other.txt", proj / "link.txt");
  // 300000 bytes is the largest size still shown; one byte more is refused.
  put(proj / "exact.txt", std::string(300000, 'x'));
  put(proj / "big.txt", std::string(300001, 'x'));
  put(proj / "img.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((proj / "pipe").c_str(), 0600), 0);  // listed in the tree; must not stall the preview
  // Leading slashes are dropped, so such a path still starts at the project root, not at the root
  // of the file system.
  for (const char* p : {"src/a.txt", "/src/a.txt", "//src/a.txt"}) EXPECT_EQ(ok("read_file_preview", {{"path", p}}), "hello");
  EXPECT_EQ(ok("read_file_preview", {{"path", "exact.txt"}}).get<std::string>().size(), 300000u);
  // link.txt lies inside the project but its target does not, so the check has to follow links.
  // The image's bytes are not valid UTF-8 and give the same kind of read error as the pipe.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"../other.txt", "path escapes the project root"},
      {"link.txt", "path escapes the project root"},
      {"missing.txt", "file does not exist"},
      {"src", "cannot preview a directory"},
      {"big.txt", "file too large to preview"},
      {"img.png", "read " + (proj / "img.png").string()},
      {"pipe", "read " + (proj / "pipe").string()},
  };
  for (const auto& c : cases) EXPECT_EQ(error("read_file_preview", {{"path", c.path}}), c.message) << c.path;
}

}  // namespace
}  // namespace tessa::workspace
