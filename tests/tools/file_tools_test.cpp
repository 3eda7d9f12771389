/*
 * Checks read_file, write_file and edit_file through a temporary Workspace, where ws.call returns
 * a tool's result and ws.error the message of a failed call. Files are put on disk first, the tool
 * runs, and then both the result and the bytes on disk are compared. The writing tools also leave
 * snapshots of the prior state in the workspace's checkpoints, so several tests depend on when a
 * snapshot is taken relative to the step that fails. The hint given when an edit finds no match is
 * tested directly as well, through edit_miss_hint and quote_line.
 */
#include "tools/file_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tool_test_support.h"

namespace tessa::tools {
namespace {

using test::put;
using test::slurp;
using test::Workspace;
namespace fs = std::filesystem;

// There are two ways of reading. With offset 0 and no limit the text comes back as stored, "\r\n"
// and final newline included. A limit or a positive offset switches to lines, which lose their
// ending and are joined by "\n", so "one\r\ntwo\r\n" with limit 10 becomes "one\ntwo". A lone "\r"
// ends no line.
TEST(ReadFile, WholeTextAndLineWindows) {
  Workspace ws;
  put(ws.root / "crlf.txt", "one\r\ntwo\r\n");
  put(ws.root / "ten.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  put(ws.root / "empty.txt", "");
  put(ws.root / "lone-cr.txt", "a\rb\n");
  put(ws.root / "bad.txt", "ok \xff end");
  struct Case {
    const char* path;
    json extra;
    std::string content;
    // The offset expected here is the one really used: -1, 1.5 and even 2.0 are ignored and give
    // 0, while 50 in a file of ten lines is kept and yields no text. UINT64_MAX as the limit with
    // offset 9 guards against a sum of the two that wraps around.
    std::uint64_t offset, total;
  } cases[] = {
      {"crlf.txt", json::object(), "one\r\ntwo\r\n", 0, 2},
      {"crlf.txt", {{"limit", 10}}, "one\ntwo", 0, 2},
      {"crlf.txt", {{"offset", 0}}, "one\r\ntwo\r\n", 0, 2},
      {"crlf.txt", {{"limit", 0}}, "", 0, 2},
      {"ten.txt", {{"offset", 3}, {"limit", 2}}, "4\n5", 3, 10},
      {"ten.txt", {{"offset", 8}}, "9\n10", 8, 10},
      {"ten.txt", {{"offset", 50}}, "", 50, 10},
      {"ten.txt", {{"offset", -1}}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 0, 10},
      {"ten.txt", {{"offset", 1.5}, {"limit", "2"}}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 0, 10},
      {"ten.txt", {{"offset", 2.0}}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 0, 10},
      {"ten.txt", {{"offset", 9}, {"limit", UINT64_MAX}}, "10", 9, 10},
      {"empty.txt", json::object(), "", 0, 0},
      {"lone-cr.txt", {{"limit", 5}}, "a\rb", 0, 1},
      {"bad.txt", json::object(), "ok \xEF\xBF\xBD end", 0, 1},
  };
  for (const auto& c : cases) {
    json args = c.extra;
    args["path"] = c.path;
    const json r = ws.call("read_file", args);
    EXPECT_EQ(r["content"], c.content) << c.path << " " << c.extra;
    EXPECT_EQ(r["offset"], c.offset) << c.path << " " << c.extra;
    EXPECT_EQ(r["totalLines"], c.total) << c.path << " " << c.extra;
    // A window that leaves lines out is not truncated; the flag is about the size limit.
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["path"], (ws.root / c.path).string());
  }
}

TEST(ReadFile, WholeReadStopsAt200000Bytes) {
  Workspace ws;
  // With the newline this makes exactly 200000 bytes, the largest file returned whole; over.txt
  // has one byte more.
  std::string exact(199999, 'a');
  exact += "\n";
  put(ws.root / "exact.txt", exact);
  put(ws.root / "over.txt", exact + "b");
  // A two-byte character split by the cut becomes U+FFFD.
  put(ws.root / "split.txt", std::string(199999, 'a') + "\xC3\xA9");
  const json a = ws.call("read_file", {{"path", "exact.txt"}});
  EXPECT_EQ(a["truncated"], false);
  EXPECT_EQ(a["content"].get<std::string>().size(), 200000u);
  const json b = ws.call("read_file", {{"path", "over.txt"}});
  EXPECT_EQ(b["truncated"], true);
  EXPECT_EQ(b["content"], exact);
  // The whole file would count two lines, but here lines are counted in the part that was kept,
  // where the "b" after the newline is gone.
  EXPECT_EQ(b["totalLines"], 1);
  const json c = ws.call("read_file", {{"path", "split.txt"}});
  // The limit applies to bytes read from the file. The lone first byte of "é" is replaced
  // afterwards by three bytes, so the content ends up 200002 bytes long.
  EXPECT_EQ(c["content"], std::string(199999, 'a') + "\xEF\xBF\xBD");
}

// Paging must reach lines beyond the first 200000 bytes, and a window is capped in size.
TEST(ReadFile, PagingReachesLinesPastTheReadWindow) {
  Workspace ws;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + " " + std::string(20, 'x') + "\n";
  // Makes sure that the last lines lie far beyond the first 200000 bytes, without which the paging
  // below would prove nothing.
  ASSERT_GT(text.size(), 600000u);
  put(ws.root / "big.txt", text);
  // Two lines remain from offset 29998, so a limit of 5 returns those two, and totalLines still
  // covers the complete file.
  const json tail = ws.call("read_file", {{"path", "big.txt"}, {"offset", 29998}, {"limit", 5}});
  EXPECT_EQ(tail["content"], "line 29998 " + std::string(20, 'x') + "\nline 29999 " + std::string(20, 'x'));
  EXPECT_EQ(tail["totalLines"], 30000);
  EXPECT_EQ(tail["truncated"], false);
  const json window = ws.call("read_file", {{"path", "big.txt"}, {"offset", 1}});
  EXPECT_EQ(window["truncated"], true);
  EXPECT_EQ(window["content"].get<std::string>().size(), 200000u);
  // rfind with position 0 tests for a prefix: the window starts at its own offset, not at the
  // start of the file.
  EXPECT_EQ(window["content"].get<std::string>().rfind("line 1 ", 0), 0u);
  const json whole = ws.call("read_file", {{"path", "big.txt"}});
  EXPECT_EQ(whole["truncated"], true);
}

TEST(ReadFile, Failures) {
  Workspace ws;
  fs::create_directories(ws.root / "folder");
  EXPECT_EQ(ws.error("read_file", {{"path", "missing.txt"}}), "open " + (ws.root / "missing.txt").string());
  EXPECT_EQ(ws.error("read_file", {{"path", "folder"}}), "open " + (ws.root / "folder").string());
  // A named pipe without a writer is refused at once, for reading and for editing alike.
  ASSERT_EQ(::mkfifo((ws.root / "pipe").c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer, so a tool that simply opened it would
  // hang here.
  EXPECT_EQ(ws.error("read_file", {{"path", "pipe"}}), "open " + (ws.root / "pipe").string());
  EXPECT_EQ(ws.error("edit_file", {{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}}),
            "open " + (ws.root / "pipe").string());
  EXPECT_EQ(ws.error("read_file", {{"path", "  "}}), "path is empty");
  EXPECT_EQ(ws.error("read_file", {{"path", "../outside.txt"}}),
            "path escapes the workspace root; enable Full PC access in Settings to work outside it");
  EXPECT_EQ(ws.error("read_file", json::array()), "missing string argument 'path'");
}

TEST(WriteFile, WritesBytesAndRecordsThePriorStateFirst) {
  Workspace ws;
  put(ws.root / "a.txt", "before");
  const json r = ws.call("write_file", {{"path", "a.txt"}, {"content", "é\r\n"}});
  // "é" is two bytes and "\r\n" two more, so written counts 4 bytes and not 3 characters.
  EXPECT_EQ(r, (json{{"ok", true}, {"path", (ws.root / "a.txt").string()}, {"written", 4}}));
  EXPECT_EQ(slurp(ws.root / "a.txt"), "é\r\n");
  ws.call("write_file", {{"path", "a.txt"}, {"content", "third"}});
  const auto snaps = ws.snapshots();
  // The second write to the same path adds no snapshot. The first one holds the state from before
  // the session, which is the one an undo needs.
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_TRUE(snaps[0].existed);
  EXPECT_EQ(snaps[0].content, "before");

  EXPECT_EQ(ws.call("write_file", {{"path", "new/deep/b.txt"}, {"content", ""}})["written"], 0);
  EXPECT_EQ(slurp(ws.root / "new/deep/b.txt"), "");
  // A file that did not exist is recorded too, as absent.
  EXPECT_FALSE(ws.snapshots()[1].existed);
}

// The content argument is looked at after the parent folders are made and the snapshot is taken,
// so a call without it fails but leaves both behind.
TEST(WriteFile, MissingContentLeavesFoldersAndCheckpoint) {
  Workspace ws;
  EXPECT_EQ(ws.error("write_file", {{"path", "x/y/z.txt"}}), "missing string argument 'content'");
  EXPECT_TRUE(fs::is_directory(ws.root / "x/y"));
  EXPECT_FALSE(fs::exists(ws.root / "x/y/z.txt"));
  EXPECT_EQ(ws.snapshots().size(), 1u);
  put(ws.root / "file", "f");
  // Here the parent to create is "file" itself, which exists as a file; in the next call it is
  // "file/deeper", which cannot be made below a file.
  EXPECT_EQ(ws.error("write_file", {{"path", "file/sub.txt"}, {"content", "c"}}), "File exists (os error 17)");
  EXPECT_EQ(ws.error("write_file", {{"path", "file/deeper/sub.txt"}, {"content", "c"}}),
            "Not a directory (os error 20)");  // the error of the folder asked for, not of one above it
  fs::create_directories(ws.root / "dir");
  EXPECT_EQ(ws.error("write_file", {{"path", "dir"}, {"content", "c"}}), "write " + (ws.root / "dir").string());
}

// Matches are counted without overlap, so "aa" occurs twice in "aaaa" but once in "aaa", and
// inserted text is not searched again. Several matches need replaceAll to be a real true, not the
// string "true". An empty old_string is accepted just for an empty file, as a way to fill it.
TEST(EditFile, ReplacementCounts) {
  Workspace ws;
  struct Case {
    std::string text;
    json args;
    std::string error;  // empty: success
    std::string result;
    int replacements;
  } cases[] = {
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}}, "old_string matched 2 times; pass replaceAll or include more context", "aaaa", 0},
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}, {"replaceAll", true}}, "", "bb", 2},
      {"aaa", {{"old_string", "aa"}, {"new_string", "b"}}, "", "ba", 1},
      {"x-y", {{"old_string", "-"}, {"new_string", "--"}, {"replaceAll", true}}, "", "x--y", 1},
      {"a.a", {{"old_string", "a"}, {"new_string", "b"}, {"replaceAll", "true"}}, "old_string matched 2 times; pass replaceAll or include more context", "a.a", 0},
      {"", {{"old_string", ""}, {"new_string", "fresh"}}, "", "fresh", 1},
      {"", {{"old_string", ""}, {"new_string", "fresh"}, {"replaceAll", true}}, "", "fresh", 1},
      {"abc", {{"old_string", ""}, {"new_string", "-"}, {"replaceAll", true}}, "old_string is empty", "abc", 0},
      {"abc", {{"old_string", ""}, {"new_string", "-"}}, "old_string is empty", "abc", 0},
      {"same", {{"old_string", "same"}, {"new_string", "same"}}, "", "same", 1},
      {"k", {{"new_string", "x"}}, "missing string argument 'old_string'", "k", 0},
      {"k", {{"old_string", "k"}}, "missing string argument 'new_string'", "k", 0},
  };
  for (const auto& c : cases) {
    // The file is written anew for each row because the row before may have changed it.
    put(ws.root / "f.txt", c.text);
    json args = c.args;
    args["path"] = "f.txt";
    if (c.error.empty()) {
      EXPECT_EQ(ws.call("edit_file", args)["replacements"], c.replacements) << args;
    } else {
      EXPECT_EQ(ws.error("edit_file", args), c.error) << args;
    }
    // Checked for failures as well: a refused edit must leave the file as it was.
    EXPECT_EQ(slurp(ws.root / "f.txt"), c.result) << args;
  }
}

TEST(EditFile, RecordsBeforeReadingAndRefusesNonUtf8) {
  Workspace ws;
  put(ws.root / "bin.dat", "a\xff");
  EXPECT_EQ(ws.error("edit_file", {{"path", "bin.dat"}, {"old_string", "a"}, {"new_string", "b"}}),
            "open " + (ws.root / "bin.dat").string());
  // The snapshot is there although the edit was refused, since it is taken before the file is read
  // and found not to be UTF-8.
  ASSERT_EQ(ws.snapshots().size(), 1u);
  EXPECT_EQ(ws.error("edit_file", {{"path", "gone.txt"}, {"old_string", "a"}, {"new_string", "b"}}),
            "open " + (ws.root / "gone.txt").string());
}

// The hint is built from the first non-blank line of old_string. A line equal to it once trimmed
// is preferred, otherwise one with a long enough common start: "abcdefgh" and "abcdeXYZ" share 5
// characters and give a hint, while "abcd" against "abcdef" shares 4 and gives none. Hints begin
// with ". " because they are appended to the error as they are.
TEST(EditFile, MissHints) {
  const std::string file = "int main() {\n    return  compute(alpha, beta);\n}\n  spaced line  \n";
  const std::string long_line = std::string(4, ' ') + std::string(130, 'q');
  struct Case {
    std::string text, old_string, hint;
  } cases[] = {
      {file, "return compute(alpha, beta);", ". The closest line is 2: \"return  compute(alpha, beta);\""},
      {file, "\n\nspaced line\nmore", ". Line 4 holds the same text apart from surrounding whitespace: \"spaced line\""},
      {file, "\n \n\t\n", ""},
      {file, "int", ""},
      {file, "int(", ""},
      {"abcdeXYZ\n", "abcdefgh", ". The closest line is 1: \"abcdeXYZ\""},
      {"abcd\n", "abcdef", ""},
      {"xyz\n", "abcdef", ""},
      {long_line + "\n", std::string(20, 'q'), ". The closest line is 1: \"" + std::string(120, 'q') + "\u2026\""},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_miss_hint(c.text, c.old_string), c.hint) << c.old_string;
  Workspace ws;
  put(ws.root / "m.c", file);
  EXPECT_EQ(ws.error("edit_file", {{"path", "m.c"}, {"old_string", "return compute(alpha, beta);"}, {"new_string", ""}}),
            "old_string not found in " + (ws.root / "m.c").string() +
                ". The closest line is 2: \"return  compute(alpha, beta);\"");
  // Trailing blanks go before the length is measured, so 120 characters plus two blanks are quoted
  // without an ellipsis.
  EXPECT_EQ(quote_line(std::string(120, 'z') + "  "), std::string(120, 'z'));
}

}  // namespace
}  // namespace tessa::tools
