/*
 * Checks how a path given as text becomes a real one: check_workspace_path with its two scopes,
 * expand_home, access_scope, resolve_in_project and the helpers that pick or create folders. The
 * fixture builds a project beside an outside folder and adds links between them, so each case has
 * a known answer. The table cases go through check, which turns a refusal into text. The random
 * test replaces the table by generated trees and compares everything outside the root before and
 * after using the accepted paths.
 */
#include "workspace/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <set>

#include "util/error.h"
#include "workspace_fixture.h"

namespace tessa::workspace {
namespace {

using testing::WorkspaceTest;
using testing::put;
namespace fs = std::filesystem;

constexpr const char* kEscape =
    "path escapes the workspace root; enable Full PC access in Settings to work outside it";

// Calls check_workspace_path and gives the path, or "ERR:" and the message.
std::string check(const fs::path& root, const std::string& raw, bool full) {
  // An exception of another type is let through and fails the test, so a refusal has to be an
  // Error.
  try {
    return check_workspace_path(root, raw, full).string();
  } catch (const Error& e) {
    return std::string("ERR:") + e.what();
  }
}

struct PathsTest : WorkspaceTest {
  fs::path proj = tmp / "proj";
  fs::path outside = tmp / "outside";
  PathsTest() {
    // The upward link, src/../../outside, can be walked only while src exists.
    fs::create_directories(proj / "src");
    fs::create_directories(outside);
    put(proj / "src" / "a.txt", "a");
    put(outside / "secret.txt", "s");
    fs::create_symlink(outside, proj / "out");                       // a link out of the root
    fs::create_symlink(outside / "made-later", proj / "dangling");   // a dangling link out of the root
    fs::create_symlink("src", proj / "inlink");                     // a link that stays inside
    fs::create_symlink("src/../../outside", proj / "upward");        // relative target climbing out
    fs::create_symlink("loop", proj / "loop");
    fs::create_symlink(proj, tmp / "rootlink");
  }
};

TEST_F(PathsTest, WorkspaceScopeKeepsEveryPathInsideTheRoot) {
  const std::string p = proj.string();
  // Accepted paths come back with links and dots resolved: inlink/a.txt gives src/a.txt. Parts
  // that do not exist still count, so missing/../../outside goes into missing, back to the
  // project, up to tmp and out, and is refused. A name such as ..\other\x begins with two dots but
  // is one name, because a backslash separates nothing.
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"src/new/a.txt", p + "/src/new/a.txt"},
      {"  src/a.txt  ", p + "/src/a.txt"},
      {p + "/src/a.txt", p + "/src/a.txt"},
      {"./src/../src/a.txt", p + "/src/a.txt"},
      {"inlink/a.txt", p + "/src/a.txt"},
      {"src\\..\\..\\x", p + "/src\\..\\..\\x"},  // a backslash is part of the name
      {"..\\other\\x", p + "/..\\other\\x"},
      {"   ", "ERR:path is empty"},
      {"", "ERR:path is empty"},
      {"../other/x", std::string("ERR:") + kEscape},
      {"missing/../../outside/secret.txt", std::string("ERR:") + kEscape},
      {"missing/../../../etc/passwd", std::string("ERR:") + kEscape},
      {"/etc/passwd", std::string("ERR:") + kEscape},
      {"~/notes.txt", std::string("ERR:") + kEscape},
      {"out/secret.txt", std::string("ERR:") + kEscape},
      {"out/new/file.txt", std::string("ERR:") + kEscape},
      {"dangling", std::string("ERR:") + kEscape},
      {"dangling/x", std::string("ERR:") + kEscape},
      {"upward/secret.txt", std::string("ERR:") + kEscape},
      {"loop/x", "ERR:Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(proj, c.raw, false), c.expected) << c.raw;
}

TEST_F(PathsTest, RootThatIsALinkResolvesToItsTarget) {
  const fs::path root = tmp / "rootlink";
  // The root is resolved as well, so the answer names proj and not rootlink. Comparing a resolved
  // path with the unresolved root would refuse files that lie inside.
  EXPECT_EQ(check(root, "src/a.txt", false), (proj / "src" / "a.txt").string());
  EXPECT_EQ(check(root, "src/new.txt", false), (proj / "src" / "new.txt").string());
  EXPECT_EQ(check(root, "../outside/secret.txt", false), std::string("ERR:") + kEscape);
}

TEST_F(PathsTest, MissingRootIsNotReadable) {
  EXPECT_EQ(check(tmp / "gone", "a.txt", false),
            "ERR:workspace root not readable: No such file or directory (os error 2)");
  // Full access does not need the root to exist; the path is joined to it without an error.
  EXPECT_EQ(check(tmp / "gone", "a.txt", true), (tmp / "gone" / "a.txt").string());
}

TEST_F(PathsTest, FullAccessResolvesOutsideTheRoot) {
  EXPECT_EQ(check(proj, "../outside/x", true), (outside / "x").string());
  EXPECT_EQ(check(proj, "out/secret.txt", true), (outside / "secret.txt").string());
  EXPECT_EQ(check(proj, "dangling", true), (outside / "made-later").string());
  EXPECT_EQ(check(proj, "~/notes.txt", true), (home / "notes.txt").string());
  EXPECT_EQ(check(proj, "/no/such/dir/x", true), "/no/such/dir/x");
}

TEST_F(PathsTest, ExpandHomeOnlyExpandsTildeSlash) {
  EXPECT_EQ(expand_home("~"), "~");
  EXPECT_EQ(expand_home("~notes"), "~notes");
  EXPECT_EQ(expand_home("a/~/b"), "a/~/b");
  EXPECT_EQ(expand_home("~\\notes"), "~\\notes");
  EXPECT_EQ(expand_home("~/notes"), (home / "notes").string());
  // Without HOME the tilde becomes a dot, which makes the path relative to the working directory.
  tessa::testing::ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(expand_home("~/x"), "./x");
}

TEST_F(PathsTest, AccessScopeWords) {
  // A word other than the three below means full access, blank and misspelt ones included. The
  // match is on the whole word after trimming and lowering case, so workspaces does not count as
  // workspace.
  for (const char* word : {"", "   ", "read-only", "workspaces", "sandboxed", "full"})
    EXPECT_EQ(access_scope(word), "full") << word;
  for (const char* word : {" Sandbox ", "PROJECT", "workspace"}) EXPECT_EQ(access_scope(word), "workspace") << word;
}

TEST_F(PathsTest, ResolveInProjectAcceptsTheWorkspaceOrAnAttachment) {
  core::Settings settings = state->settings();
  settings.permission = "workspace";
  settings.workspaceDir = proj.string();
  state->set_settings(settings);
  // This file lies outside proj; it is accepted below because it is in the attachments folder of
  // the application data.
  put(data / "com.pendrowik.tessarivolta" / "attachments" / "shot.png", "png");

  EXPECT_EQ(resolve_in_project(*state, "src/a.txt"), proj / "src" / "a.txt");
  const fs::path attached = data / "com.pendrowik.tessarivolta" / "attachments" / "shot.png";
  EXPECT_EQ(resolve_in_project(*state, attached.string()), attached);
  try {
    resolve_in_project(*state, (outside / "secret.txt").string());
    ADD_FAILURE() << "outside file accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "path is outside the project");
  }
  try {
    // A missing outside file is reported as missing, not as outside: existence is settled first.
    resolve_in_project(*state, (outside / "missing.png").string());
    ADD_FAILURE() << "missing file accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST_F(PathsTest, UsableDirFallsBackForAFile) {
  EXPECT_EQ(usable_dir(proj / "src" / "a.txt"), fs::temp_directory_path());
  EXPECT_EQ(usable_dir(tmp / "new" / "deep"), tmp / "new" / "deep");
  EXPECT_TRUE(fs::is_directory(tmp / "new" / "deep"));
}

TEST_F(PathsTest, AttachmentsFolderFollowsTheOpenProject) {
  EXPECT_EQ(attachments_dir(*state), data / "com.pendrowik.tessarivolta" / "attachments");
  state->set_current_project(proj);
  EXPECT_EQ(attachments_dir(*state), proj / ".tessarivolta" / "attachments");
  EXPECT_EQ(default_projects_dir(state->settings()), home / "Documents" / "TESSARIVOLTA");
  // the project does not help when the application-data folder cannot be made
  put(tmp / "blocked", "a file where the data folder should be");
  // A folder cannot be made below a regular file, so the data folder fails while the project is
  // still open.
  tessa::testing::ScopedEnv blocked("XDG_DATA_HOME", (tmp / "blocked").c_str());
  EXPECT_THROW(attachments_dir(*state), Error);
}

TEST_F(PathsTest, ProjectOrDefaultDirIsCreatedWhenMissing) {
  EXPECT_EQ(project_or_default_dir(*state), home / "Documents" / "TESSARIVOLTA");
  EXPECT_TRUE(fs::is_directory(home / "Documents" / "TESSARIVOLTA"));
  state->set_current_project(tmp / "moved-away");
  EXPECT_EQ(project_or_default_dir(*state), tmp / "moved-away");
  EXPECT_TRUE(fs::is_directory(tmp / "moved-away"));
}

// Every entry of `world` outside `root`, not following links: what must never change.
std::set<std::string> outside_entries(const fs::path& world, const fs::path& root) {
  std::set<std::string> out;
  // The iterator's default options do not enter linked folders, so a link is recorded as itself
  // and a loop of links cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(world); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == root) {
      // Without this the walk would enter root, where accepted paths are allowed to create
      // entries.
      it.disable_recursion_pending();
      continue;
    }
    // The link test comes first because is_directory follows links. The mark makes a changed kind
    // visible even when the name stays.
    out.insert(it->path().string() + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
  }
  return out;
}

// Random trees with links of every kind: whatever path is accepted in the workspace scope, creating
// it (folders and file, as the file tools do, following links like the kernel) touches nothing
// outside the root, and an existing accepted path really lies inside the root.
TEST_F(PathsTest, RandomTreesWithLinksFindNoEscape) {
  // The seed is fixed, so a failing round can be run again with the same draws.
  std::mt19937 rng(20261217);
  const std::vector<std::string> names = {"a", "b", "c", "l1", "l2", "l3"};
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  int accepted = 0;
  for (int round = 0; round < 60; ++round) {
    const fs::path world = tmp / ("w" + std::to_string(round));
    const fs::path root = world / "root";
    fs::create_directories(root);
    fs::create_directories(world / "out");
    tessa::testing::ScopedEnv home_here("HOME", (world / "out").c_str());
    // Root stands twice, so at first two draws in four land inside it.
    std::vector<fs::path> folders = {root, root, world / "out", world};
    for (int i = 0; i < 12; ++i) {
      const fs::path at = folders[rng() % folders.size()];
      const fs::path entry = at / pick(names);
      std::error_code ec;
      // symlink_status looks at the entry itself. Following it would report a dangling link as
      // free, and put could then write through that link.
      if (fs::exists(fs::symlink_status(entry, ec))) continue;
      switch (rng() % 3) {
        case 0:
          fs::create_directory(entry, ec);
          folders.push_back(entry);
          break;
        case 1:
          put(entry, "f");
          break;
        default: {
          const std::vector<std::string> targets = {"..", "../..", "../out", "a", "a/../..", "missing/x",
                                                    entry.filename().string(), (world / "out").string(),
                                                    (world / "out" / "new").string(), root.string(),
                                                    (root / "a").string(), "../../out/b", "."};
          fs::create_symlink(pick(targets), entry, ec);
        }
      }
    }
    const auto before = outside_entries(world, root);
    std::vector<std::string> parts = names;
    for (const char* extra : {"..", ".", "missing", "l1", "a"}) parts.push_back(extra);
    for (int i = 0; i < 40; ++i) {
      // One path in five starts at the absolute root, one in seven of the rest at home, and the
      // others are relative.
      std::string raw = rng() % 5 == 0 ? root.string() + "/" : rng() % 7 == 0 ? "~/" : "";
      const int depth = 1 + static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d) raw += (d ? "/" : "") + pick(parts);
      fs::path resolved;
      try {
        resolved = check_workspace_path(root, raw, false);
      } catch (const Error&) {
        continue;
      }
      ++accepted;
      std::error_code ec;
      if (fs::exists(resolved, ec)) {
        EXPECT_TRUE(is_within(fs::canonical(resolved), fs::canonical(root))) << raw << " -> " << resolved;
        continue;
      }
      // Errors are ignored here: a file in the middle of the path may stop the creation, and what
      // counts is whether anything changed outside.
      fs::create_directories(resolved.parent_path(), ec);
      // O_CREAT without O_EXCL follows a dangling last link and creates its target, so a link out
      // that was left unresolved shows up in the comparison.
      const int fd = ::open(resolved.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) ::close(fd);
      ASSERT_EQ(outside_entries(world, root), before) << "escape through " << raw << " -> " << resolved;
    }
  }
  // Of 60 * 40 = 2400 paths more than 200 must be accepted; a check that refused everything would
  // otherwise pass.
  EXPECT_GT(accepted, 200);  // the walk really exercised accepted paths
}

}  // namespace
}  // namespace tessa::workspace
