/*
 * Drives the browse_dirs and create_folder commands through the fixture's ok and error helpers,
 * and drive_roots_from directly with mountinfo text. The command tests work in the fixture's
 * temporary home and tmp folders and compare the JSON answers with paths built there. Where a
 * refusal is expected, testing::listing records the tree before the calls and again after them, so
 * a refused call that still left a folder behind would fail the test.
 */
#include "workspace/folder_browser.h"

#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
using testing::put;
namespace fs = std::filesystem;

struct BrowserTest : WorkspaceTest {
  fs::path default_dir = home / "Documents" / "TESSARIVOLTA";
};

TEST_F(BrowserTest, WithoutAPathListsTheDefaultFolderCreatingIt) {
  // An absent, null or blank path means the default folder. The first pass has to create it; the
  // other two find it there and must answer the same.
  for (const json& body : {json::object(), json{{"path", nullptr}}, json{{"path", "   "}}}) {
    const auto listing = ok("browse_dirs", body);
    EXPECT_EQ(listing["path"], default_dir.string()) << body.dump();
    EXPECT_EQ(listing["parent"], (home / "Documents").string());
    EXPECT_EQ(listing["entries"], ordered_json::array());
    EXPECT_EQ(listing["drives"][0], "/");
  }
  EXPECT_TRUE(fs::is_directory(default_dir));
  // the settings' folder takes its place
  core::Settings s = state->settings();
  s.workspaceDir = (tmp / "mine").string();
  state->set_settings(s);
  EXPECT_EQ(ok("browse_dirs")["path"], (tmp / "mine").string());
}

TEST_F(BrowserTest, ListsSubFoldersSortedWithoutFilesOrLinks) {
  const fs::path dir = tmp / "pick";
  // The order ignores case by comparing as lower case: '_' (0x5f) comes before 'a' (0x61) but
  // after 'A' (0x41), so _c ahead of A shows the folding. The name starting with a two-byte UTF-8
  // letter sorts after the ASCII ones.
  for (const char* name : {"b", "A", "_c", "1d", "gamma", "Beta", "alpha", "\xc3\x84pfel", ".hidden"})
    fs::create_directories(dir / name);
  put(dir / "file.txt", "x");
  // The target is a real folder, so a check that follows links would list it.
  fs::create_directory_symlink(dir / "b", dir / "linked");
  const auto listing = ok("browse_dirs", {{"path", "  " + dir.string() + "  "}});
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["path"], (dir / e["name"].get<std::string>()).string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "1d", "_c", "A", "alpha", "b", "Beta", "gamma",
                                             "\xc3\x84pfel"}));
  // Position 0 is the opening brace, so 1 means that path is the first key.
  EXPECT_EQ(listing.dump().find("\"path\":"), 1u);  // key order: path, parent, entries, drives
}

TEST_F(BrowserTest, RootHasNoParent) {
  const auto listing = ok("browse_dirs", {{"path", "/"}});
  EXPECT_EQ(listing["path"], "/");
  EXPECT_EQ(listing["parent"], nullptr);
  EXPECT_EQ(ok("browse_dirs", {{"path", "/usr"}})["parent"], "/");
}

TEST_F(BrowserTest, MissingFoldersAndFilesFailWithoutCreatingAnything) {
  put(tmp / "file.txt", "x");
  const auto before = testing::listing(tmp.path());
  EXPECT_EQ(error("browse_dirs", {{"path", (tmp / "no" / "such").string()}}), "No such file or directory (os error 2)");
  EXPECT_EQ(error("browse_dirs", {{"path", (tmp / "file.txt").string()}}),
            "cannot read " + (tmp / "file.txt").string() + ": Not a directory (os error 20)");
  EXPECT_EQ(testing::listing(tmp.path()), before);
}

TEST_F(BrowserTest, CreateFolderRules) {
  const std::string parent = tmp.path().string();
  EXPECT_EQ(ok("create_folder", {{"parent", " " + parent + " "}, {"name", "  new  "}}), parent + "/new");
  EXPECT_TRUE(fs::is_directory(tmp / "new"));
  EXPECT_EQ(ok("create_folder", {{"parent", parent}, {"name", "new"}}), parent + "/new");
  // A single dot is accepted and joined as it stands, while a name with two dots in a row is
  // refused below.
  EXPECT_EQ(ok("create_folder", {{"parent", parent}, {"name", "."}}), parent + "/.");

  put(tmp / "plain", "x");
  const auto before = testing::listing(tmp.path());
  // An existing folder counts as success above, but an existing file of that name is an error, and
  // a missing parent is not created.
  struct Case {
    std::string parent, name, message;
  } cases[] = {
      {parent, "a..b", "invalid folder name"},
      {parent, "x/y", "invalid folder name"},
      {parent, "x\\y", "invalid folder name"},
      {parent, "   ", "invalid folder name"},
      {parent, "", "invalid folder name"},
      {(tmp / "missing").string(), "x", "folder does not exist"},
      {parent, "plain", "File exists (os error 17)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("create_folder", {{"parent", c.parent}, {"name", c.name}}), c.message) << c.name;
  EXPECT_EQ(testing::listing(tmp.path()), before);
}

// The fifth field is the mount point, with a space written as octal 040. /proc and /mnt itself are
// left out, the repeated /mnt/backup is listed once, and empty input still gives the root.
TEST(DriveRoots, RootThenVolumeMountsInNameOrder) {
  const std::string mountinfo =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
      "41 22 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n"
      "42 22 8:49 / /run/media/me/CARD rw - exfat /dev/sdd1 rw\n"
      "43 22 0:5 / /proc rw - proc proc rw\n"
      "44 22 8:50 / /mnt rw - ext4 /dev/sdd2 rw\n"
      "45 22 8:33 / /mnt/backup rw - ext4 /dev/sdc1 rw\n";
  EXPECT_EQ(drive_roots_from(mountinfo),
            (std::vector<std::string>{"/", "/media/usb stick", "/mnt/backup", "/run/media/me/CARD"}));
  EXPECT_EQ(drive_roots_from(""), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace tessa::workspace
