/*
 * Records the state of files before a session changes them and checks that a restore brings that
 * state back. write_checkpoint adds a snapshot to the session's JSON file, read_run_checkpoint
 * reads it, and restore_run_checkpoint writes old contents back or deletes files that did not
 * exist. A snapshot has to be taken before the change, and the first one of a path wins. Later
 * tests cover damaged records, failed restores, threads, and the removal of checkpoints together
 * with their chats, through the dispatcher's commands.
 */
#include "workspace/checkpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "app/dispatcher.h"
#include "fixtures/error_text.h"
#include "fixtures/files.h"
#include "fixtures/temp_dir.h"
#include "platform/headless_shell.h"
#include "util/atomic_file.h"
#include "workspace/store_commands.h"

namespace tessa::workspace {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::put;
using testing::ScopedEnv;
using testing::TempDir;

// Every entry below `root`: files with their bytes, folders as "<dir>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Folders have entries of their own, so an empty folder that is missing or left over makes two
  // trees differ as well. The map is sorted, so the order in which the file system lists entries
  // does not matter.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : util::read_file(e.path());
  }
  return out;
}

// `record` has to run before the change it protects, because it stores the file as it is at that
// moment. SetUp makes the project but not `dir`, so recording has to create the checkpoint folder
// itself.
struct CheckpointTest : ::testing::Test {
  TempDir tmp;
  fs::path project = tmp / "project";
  fs::path dir = tmp / "checkpoints";
  void SetUp() override { fs::create_directories(project); }
  void record(const std::string& session, const std::string& rel) { write_checkpoint(dir, session, project / rel); }
};

// Each change is recorded the way the file tools record it, then undone by the restore.
TEST_F(CheckpointTest, RestoresEveryKindOfChangeExactly) {
  // The explicit length of 11 is needed because the bytes contain a NUL, which would otherwise end
  // the string after eight.
  const std::string binary("\x89PNG\r\n\x1a\n\x00\xff\xfe", 11);
  put(project / "written.txt", "original\n");
  put(project / "edited.txt", "line 1\nline 2\n");
  put(project / "deleted.txt", "keep me");
  put(project / "moved.txt", "moving");
  put(project / "image.png", binary);
  put(project / "deep/er/nested.txt", "nested");
  put(project / "untouched.txt", "same");
  const auto before = tree_of(project);

  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"write", [&] { record("s1", "written.txt"); put(project / "written.txt", "replaced"); }},
      {"edit twice",
       [&] {
         record("s1", "edited.txt");
         put(project / "edited.txt", "line 1\nchanged\n");
         record("s1", "edited.txt");
         put(project / "edited.txt", "changed again\n");
       }},
      {"create", [&] { record("s1", "created.txt"); put(project / "created.txt", "new"); }},
      {"create in new folder", [&] { record("s1", "new/sub/file.txt"); put(project / "new/sub/file.txt", "x"); }},
      {"delete", [&] { record("s1", "deleted.txt"); fs::remove(project / "deleted.txt"); }},
      {"move",
       [&] {
         // A move is recorded as two paths: the source, which exists, and the target, which does
         // not yet. The restore then writes the source back and deletes the target.
         record("s1", "moved.txt");
         record("s1", "moved-to.txt");
         fs::rename(project / "moved.txt", project / "moved-to.txt");
       }},
      {"binary", [&] { record("s1", "image.png"); put(project / "image.png", "not an image any more"); }},
      {"parent removed",
       [&] {
         // The restore has to make "deep/er" again before it can write the file.
         record("s1", "deep/er/nested.txt");
         fs::remove_all(project / "deep");
       }},
  };
  for (const auto& c : changes) c.apply();
  // A later run of the same session edits a file again: the first recorded state still wins.
  record("s1", "written.txt");
  put(project / "written.txt", "second run");

  const auto outcome = restore_run_checkpoint(dir, "s1");
  EXPECT_TRUE(outcome.failures.empty());
  // Nine different paths were recorded: six that existed (written, edited, deleted, moved, image,
  // nested) and three that did not (created, new/sub/file.txt, moved-to). Repeated recordings of a
  // path add nothing.
  EXPECT_EQ(outcome.count, 9u);
  auto after = tree_of(project);
  // Folders the agent created stay (only files are recorded); everything else is as before.
  after.erase("new/sub");
  after.erase("new");
  EXPECT_EQ(after, before);

  // The checkpoint is not consumed: a second restore writes the six recorded files again (the
  // created ones are gone already).
  put(project / "written.txt", "changed after the restore");
  // A recorded path that did not exist counts when there is something to delete, so the three
  // created files are missing from this count.
  EXPECT_EQ(restore_run_checkpoint(dir, "s1").count, 6u);
  EXPECT_EQ(util::read_file(project / "written.txt"), "original\n");
}

TEST_F(CheckpointTest, FileHoldsTheRecordInDeclaredOrder) {
  put(project / "a.txt", "text");
  // These two bytes are not UTF-8, so the text goes into an extra base64 member, "/wA=", and
  // "content" is null. For the other entries that member is left out.
  put(project / "b.bin", std::string("\xff\x00", 2));
  fs::create_directory(project / "folder");
  // The four names give the four forms of a snapshot: text, a missing file, binary data and a
  // folder. The folder is marked as existing but has no content in either form, which sets it
  // apart from a missing file.
  for (auto rel : {"a.txt", "missing.txt", "b.bin", "folder"}) record("s-1_X", rel);
  const auto p = project.string();
  EXPECT_EQ(util::read_file(dir / "s-1_X.json"),
            "{\n  \"session_id\": \"s-1_X\",\n  \"snapshots\": [\n"
            "    {\n      \"absolute_path\": \"" + p + "/a.txt\",\n      \"existed\": true,\n      \"content\": \"text\"\n    },\n"
            "    {\n      \"absolute_path\": \"" + p + "/missing.txt\",\n      \"existed\": false,\n      \"content\": null\n    },\n"
            "    {\n      \"absolute_path\": \"" + p + "/b.bin\",\n      \"existed\": true,\n      \"content\": null,\n"
            "      \"content_base64\": \"/wA=\"\n    },\n"
            "    {\n      \"absolute_path\": \"" + p + "/folder\",\n      \"existed\": true,\n      \"content\": null\n    }\n"
            "  ]\n}");
}

TEST_F(CheckpointTest, ReadsRecordsWithOtherMemberOrdersAndExtraMembers) {
  // Members are found by name, unknown ones are ignored, and a missing "content" reads as no
  // value.
  put(dir / "s.json", R"({"snapshots":[{"existed":true,"absolute_path":"/x","extra":1},
                                       {"content":"t","absolute_path":"/y","existed":true}],"session_id":"s","v":2})");
  const auto c = read_run_checkpoint(dir, "s");
  ASSERT_EQ(c.snapshots.size(), 2u);
  EXPECT_EQ(c.snapshots[0].absolute_path, "/x");
  EXPECT_FALSE(c.snapshots[0].content.has_value());
  EXPECT_EQ(c.snapshots[1].content, "t");
  // Reading a session that has no record answers an empty one and must not create a file for it.
  EXPECT_TRUE(read_run_checkpoint(dir, "none").snapshots.empty());
  EXPECT_FALSE(fs::exists(dir / "none.json"));
}

TEST_F(CheckpointTest, DamagedCheckpointIsMovedAsideAndANewRecordStarts) {
  // The three texts are damaged in different ways: required members are missing, the text breaks
  // off, and the outermost value is an array instead of an object.
  for (std::string damaged : {"{}", R"({"session_id":"s","snapshots":[{"absolute_path":)", "[]"}) {
    // Each round starts without the folder, since a copy moved aside in an earlier round would
    // spoil the count of one below.
    fs::remove_all(dir);
    put(dir / "s.json", damaged);
    EXPECT_NE(error_of([&] { restore_run_checkpoint(dir, "s"); }), "(no error)") << damaged;
    put(project / "f.txt", "before");
    record("s", "f.txt");
    put(project / "f.txt", "after");
    // The new record holds the one snapshot taken after the damage; nothing is carried over from
    // the damaged text.
    EXPECT_EQ(read_run_checkpoint(dir, "s").snapshots.size(), 1u);
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("s.json.damaged-")) aside.push_back(util::read_file(e.path()));
    ASSERT_EQ(aside.size(), 1u) << damaged;
    // The copy moved aside keeps the damaged bytes unchanged, so what was in it is not lost.
    EXPECT_EQ(aside[0], damaged);
    EXPECT_EQ(restore_run_checkpoint(dir, "s").count, 1u);
    EXPECT_EQ(util::read_file(project / "f.txt"), "before");
  }
}

TEST_F(CheckpointTest, RestoreGoesOnAfterAFailedFileAndReportsIt) {
  put(project / "blocked/inner.txt", "inner");
  put(project / "a.txt", "a");
  put(project / "z.txt", "z");
  // a.txt and z.txt stand on either side of the blocked file in the record. Whichever way the
  // restore goes through it, one of them comes after the failure, and both have to be restored.
  record("s", "a.txt");
  record("s", "blocked/inner.txt");
  record("s", "gone.txt");
  record("s", "z.txt");
  put(project / "a.txt", "A");
  put(project / "z.txt", "Z");
  fs::remove_all(project / "blocked");
  put(project / "blocked", "a file where the folder was");  // the parent can no longer be made
  fs::create_directory(project / "gone.txt");              // a folder where no file was: cannot be deleted
  const auto outcome = restore_run_checkpoint(dir, "s");
  // The one failure is the file whose parent is now a plain file. The folder at gone.txt is not
  // listed as a failure but is included in the count.
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].path, (project / "blocked/inner.txt").string());
  EXPECT_EQ(outcome.failures[0].error, "Not a directory (os error 20)");
  EXPECT_EQ(outcome.count, 3u);  // a.txt, z.txt and the folder that could not go
  EXPECT_EQ(util::read_file(project / "a.txt"), "a");
  EXPECT_EQ(util::read_file(project / "z.txt"), "z");
}

TEST_F(CheckpointTest, EightThreadsRecordingIntoOneSessionLoseNothing) {
  constexpr int kThreads = 8, kFiles = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        // The files do not exist, so the snapshots only say that. What is tested is the adding:
        // two threads that read the same record and write it back one after the other would lose a
        // snapshot.
        record("shared", "t" + std::to_string(t) + "_" + std::to_string(i) + ".txt");
        record("shared", "common_" + std::to_string(i % 5) + ".txt");  // recorded by every thread
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto c = read_run_checkpoint(dir, "shared");
  std::set<std::string> paths;
  for (const auto& s : c.snapshots) paths.insert(s.absolute_path);
  // Eight threads with 12 files of their own make 96, and i % 5 gives five common names, so 101
  // are expected. The set of the same size shows that no common name was recorded twice.
  EXPECT_EQ(c.snapshots.size(), std::size_t{kThreads * kFiles + 5});
  EXPECT_EQ(paths.size(), c.snapshots.size());
}

// The first state of a path wins even when its name is not UTF-8 (it is stored with U+FFFD).
TEST_F(CheckpointTest, NameThatIsNotUtf8IsRecordedOnce) {
  // The byte E9 followed by a dot is not valid UTF-8. The stored path has U+FFFD in its place, so
  // the search for an earlier snapshot has to compare the converted name. With the raw name it
  // would find none and add "second" as a new snapshot.
  const std::string name = "caf\xe9.txt";
  put(project / name, "first");
  record("s", name);
  put(project / name, "second");
  record("s", name);
  const auto c = read_run_checkpoint(dir, "s");
  ASSERT_EQ(c.snapshots.size(), 1u);
  EXPECT_EQ(c.snapshots[0].absolute_path, project.string() + "/caf\xef\xbf\xbd.txt");
  EXPECT_EQ(c.snapshots[0].content, "first");
}

// Each record is written whole and exactly as the record it holds, also when the file was
// changed by someone else between two recordings.
TEST_F(CheckpointTest, RecordsWrittenOneByOneMatchAFullWriteAndHonourOutsideChanges) {
  // The line breaks and quotes in the contents have to be escaped in JSON, so the comparison
  // covers that too.
  for (auto rel : {"a.txt", "b.txt", "c.txt"}) put(project / rel, std::string("line\n\"") + rel + "\"\n");
  // Reads the record back and writes it out as a whole; the file on disk must have exactly these
  // bytes.
  auto full_text = [&] { return util::dump_pretty(checkpoint_to_json(read_run_checkpoint(dir, "s"))); };
  record("s", "a.txt");
  record("s", "b.txt");
  EXPECT_EQ(util::read_file(dir / "s.json"), full_text());

  // Replaced from outside with a record of the same length: the next recording builds on it.
  auto outside = util::read_file(dir / "s.json");
  const auto at = outside.find("/a.txt");
  // Both names have six characters, so the file keeps its size and the size alone does not give
  // the change away.
  outside.replace(at, 6, "/x.txt");
  put(dir / "s.json", outside);
  record("s", "c.txt");
  // a.txt was recorded before, but the outside change turned that snapshot into x.txt. It
  // therefore counts as new and is added at the end, which gives the order x, b, c, a.
  record("s", "a.txt");
  std::vector<std::string> paths;
  for (const auto& s : read_run_checkpoint(dir, "s").snapshots) paths.push_back(fs::path(s.absolute_path).filename());
  EXPECT_EQ(paths, (std::vector<std::string>{"x.txt", "b.txt", "c.txt", "a.txt"}));
  EXPECT_EQ(util::read_file(dir / "s.json"), full_text());
}

TEST_F(CheckpointTest, SessionIdsThatCouldNameOtherFilesAreRefused) {
  // The id becomes the name of the record's file, so separators and dots could lead out of the
  // folder or to another file. Empty ids and ids with a space are refused too, while "s-1_X" above
  // is accepted.
  for (std::string id : {"", "../settings", "a/b", "a.b", "x y"}) {
    EXPECT_EQ(error_of([&] { record(id, "f.txt"); }), "invalid session id") << id;
    EXPECT_EQ(error_of([&] { restore_run_checkpoint(dir, id); }), "invalid session id") << id;
  }
  // The id is checked before anything is created: not even the checkpoint folder exists
  // afterwards.
  EXPECT_FALSE(fs::exists(dir));
}

// Sessions recorded and restored from many threads leave no lock behind once they are done.
TEST_F(CheckpointTest, NothingOfASessionStaysInMemoryAfterItsWork) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Each thread works through 25 sessions of its own and also records into a shared one, so
        // locks for single users and contended ones are both covered.
        const std::string session = "s" + std::to_string(t) + "-" + std::to_string(i);
        record(session, "f" + std::to_string(i % 3) + ".txt");
        record("shared", "g" + std::to_string(t) + ".txt");
        restore_run_checkpoint(dir, session);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The shared session gets one path per thread, g0.txt to g7.txt, and the 25 recordings of each
  // leave one snapshot.
  EXPECT_EQ(read_run_checkpoint(dir, "shared").snapshots.size(), 8u);
  EXPECT_EQ(session_locks_in_use(), 0u);
}

// A chat's checkpoint goes with the chat, one deleted or all of a project's; a chat whose run is
// still ending keeps it until that run has ended (Stop restores from it).
TEST(DeletedChats, TakeTheirCheckpointsWithThem) {
  TempDir tmp;
  // The commands find their data folder through this variable, so it has to point into the
  // temporary folder before they run; `checkpoints` below is the same place spelled out.
  ScopedEnv data("XDG_DATA_HOME", tmp.path().c_str());
  platform::HeadlessShell shell;
  auto state = std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt);
  app::Dispatcher dispatcher(state, shell);
  register_store_commands(dispatcher);
  const auto checkpoints = tmp / "com.pendrowik.tessarivolta" / "checkpoints";
  const json site = "/home/me/site", other = "/home/me/other";
  const std::pair<std::string, json> chats[] = {{"a1", site}, {"a2", site}, {"a3", site}, {"b1", other}};
  put(tmp / "f.txt", "old");
  for (const auto& [id, project] : chats) {
    ASSERT_TRUE(dispatcher.call("save_thread", {{"project", project}, {"thread", {{"id", id}}}}).first);
    write_checkpoint(checkpoints, id, tmp / "f.txt");
  }
  write_checkpoint(checkpoints, "side-1", tmp / "f.txt");  // a session without a chat file
  // The names of the checkpoint files that still exist, as a set, so the order of the listing does
  // not matter.
  auto left = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(checkpoints)) out.insert(e.path().filename());
    return out;
  };

  EXPECT_TRUE(dispatcher.call("delete_thread", {{"project", site}, {"id", "a1"}}).first);
  EXPECT_EQ(left(), (std::set<std::string>{"a2.json", "a3.json", "b1.json", "side-1.json"}));

  // Asking for the flag registers the session as running. The delete still answers 2, for a2 and
  // a3, but a3's checkpoint stays; b1 belongs to the other project and side-1 to no chat.
  const auto run = state->session_cancel_flag("a3");  // a run of a3 is still ending
  EXPECT_EQ(dispatcher.call("delete_all_threads", {{"project", site}}).second, 2);
  EXPECT_EQ(left(), (std::set<std::string>{"a3.json", "b1.json", "side-1.json"}));
  state->cancel_session("a3");
  put(tmp / "f.txt", "changed by the run");
  // The chat is already deleted, yet its run can still be undone from the checkpoint that was
  // kept.
  EXPECT_EQ(restore_run_checkpoint(checkpoints, "a3").count, 1u);
  EXPECT_EQ(util::read_file(tmp / "f.txt"), "old");
  state->remove_session_cancel_flag("a3");
  // With the run's flag removed, ending the session drops the checkpoint that the delete had to
  // leave. For b1 below, whose chat still exists, the same call keeps it.
  end_checkpoint_session(checkpoints, "a3");
  EXPECT_EQ(left(), (std::set<std::string>{"b1.json", "side-1.json"}));
  end_checkpoint_session(checkpoints, "b1");  // a run that ends without its chat being deleted
  EXPECT_EQ(left(), (std::set<std::string>{"b1.json", "side-1.json"}));

  EXPECT_TRUE(dispatcher.call("delete_thread", {{"project", other}, {"id", "b1"}}).first);
  // Deleting a chat that was never saved succeeds too and leaves the other checkpoints alone.
  EXPECT_TRUE(dispatcher.call("delete_thread", {{"project", other}, {"id", "never-saved"}}).first);
  EXPECT_EQ(left(), (std::set<std::string>{"side-1.json"}));
}

TEST(RestoreCheckpointCommand, AnswersTheCountAndRefusesBadIds) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", tmp.path().c_str());
  platform::HeadlessShell shell;
  app::Dispatcher dispatcher(std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell);
  register_store_commands(dispatcher);
  const auto checkpoints = tmp / "com.pendrowik.tessarivolta" / "checkpoints";
  put(tmp / "f.txt", "old");
  write_checkpoint(checkpoints, "chat-1", tmp / "f.txt");
  put(tmp / "f.txt", "new");
  // The second call answers 1 again although the file already has its old text: the checkpoint is
  // kept, and a file written back counts even if nothing changed.
  for (int i = 0; i < 2; ++i) {
    auto [ok, answer] = dispatcher.call("restore_checkpoint", {{"sessionId", "chat-1"}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, 1);
  }
  EXPECT_EQ(util::read_file(tmp / "f.txt"), "old");
  // A session without a checkpoint is not an error but answers 0, while an id that is refused
  // answers with the error text.
  EXPECT_EQ(dispatcher.call("restore_checkpoint", {{"sessionId", "no-such-chat"}}).second, 0);
  EXPECT_EQ(dispatcher.call("restore_checkpoint", {{"sessionId", "../settings"}}).second, "invalid session id");
}

}  // namespace
}  // namespace tessa::workspace
