/*
 * Checks a store that keeps each chat as one JSON file, named by the project's key, two
 * underscores and the chat's id. One group of tests calls the save, load, list, rename and delete
 * functions directly on a temporary folder and often compares the raw file text. Files written
 * with put bring in content that save_thread would not produce, such as broken JSON or an id that
 * differs from the file name. The last group sends the same work through the dispatcher, where the
 * folder is found through XDG_DATA_HOME.
 */
#include "workspace/thread_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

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

// Gives the raw text, so tests can compare indentation, member order and the missing final
// newline, which parsing would hide.
std::string get(const fs::path& path) { return util::read_file(path); }

// Letters are lowercased and other characters such as ':', '\\', '.', '-' and space become one
// underscore each, so "C:\\work" gives "c__work". A leading "\\\\?\\" is dropped, but leading
// spaces before a real path are kept as underscores. A non-ASCII letter gives one underscore, not
// one per byte, and the key is cut at 120 characters. A blank path counts as no project.
TEST(ProjectKey, MapsProjectPathsToFileNameKeys) {
  // One literal below is split before "code" because a hex escape takes in all hex digits that
  // follow, and 'c' is one.
  struct Case {
    std::optional<std::string> project;
    std::string key;
  } cases[] = {
      {std::nullopt, "global"},
      {"", "global"},
      {"   ", "global"},
      {"\xE2\x80\x83", "global"},  // an em space is white space too
      {"C:\\work\\My Site", "c__work_my_site"},
      {"\\\\?\\C:\\work\\app", "c__work_app"},
      {"  C:\\x", "__c__x"},
      {"D:\\Projekte\\\xC3\x9Cn\xC3\xAF" "code", "d__projekte__n_code"},
      {"/home/me/Site-1.2", "_home_me_site_1_2"},
      {std::string(200, 'A'), std::string(120, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(project_key(c.project), c.key) << c.project.value_or("(none)");
}

struct ThreadStoreTest : ::testing::Test {
  TempDir tmp;
  // Must stay below tmp: members are initialized in the order of declaration, and this one reads
  // tmp.
  fs::path dir = tmp.path();
  // Its key is "_home_me_site", so the files of this project begin with "_home_me_site__".
  const std::optional<std::string> project = std::string("/home/me/site");
};

TEST_F(ThreadStoreTest, SaveWritesSortedIndentedJsonAndLoadKeepsEveryMemberAndNumberType) {
  // The numbers are picked to be easily damaged: 18446744073709551615 is the largest unsigned
  // 64-bit value and would lose digits as a double, and 1.0 could turn into 1.
  const auto thread = json::parse(R"({"id":"0b7d-41aa_X","title":"Plan","updatedMs":1700000000000,
    "messages":[{"role":"user","z":1,"a":[3,2,1]}],"ratio":1.0,"neg":-3,"big":18446744073709551615,
    "tiny":1e-300,"future":{"nested":{"b":true,"a":null}}})");
  save_thread(dir, project, thread);
  const auto file = dir / "_home_me_site__0b7d-41aa_X.json";
  ASSERT_TRUE(fs::exists(file));
  const auto text = get(file);
  // Comparing the beginning is enough to pin the two-space indent, the full large number and the
  // sorting inside nested objects, where "a" now precedes "b".
  const std::string start = "{\n  \"big\": 18446744073709551615,\n  \"future\": {\n    \"nested\": {\n      \"a\": null,";
  EXPECT_EQ(text.substr(0, start.size()), start);
  const auto loaded = load_thread(dir, project, "0b7d-41aa_X");
  EXPECT_EQ(loaded, thread);
  // JSON equality treats 1.0 and 1 as the same, so the comparison above would miss a changed
  // number type.
  EXPECT_TRUE(loaded["ratio"].is_number_float());
  EXPECT_TRUE(loaded["neg"].is_number_integer());
  EXPECT_TRUE(loaded["big"].is_number_unsigned());
  EXPECT_EQ(loaded["messages"][0]["a"], json::parse("[3,2,1]"));
  // A second save rewrites the whole file.
  save_thread(dir, project, json{{"id", "0b7d-41aa_X"}});
  // Nothing is merged: title, messages and the other members of the first save are gone. The text
  // ends without a newline.
  EXPECT_EQ(get(file), "{\n  \"id\": \"0b7d-41aa_X\"\n}");
}

TEST_F(ThreadStoreTest, MembersAreStoredInByteOrderOfTheirKeys) {
  // The members arrive in another order, with messages last, so the expected text cannot come from
  // keeping the input's order.
  save_thread(dir, std::nullopt, json::parse(R"({"id":"t","title":"x","updatedMs":1,"messages":[]})"));
  EXPECT_EQ(get(dir / "global__t.json"),
            "{\n  \"id\": \"t\",\n  \"messages\": [],\n  \"title\": \"x\",\n  \"updatedMs\": 1\n}");
}

TEST_F(ThreadStoreTest, CrashBetweenWriteAndRenameLeavesThePreviousFileWhole) {
  save_thread(dir, project, json{{"id", "t1"}, {"title", "before"}});
  const auto file = dir / "_home_me_site__t1.json";
  const auto before = get(file);
  // The hook throws inside the atomic write. It stays set across calls, so the save and the rename
  // below both run into it.
  util::set_atomic_write_hook([](const fs::path&) { throw Error("simulated crash"); });
  EXPECT_EQ(error_of([&] { save_thread(dir, project, json{{"id", "t1"}, {"title", "after"}}); }), "simulated crash");
  EXPECT_EQ(error_of([&] { rename_thread(dir, project, "t1", "renamed"); }), "simulated crash");
  // Cleared before the checks, so that later writes in this process do not throw as well.
  util::set_atomic_write_hook(nullptr);
  EXPECT_EQ(get(file), before);
  // The chat's own file is the one expected entry; a leftover temporary would make it two.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

// Two errors are told apart. A value that is not an object, or whose id is absent or not a string,
// has no id; a string that is empty or holds characters such as '.' and '/' is an invalid one.
TEST_F(ThreadStoreTest, SaveRefusesValuesWithoutAUsableId) {
  struct Case {
    json thread;
    std::string error;
  } cases[] = {
      {json{{"title", "x"}}, "thread has no id"},
      {json{{"id", 5}}, "thread has no id"},
      {json{{"id", nullptr}}, "thread has no id"},
      {json::array({"id"}), "thread has no id"},
      {json("t"), "thread has no id"},
      {json(nullptr), "thread has no id"},
      {json{{"id", ""}}, "invalid thread id"},
      {json{{"id", "../x"}}, "invalid thread id"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { save_thread(dir, project, c.thread); }), c.error) << c.thread.dump();
  // The refusal has to come before any write, so not even a temporary file may appear.
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ThreadStoreTest, ListsTwoHundredChatsNewestFirstAndSkipsWhatIsNotAChatOfTheProject) {
  // 37 and 200 share no factor, so the 200 times are all different and run from 1000 to 1199 out
  // of order: chat 1 gets 1037, chat 6 gets 1022. A listing in order of creation or of id would
  // fail the check below.
  for (int i = 0; i < 200; ++i)
    save_thread(dir, project, json{{"id", "c" + std::to_string(i)}, {"title", "chat " + std::to_string(i)},
                                   {"updatedMs", 1000 + (i * 37) % 200}});
  // Each of these must stay out of the list for its own reason: unreadable JSON, another
  // extension, an id that differs from the file name, and a chat of another project. That last one
  // has the newest time, so it would come first if it leaked in.
  put(dir / "_home_me_site__broken.json", "{not json");
  put(dir / "_home_me_site__x.txt", R"({"id":"x"})");
  put(dir / "_home_me_site__mismatch.json", R"({"id":"other"})");
  save_thread(dir, std::string("/elsewhere"), json{{"id", "c1"}, {"updatedMs", 5000}});
  const auto list = list_threads(dir, project);
  ASSERT_EQ(list.size(), 200u);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].updated_ms, list[i].updated_ms);
  std::set<std::string> ids;
  for (const auto& s : list) {
    ids.insert(s.id);
    // The title repeats the number in the id, so a summary mixed from two files would be noticed.
    EXPECT_EQ(s.title, "chat " + s.id.substr(1));
  }
  EXPECT_EQ(ids.size(), 200u);
}

// A listing keeps what it read of each file; the next one must still see every change made since.
TEST_F(ThreadStoreTest, ListingsFollowChatsChangedSinceTheLastOne) {
  for (const char* id : {"a", "b", "c", "d"}) save_thread(dir, project, json{{"id", id}, {"title", id}, {"updatedMs", 1}});
  // Unreadable at first and mended later: a failed read must not be remembered as final.
  put(dir / "_home_me_site__e.json", "{broken");
  // Makes a new listing on every call and keys it by id, so the order of the list does not matter
  // here.
  auto titles = [&] {
    std::map<std::string, std::string> out;
    for (const auto& s : list_threads(dir, project)) out[s.id] = s.title;
    return out;
  };
  using Titles = std::map<std::string, std::string>;
  EXPECT_EQ(titles(), (Titles{{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}));
  save_thread(dir, project, json{{"id", "a"}, {"title", "a, saved again"}, {"updatedMs", 2}});
  rename_thread(dir, project, "b", "b, renamed");
  // This file changes without save_thread or rename_thread, so a listing cannot depend on those
  // functions to learn of changes; it has to look at the file.
  put(dir / "_home_me_site__c.json", R"({"id":"c","title":"c, written in place","updatedMs":3})");
  // The first listing read this chat well. What it kept must not be shown now that the file no
  // longer parses.
  put(dir / "_home_me_site__d.json", "{no longer a chat");
  put(dir / "_home_me_site__e.json", R"({"id":"e","title":"e, mended"})");
  EXPECT_EQ(titles(), (Titles{{"a", "a, saved again"}, {"b", "b, renamed"}, {"c", "c, written in place"},
                              {"e", "e, mended"}}));
  delete_thread(dir, project, "a");
  EXPECT_EQ(titles().count("a"), 0u);
}

// Saves of the same size in quick succession can give the new file the inode number the old one
// freed and the same times: the listing must still show each save.
TEST_F(ThreadStoreTest, ListingsFollowQuickSavesOfTheSameSizeAndAChatDeletedAndMadeAgain) {
  // Answers the only chat's title or, for any other number of chats, a text with the count, so a
  // failed check says what was found.
  auto title = [&] {
    const auto list = list_threads(dir, project);
    return list.size() == 1 ? list[0].title : std::string("(" + std::to_string(list.size()) + " chats)");
  };
  for (int round = 0; round < 50; ++round) {
    // Three digits keep the titles t000 to t049, and with them the files, at the same size, so
    // size cannot give a change away.
    const std::string saved = fmt::format("t{:03}", round);
    // Even rounds save over the existing file. Odd rounds delete it, list the empty folder and
    // create it again. Every round ends with a listing, so the next one starts with something
    // remembered that is out of date.
    if (round % 2 == 0) {
      save_thread(dir, project, json{{"id", "a"}, {"title", saved}, {"updatedMs", 1}});
    } else {
      delete_thread(dir, project, "a");
      ASSERT_EQ(title(), "(0 chats)");
      save_thread(dir, project, json{{"id", "a"}, {"title", saved}, {"updatedMs", 1}});
    }
    ASSERT_EQ(title(), saved) << "round " << round;
  }
}

TEST_F(ThreadStoreTest, SummariesFallBackForOddTitlesAndTimes) {
  // A title that is not a string becomes "New chat", while a string is kept with its spaces. A
  // time counts only as a non-negative integer: 1.5, -3 and "123" all give 0, and the chat is
  // still listed.
  struct Case {
    std::string id;
    std::string body;
    std::string title;
    std::uint64_t updated_ms;
  } cases[] = {
      {"a", R"({"id":"a","title":"  Kept as is ","updatedMs":7})", "  Kept as is ", 7},
      {"b", R"({"id":"b","title":5,"updatedMs":1.5})", "New chat", 0},
      {"c", R"({"id":"c","updatedMs":-3})", "New chat", 0},
      {"d", R"({"id":"d","updatedMs":"123"})", "New chat", 0},
      // a repeated name: the last one counts
      {"e", R"({"id":"e","title":"first","updatedMs":3,"title":"last","id":"e"})", "last", 3},
      // an integer beyond 64 bits is a number that is not a time
      {"f", R"({"id":"f","title":"big","updatedMs":99999999999999999999})", "big", 0},
  };
  // Without a project the key is "global". The files are written as text because a repeated member
  // name would not survive in a json value.
  for (const auto& c : cases) put(dir / ("global__" + c.id + ".json"), c.body);
  put(dir / "global__g.json", R"({"id":"other","id":"g"})");  // listed: its last id is its name's
  put(dir / "global__h.json", R"({"id":"h","id":"other"})");  // not listed
  auto list = list_threads(dir, std::nullopt);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].id, "a");  // the newest comes first
  // Sorting by id lines the entries up with the cases a to f, so one index serves both; g follows
  // at index 6.
  std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(list[6].id, "g");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(list[i].title, cases[i].title) << cases[i].id;
    EXPECT_EQ(list[i].updated_ms, cases[i].updated_ms) << cases[i].id;
  }
  // The summary calls the time updated_ms, while the stored chat calls it updatedMs.
  EXPECT_EQ(summary_to_json(list[0]).dump(), R"({"id":"a","title":"  Kept as is ","updated_ms":7})");
}

TEST_F(ThreadStoreTest, LookAlikeProjectKeysNeverReachEachOthersChats) {
  // "/a" has the key "_a"; "/a__b" has "_a__b", so the latter's files begin with "_a__" too.
  const std::optional<std::string> a = std::string("/a"), ab = std::string("/a__b");
  save_thread(dir, ab, json{{"id", "x"}, {"title", "of a__b"}});
  save_thread(dir, ab, json{{"id", "y"}, {"title", "of a__b"}});
  save_thread(dir, a, json{{"id", "z"}, {"title", "of a"}});
  ASSERT_TRUE(fs::exists(dir / "_a__b__x.json"));
  // Read with the key "_a", the name "_a__b__x.json" would stand for a chat "b__x", but the id
  // inside is "x", so the file does not count as one of a's.
  const auto listed = list_threads(dir, a);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "z");
  // The answer is the number of chats deleted. Matching by file name prefix alone would give 3 and
  // take x and y along.
  EXPECT_EQ(delete_all_threads(dir, a), 1u);
  EXPECT_EQ(list_threads(dir, ab).size(), 2u);
  EXPECT_EQ(delete_all_threads(dir, ab), 2u);
  // With nothing left to delete the answer is 0, not an error.
  EXPECT_EQ(delete_all_threads(dir, ab), 0u);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ThreadStoreTest, RenameTrimsCutsAndKeepsEverythingElse) {
  save_thread(dir, project, json{{"id", "t"}, {"title", "old"}, {"updatedMs", 42}, {"extra", {1, 2}}});
  rename_thread(dir, project, "t", "  Plan  ");
  auto stored = load_thread(dir, project, "t");
  EXPECT_EQ(stored["title"], "Plan");
  // A rename does not touch the time, so the chat keeps its place in a list sorted by it.
  EXPECT_EQ(stored["updatedMs"], 42);
  EXPECT_EQ(stored["extra"], json::array({1, 2}));
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "\xC3\xA9";  // é, two bytes each
  rename_thread(dir, project, "t", long_title);
  // substr counts bytes: of the 400 bytes, 240 are kept, which is 120 whole characters with none
  // cut in half.
  EXPECT_EQ(load_thread(dir, project, "t")["title"], long_title.substr(0, 240));
  EXPECT_EQ(error_of([&] { rename_thread(dir, project, "t", " \t "); }), "title is empty");

  // A file holding null is taken as an empty object, so the rename leaves an object with just a
  // title and no id.
  put(dir / "_home_me_site__n.json", "null");
  rename_thread(dir, project, "n", "Now an object");
  EXPECT_EQ(load_thread(dir, project, "n"), json({{"title", "Now an object"}}));

  put(dir / "_home_me_site__arr.json", "[1]");
  // error_of answers "(no error)" when nothing is thrown. An array cannot take a title, so some
  // error is required, its wording left open, and the file must stay as it was.
  EXPECT_NE(error_of([&] { rename_thread(dir, project, "arr", "x"); }), "(no error)");
  EXPECT_EQ(get(dir / "_home_me_site__arr.json"), "[1]");

  // A missing file reports the file error even for a blank title.
  EXPECT_EQ(error_of([&] { rename_thread(dir, project, "missing", "  "); }), "No such file or directory (os error 2)");
}

TEST_F(ThreadStoreTest, LoadAndDeleteOfMissingOrDamagedChats) {
  EXPECT_EQ(error_of([&] { load_thread(dir, project, "nope"); }), "No such file or directory (os error 2)");
  // Unlike loading, deleting a chat that does not exist succeeds.
  EXPECT_EQ(error_of([&] { delete_thread(dir, project, "nope"); }), "(no error)");
  put(dir / "_home_me_site__bad.json", "{");
  // A damaged chat is named and left where it is; the reader's own texts stay out of the message.
  EXPECT_EQ(error_of([&] { load_thread(dir, project, "bad"); }),
            "the chat file " + (dir / "_home_me_site__bad.json").string() + " is damaged: not valid JSON (line 1, column 2)");
  EXPECT_EQ(get(dir / "_home_me_site__bad.json"), "{");
  // Deleting does not need the content to parse, so a damaged chat can still be removed.
  delete_thread(dir, project, "bad");
  EXPECT_FALSE(fs::exists(dir / "_home_me_site__bad.json"));
  // A folder that bears a chat's file name must be reported, not removed.
  fs::create_directory(dir / "_home_me_site__folder.json");
  EXPECT_EQ(error_of([&] { delete_thread(dir, project, "folder"); }), "Is a directory (os error 21)");
}

// Through the dispatcher: the six commands with their argument names, and the id check that
// comes before the threads folder is looked up.
struct ThreadCommandsTest : ::testing::Test {
  TempDir tmp;
  // Stands after tmp, whose path it uses, and sends the commands' data folder there for the length
  // of a test.
  ScopedEnv data{"XDG_DATA_HOME", tmp.path().c_str()};
  platform::HeadlessShell shell;
  app::Dispatcher dispatcher{std::make_shared<core::AppState>(core::settings_defaults(), std::nullopt), shell};
  void SetUp() override { register_store_commands(dispatcher); }
  // EXPECT_TRUE does not stop the test, so the answer is returned even for a failed call, and the
  // caller's own comparison then fails too.
  ordered_json ok(const std::string& name, json body) {
    auto [success, answer] = dispatcher.call(name, std::move(body));
    EXPECT_TRUE(success) << name << ": " << answer.dump();
    return answer;
  }
};

TEST_F(ThreadCommandsTest, CommandsRoundTripAChat) {
  const json project = "/home/me/site";
  EXPECT_EQ(ok("save_thread", {{"project", project}, {"thread", {{"id", "t1"}, {"updatedMs", 9}, {"x", 1.0}}}}),
            nullptr);
  EXPECT_EQ(ok("rename_thread", {{"project", project}, {"id", "t1"}, {"title", "Hello"}}), nullptr);
  // The chat was saved without a title, so "Hello" comes from the rename, and the time is still
  // the 9 it was saved with.
  EXPECT_EQ(ok("list_threads", {{"project", project}}).dump(), R"([{"id":"t1","title":"Hello","updated_ms":9}])");
  EXPECT_EQ(ok("load_thread", {{"project", project}, {"id", "t1"}}).dump(),
            R"({"id":"t1","title":"Hello","updatedMs":9,"x":1.0})");
  // Leaving out the project means the global chats, so the chat of /home/me/site must not appear.
  EXPECT_EQ(ok("list_threads", json::object()).dump(), "[]");
  EXPECT_EQ(ok("delete_thread", {{"project", project}, {"id", "t1"}}), nullptr);
  EXPECT_EQ(ok("delete_all_threads", {{"project", nullptr}}), 0);
  const auto file = tmp.path() / "com.pendrowik.tessarivolta" / "threads";
  // fs::is_empty throws for a missing path, so this also shows that the threads folder outlives
  // its last chat.
  EXPECT_TRUE(fs::is_empty(file));
}

TEST_F(ThreadCommandsTest, InvalidIdsFailBeforeTheFolderIsNeeded) {
  // Replaces the fixture's setting with the path of a regular file. A command that looked up the
  // threads folder first would fail with another message than the one expected below.
  ScopedEnv broken{"XDG_DATA_HOME", (tmp.path() / "file").c_str()};
  put(tmp.path() / "file", "not a folder");
  // The last id is the letter ä: letters outside ASCII are refused as well.
  for (std::string id : {"", "a.b", "../x", "a b", "\xC3\xA4"}) {
    const std::pair<std::string, json> calls[] = {
        {"load_thread", {{"id", id}}},
        {"delete_thread", {{"id", id}}},
        {"rename_thread", {{"id", id}, {"title", "t"}}},
        {"save_thread", {{"thread", {{"id", id}}}}},
    };
    for (const auto& [name, body] : calls) {
      auto [success, answer] = dispatcher.call(name, body);
      EXPECT_FALSE(success);
      EXPECT_EQ(answer, "invalid thread id") << name << " " << id;
    }
  }
  // An id of the wrong type is also caught before the folder matters, with the message save_thread
  // itself gives.
  auto [success, answer] = dispatcher.call("save_thread", {{"thread", {{"id", 5}}}});
  EXPECT_EQ(answer, "thread has no id");
}

}  // namespace
}  // namespace tessa::workspace
