/*
 * Checks the tools that list, create, delete, move and copy paths, run by name inside a temporary
 * Workspace and verified on the real file system. Paths are given relative to the workspace root
 * and come back absolute; leaving the root fails unless full_access is set. Much of the file is
 * about symbolic links, which are handled as links and not followed to what they point at.
 * Snapshots differ by tool: deleting a file records it, a move records both ends, and making a
 * folder, deleting a folder or copying records nothing.
 */
#include "tools/fs_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tool_test_support.h"

namespace tessa::tools {
namespace {

using test::put;
using test::slurp;
using test::Workspace;
namespace fs = std::filesystem;

// Expected wherever a path leaves the root without full access, so it must equal the tool's
// message word for word.
const std::string kEscapes = "path escapes the workspace root; enable Full PC access in Settings to work outside it";

// Turns a listing into sorted "name:type" strings, because the order in which a folder's entries
// are read is not fixed.
std::vector<std::string> sorted_entries(const json& result) {
  std::vector<std::string> out;
  for (const auto& e : result["entries"]) out.push_back(e["name"].get<std::string>() + ":" + e["type"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListDir, EntriesTypesAndRootDefault) {
  Workspace ws;
  put(ws.root / "a.txt", "a");
  fs::create_directories(ws.root / "sub");
  fs::create_directory_symlink(ws.root / "sub", ws.root / "link-to-sub");
  // The link is reported as a file although it points to a folder: the type is that of the entry
  // itself.
  const std::vector<std::string> expected = {"a.txt:file", "link-to-sub:file", "sub:dir"};
  // A path that is missing, blank or no string, and arguments that are no object, all mean the
  // workspace root. This is more lenient than make_dir, which insists on a path.
  for (const json& args : {json::object(), json{{"path", ""}}, json{{"path", "  "}}, json{{"path", 5}}, json{nullptr},
                           json{{"path", "."}}})
    EXPECT_EQ(sorted_entries(ws.call("list_dir", args)), expected) << args;
  EXPECT_EQ(ws.call("list_dir", {{"path", "sub"}}), (json{{"entries", json::array()}, {"ok", true}}));
  EXPECT_EQ(ws.error("list_dir", {{"path", "a.txt"}}), "list " + (ws.root / "a.txt").string());
  EXPECT_EQ(ws.error("list_dir", {{"path", "nope"}}), "list " + (ws.root / "nope").string());
  EXPECT_EQ(ws.error("list_dir", {{"path", "/"}}), kEscapes);
}

TEST(ListDir, StopsAt2000Entries) {
  Workspace ws;
  // 500 files more than the limit, so the listing has to stop early and still succeed.
  for (int i = 0; i < 2500; ++i) put(ws.root / "many" / std::to_string(i), "");
  EXPECT_EQ(ws.call("list_dir", {{"path", "many"}})["entries"].size(), 2000u);
}

TEST(MakeDir, CreatesParentsAndAcceptsExisting) {
  Workspace ws;
  const json r = ws.call("make_dir", {{"path", "a/b/c"}});
  EXPECT_EQ(r, (json{{"created", true}, {"ok", true}, {"path", (ws.root / "a/b/c").string()}}));
  EXPECT_TRUE(fs::is_directory(ws.root / "a/b/c"));
  // created is true for a folder that was already there as well, so it means "exists now" and does
  // not tell who made it.
  EXPECT_EQ(ws.call("make_dir", {{"path", "a/b"}})["created"], true);
  put(ws.root / "file", "");
  // An existing file in the way is an error, unlike an existing folder.
  EXPECT_EQ(ws.error("make_dir", {{"path", "file"}}), "create " + (ws.root / "file").string());
  EXPECT_EQ(ws.error("make_dir", json::object()), "missing string argument 'path'");
  EXPECT_TRUE(ws.snapshots().empty());
}

TEST(DeletePath, FilesFoldersAndErrors) {
  Workspace ws;
  put(ws.root / "f.txt", "keep me");
  put(ws.root / "full/x.txt", "x");
  fs::create_directories(ws.root / "empty");
  const std::string full = (ws.root / "full").string();
  // Asking for a recursive delete does not turn a missing path into a success.
  EXPECT_EQ(ws.error("delete_path", {{"path", "missing"}, {"recursive", true}}),
            "path does not exist: " + (ws.root / "missing").string());
  EXPECT_EQ(ws.error("delete_path", {{"path", "full"}}), "delete " + full);
  // Only a JSON true makes the delete recursive; the string "true" leaves the full folder refused
  // as if the argument were absent.
  EXPECT_EQ(ws.error("delete_path", {{"path", "full"}, {"recursive", "true"}}), "delete " + full);
  // An empty folder needs no recursive flag.
  EXPECT_EQ(ws.call("delete_path", {{"path", "empty"}})["deleted"], true);
  EXPECT_EQ(ws.call("delete_path", {{"path", "full"}, {"recursive", true}})["path"], full);
  EXPECT_FALSE(fs::exists(ws.root / "full"));
  // Nothing inside a deleted folder is recorded; a deleted file is, before it goes.
  EXPECT_TRUE(ws.snapshots().empty());
  ws.call("delete_path", {{"path", "f.txt"}, {"recursive", true}});
  EXPECT_FALSE(fs::exists(ws.root / "f.txt"));
  ASSERT_EQ(ws.snapshots().size(), 1u);
  EXPECT_EQ(ws.snapshots()[0].content, "keep me");
}

TEST(DeletePath, FilesystemRootRefusedWorkspaceRootAllowed) {
  Workspace ws;
  // Full access lets "/" past the workspace check, so the error seen next comes from the separate
  // refusal of filesystem roots.
  ws.context.full_access = true;
  EXPECT_EQ(ws.error("delete_path", {{"path", "/"}, {"recursive", true}}), "refusing to delete a filesystem root");
  put(ws.root / "a/b.txt", "b");
  // The workspace root is no filesystem root and may be deleted, along with all it holds.
  ws.call("delete_path", {{"path", ws.root.string()}, {"recursive", true}});
  EXPECT_FALSE(fs::exists(ws.root));
}

// A link is deleted as a link: its target, even outside the workspace, stays whole.
TEST(DeletePath, LinkIsDeletedNotItsTarget) {
  Workspace ws;
  testing::TempDir outside;
  put(outside / "data/precious.txt", "precious");
  fs::create_directory_symlink(outside / "data", ws.root / "dir-link");
  fs::create_symlink(outside / "data/precious.txt", ws.root / "file-link");
  // A link to nothing must be deletable too, so the tool cannot decide by whether the target
  // exists.
  fs::create_symlink(ws.root / "gone", ws.root / "dangling");
  for (const char* name : {"dir-link", "file-link", "dangling"}) {
    EXPECT_EQ(ws.call("delete_path", {{"path", name}, {"recursive", true}})["path"], (ws.root / name).string());
    // exists on the path alone would follow the link and report a dangling one as gone even if it
    // were still there; symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws.root / name))) << name;
  }
  EXPECT_EQ(slurp(outside / "data/precious.txt"), "precious");

  // the link's own folder is found as named, even when its name ends in a blank
  put(ws.root / "kept.txt", "kept");
  // This is what would be hit if the folder name "dir " were trimmed on the way.
  put(ws.root / "dir/x", "look-alike");
  fs::create_directories(ws.root / "dir ");
  // Following this link would delete kept.txt instead, so the two files checked at the end cover
  // both wrong targets.
  fs::create_symlink("../kept.txt", ws.root / "dir " / "x");
  EXPECT_EQ(ws.call("delete_path", {{"path", "dir /x"}})["path"], (ws.root / "dir " / "x").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws.root / "dir " / "x")));
  EXPECT_EQ(slurp(ws.root / "kept.txt"), "kept");
  EXPECT_EQ(slurp(ws.root / "dir/x"), "look-alike");
}

TEST(MovePath, RenamesAndRecordsBothEnds) {
  Workspace ws;
  put(ws.root / "a.txt", "A");
  const json r = ws.call("move_path", {{"from", "a.txt"}, {"to", "new/dir/b.txt"}});
  EXPECT_EQ(r, (json{{"from", (ws.root / "a.txt").string()}, {"ok", true}, {"to", (ws.root / "new/dir/b.txt").string()}}));
  EXPECT_EQ(slurp(ws.root / "new/dir/b.txt"), "A");
  const auto snaps = ws.snapshots();
  ASSERT_EQ(snaps.size(), 2u);
  // The source comes first, recorded with its content, then the destination, recorded as absent.
  // That second record is what lets the undo remove the moved file.
  EXPECT_TRUE(snaps[0].existed);
  EXPECT_FALSE(snaps[1].existed);
  // Undoing the session puts the file back and removes the moved copy.
  workspace::restore_run_checkpoint(ws.checkpoints, ws.context.session_id);
  EXPECT_EQ(slurp(ws.root / "a.txt"), "A");
  EXPECT_FALSE(fs::exists(ws.root / "new/dir/b.txt"));
}

// A destination that exists in whatever form is refused: a file, the source itself, or a folder,
// into which nothing is moved. Checks come before actions, so a refused move creates no parent
// folder and takes no snapshot.
TEST(MovePath, RefusesOverwriteSubtreeAndMissingSource) {
  Workspace ws;
  put(ws.root / "a.txt", "A");
  put(ws.root / "b.txt", "B");
  put(ws.root / "tree/leaf.txt", "L");
  // A test that follows links would call this destination free, and a rename would then replace
  // the link.
  fs::create_symlink(ws.root / "nowhere", ws.root / "dangling");
  struct Case {
    const char* from;
    const char* to;
    std::string error;
  } cases[] = {
      {"a.txt", "b.txt", "destination already exists: " + (ws.root / "b.txt").string()},
      {"a.txt", "a.txt", "destination already exists: " + (ws.root / "a.txt").string()},
      {"a.txt", "tree", "destination already exists: " + (ws.root / "tree").string()},
      {"a.txt", "dangling", "destination already exists: " + (ws.root / "dangling").string()},
      {"tree", "tree/inner/deeper", "cannot move a folder into itself: " + (ws.root / "tree").string() + " to " +
                                        (ws.root / "tree/inner/deeper").string()},
      {"ghost", "x", "source does not exist: " + (ws.root / "ghost").string()},
      {"a.txt", "../x.txt", kEscapes},
  };
  for (const auto& c : cases) EXPECT_EQ(ws.error("move_path", {{"from", c.from}, {"to", c.to}}), c.error) << c.to;
  EXPECT_EQ(ws.error("move_path", {{"from", "a.txt"}}), "missing string argument 'to'");
  EXPECT_EQ(slurp(ws.root / "a.txt"), "A");
  EXPECT_EQ(slurp(ws.root / "b.txt"), "B");
  // "tree/inner" would be the parent of the refused destination, so its absence shows that nothing
  // was prepared.
  EXPECT_FALSE(fs::exists(ws.root / "tree/inner"));
  EXPECT_TRUE(ws.snapshots().empty());
}

TEST(MovePath, MovesALinkItself) {
  Workspace ws;
  put(ws.root / "target/t.txt", "T");
  fs::create_directory_symlink("target", ws.root / "link");
  ws.call("move_path", {{"from", "link"}, {"to", "renamed"}});
  EXPECT_TRUE(fs::is_symlink(ws.root / "renamed"));
  // The relative target text is carried over unchanged, not resolved or rewritten.
  EXPECT_EQ(fs::read_symlink(ws.root / "renamed"), "target");
  EXPECT_EQ(slurp(ws.root / "target/t.txt"), "T");
}

// tmpfs to disk: the rename fails with EXDEV and the tree is copied (links as links) and removed.
TEST(MovePath, AcrossFileSystems) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  Workspace ws;
  // The shared-memory folder lies outside the workspace, so these moves need full access.
  ws.context.full_access = true;
  std::string tmpl = "/dev/shm/tessa-move-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so the path must be taken from tmpl after this
  // call.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path shm(tmpl);
  // A destructor also runs when an assertion returns early or a call throws. The error_code form
  // of remove_all reports failures without throwing, which matters while another exception is
  // under way.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{shm};
  put(shm / "tree/a.txt", "a");
  put(shm / "tree/sub/b.txt", "b");
  fs::create_symlink("a.txt", shm / "tree/link");
  put(shm / "single.txt", "one");
  ws.call("move_path", {{"from", (shm / "tree").string()}, {"to", (ws.root / "moved").string()}});
  EXPECT_FALSE(fs::exists(shm / "tree"));
  EXPECT_EQ(slurp(ws.root / "moved/sub/b.txt"), "b");
  // Had the link been followed, a second copy of a.txt would stand here and read_symlink would
  // fail.
  EXPECT_EQ(fs::read_symlink(ws.root / "moved/link"), "a.txt");
  const json r = ws.call("move_path", {{"from", (shm / "single.txt").string()}, {"to", (ws.root / "single.txt").string()}});
  EXPECT_EQ(r["to"], (ws.root / "single.txt").string());
  EXPECT_EQ(slurp(ws.root / "single.txt"), "one");
  EXPECT_FALSE(fs::exists(shm / "single.txt"));
}

// Copying onto an existing folder merges the contents into it: src/a.txt lands on dst/a.txt, not
// in dst/src. Files of the same name are replaced, others in the target stay, and empty folders
// come along.
TEST(CopyPath, FilesTreesMergesAndLinks) {
  Workspace ws;
  put(ws.root / "src/a.txt", "a");
  put(ws.root / "src/sub/b.txt", "b");
  fs::create_symlink("a.txt", ws.root / "src/link");
  fs::create_directories(ws.root / "src/empty");
  put(ws.root / "dst/a.txt", "old");
  put(ws.root / "dst/other.txt", "other");
  const json r = ws.call("copy_path", {{"from", "src"}, {"to", "dst"}});
  EXPECT_EQ(r, (json{{"from", (ws.root / "src").string()}, {"ok", true}, {"to", (ws.root / "dst").string()}}));
  EXPECT_EQ(slurp(ws.root / "dst/a.txt"), "a");
  EXPECT_EQ(slurp(ws.root / "dst/other.txt"), "other");
  EXPECT_EQ(slurp(ws.root / "dst/sub/b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(ws.root / "dst/empty"));
  EXPECT_TRUE(fs::is_symlink(ws.root / "dst/link"));
  EXPECT_EQ(fs::read_symlink(ws.root / "dst/link"), "a.txt");
  // A file over an existing file replaces it; over a folder it fails. Copies record nothing.
  ws.call("copy_path", {{"from", "src/sub/b.txt"}, {"to", "dst/other.txt"}});
  EXPECT_EQ(slurp(ws.root / "dst/other.txt"), "b");
  // The file is not placed inside the folder, and dst/sub is left as the target that failed.
  EXPECT_EQ(ws.error("copy_path", {{"from", "src/a.txt"}, {"to", "dst/sub"}}),
            "copy " + (ws.root / "src/a.txt").string() + " to " + (ws.root / "dst/sub").string());
  EXPECT_EQ(ws.error("copy_path", {{"from", "nope"}, {"to", "x"}}), "source does not exist: " + (ws.root / "nope").string());
  EXPECT_TRUE(ws.snapshots().empty());
}

TEST(CopyPath, RefusesTargetInsideSourceAndFileOntoItself) {
  Workspace ws;
  put(ws.root / "src/a.txt", "a");
  // The name "alias/copy" shows nothing of src, so the check has to resolve links first; the error
  // accordingly names src/copy as the destination.
  fs::create_directory_symlink(ws.root / "src", ws.root / "alias");
  EXPECT_EQ(ws.error("copy_path", {{"from", "src"}, {"to", "src/copy"}}),
            "cannot copy a folder into itself: " + (ws.root / "src").string() + " to " + (ws.root / "src/copy").string());
  // Through a link that leads back into the source.
  EXPECT_EQ(ws.error("copy_path", {{"from", "src"}, {"to", "alias/copy"}}),
            "cannot copy a folder into itself: " + (ws.root / "src").string() + " to " + (ws.root / "src/copy").string());
  EXPECT_EQ(ws.error("copy_path", {{"from", "src/a.txt"}, {"to", "src/a.txt"}}),
            "cannot copy a file onto itself: " + (ws.root / "src/a.txt").string());
  // Opening one file as both source and target could empty it, so its content is checked after the
  // refusal.
  EXPECT_EQ(slurp(ws.root / "src/a.txt"), "a");
  EXPECT_FALSE(fs::exists(ws.root / "src/copy"));
}

// A link standing at the target is replaced, never written through (its target may be outside).
TEST(CopyPath, DoesNotWriteThroughALinkAtTheTarget) {
  Workspace ws;
  testing::TempDir outside;
  put(outside / "secret.txt", "secret");
  put(ws.root / "a.txt", "a");
  fs::create_symlink(outside / "secret.txt", ws.root / "trap");
  ws.call("copy_path", {{"from", "a.txt"}, {"to", "trap"}});
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  // The link was removed and a regular file put in its place, which leaves secret.txt outside
  // untouched.
  EXPECT_FALSE(fs::is_symlink(ws.root / "trap"));
  EXPECT_EQ(slurp(ws.root / "trap"), "a");
}

}  // namespace
}  // namespace tessa::tools
