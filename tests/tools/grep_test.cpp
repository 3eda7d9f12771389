/*
 * Builds small folder trees and checks the grep tool's answers, mostly by comparing file and line
 * pairs with those of the system's grep binary. hits and gnu_grep turn the two answers into the
 * same Hits form, and the pairs are compared in order unless a test sorts them first. Rules the
 * binary does not share, such as size limits, text trimming and glob filters, are checked against
 * expectations written by hand. Each test puts its files into its own Workspace before it
 * searches, so no tree carries over to another test.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "tool_test_support.h"
#include "tools/search_tools.h"

namespace tessa::tools {
namespace {

using test::put;
using test::Workspace;
namespace fs = std::filesystem;

using Hits = std::vector<std::pair<std::string, std::uint64_t>>;

// Keeps the order of the matches and drops their text, so a wrong order fails a comparison but a
// wrong text does not.
Hits hits(const json& result) {
  Hits out;
  for (const auto& m : result["matches"]) out.emplace_back(m["file"].get<std::string>(), m["line"].get<std::uint64_t>());
  return out;
}

// Inside single quotes the shell treats only the quote itself specially, so it is written as
// close, escaped quote, reopen: it's becomes 'it'\''s'. Queries such as [needle]* therefore reach
// grep unexpanded.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// GNU grep with the same rules: fixed string, ASCII case folding (C locale), recursive without
// following links, the skip list excluded below the root, every file read as text.
Hits gnu_grep(const fs::path& root, const std::string& query) {
  // Must hold the same names as the tool's own skip list; a name on one side only makes the two
  // answers differ as soon as a test tree has such a folder.
  static const char* kSkipped[] = {".m2",    ".git",     "dist",        "venv",        ".npm",        "Pods",
                                   "build",  ".venv",    ".next",       ".nuxt",       "target",      ".cache",
                                   ".cargo", ".local",   "vendor",      "AppData",     ".rustup",     ".gradle",
                                   ".output", "coverage", ".terraform", "__pycache__", ".pnpm-store", ".svelte-kit",
                                   "node_modules", ".tessarivolta"};
  // Searching "." after the cd keeps the root's own name out of --exclude-dir and makes the
  // printed paths relative. -Z ends each file name with a NUL byte, so a colon in a name cannot be
  // taken for the separator.
  std::string cmd = "cd " + shell_quote(root.string()) + " && LC_ALL=C grep -rnFia -Z";
  for (const char* s : kSkipped) cmd += std::string(" --exclude-dir=") + shell_quote(s);
  cmd += " -e " + shell_quote(query) + " .";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  // Appends by count because the output holds NUL bytes, both after file names and in matched
  // text.
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) out.append(buf.data(), n);
  ::pclose(pipe);
  Hits result;
  std::size_t at = 0;
  // A record is name, NUL, line number, colon, text, newline: "./a.txt", NUL, "4:NEEDLE loud"
  // gives {"a.txt", 4}. Each search starts where the one before ended, and the next record starts
  // after the newline, so colons and NULs within the text are passed over.
  while (at < out.size()) {
    const std::size_t nul = out.find('\0', at);
    const std::size_t colon = out.find(':', nul);
    const std::size_t nl = out.find('\n', colon);
    std::string file = out.substr(at, nul - at);
    // The tool reports paths without the leading "./" that grep prints for a search of ".".
    if (file.rfind("./", 0) == 0) file.erase(0, 2);
    result.emplace_back(file, std::stoull(out.substr(nul + 1, colon - nul - 1)));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  return result;
}

TEST(Grep, SameFileLinePairsAsGnuGrep) {
  Workspace ws;
  testing::TempDir outside;
  put(ws.root / "a.txt", "Needle at start\nnothing\n  indented needle  \nNEEDLE loud\nneedl e\n");
  put(ws.root / "crlf.txt", "one needle\r\ntwo\r\nthree NeEdLe\r\n");
  put(ws.root / "no-newline.txt", "x\nlast needle");
  put(ws.root / "regex.txt", "a.b( literal\naxb( no\n[needle]*\n");
  put(ws.root / "umlaut.txt", "Ärger\närger\nÉcole école\n");
  // The length is given because a plain literal would end at the NUL: 4 + 1 + 6 + 1 = 12 bytes.
  put(ws.root / "nul.txt", std::string("zero\0needle\n", 12));
  put(ws.root / "empty.txt", "");
  put(ws.root / "src/deep/er/file.c", "int needle = 1;\n// needle again\n");
  put(ws.root / "src/node_modules/lib.js", "needle in skipped\n");
  put(ws.root / "build/gen.txt", "needle in build\n");
  // Skipped names are matched with case, so Build is searched while build is not.
  put(ws.root / "Build/kept.txt", "needle kept (case differs)\n");
  put(ws.root / "docs/.git/HEAD", "needle in git\n");
  put(outside / "o.txt", "needle outside\n");
  // Both links lead to a real hit outside the root, so following either one adds a pair that grep
  // -r does not give.
  fs::create_directory_symlink(outside.path(), ws.root / "linked-dir");
  fs::create_symlink(outside / "o.txt", ws.root / "linked-file.txt");
  // "a.b(" and "[needle]*" would match other lines, or be invalid, as regular expressions. The
  // lower-case umlaut query must miss "Ärger", as only ASCII letters are folded. The empty query
  // matches every line, but an empty file has none.
  for (const std::string query : {"needle", "NEEDLE", "a.b(", "[needle]*", "\xC3\xA4rger", "\xC3\xA9", " ", ""}) {
    const json r = ws.call("grep", {{"query", query}});
    EXPECT_EQ(hits(r), gnu_grep(ws.root, query)) << "query: " << query;
    // Even the empty query finds just 20 lines here, well below the limit of 200.
    EXPECT_FALSE(r.contains("truncated"));
  }
  // A query holding a line break can match no single line (GNU grep would split it into two patterns).
  EXPECT_EQ(hits(ws.call("grep", {{"query", "needle\nnothing"}})), Hits{});
}

TEST(Grep, ManyFilesKeepWalkOrderAndStopAtTheLimit) {
  // Enough files that many are searched at once: the answer must still be GNU grep's in its order,
  // cut at the 200th hit in the middle of a file.
  Workspace ws;
  for (int d = 0; d < 30; ++d)
    for (int f = 0; f < 40; ++f) {
      std::string text;
      for (int line = 0; line < 30; ++line) text += (line * 7 + f + d) % 23 == 0 ? "a Hit here\n" : "plain\n";
      put(ws.root / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), text);
    }
  const Hits expected = gnu_grep(ws.root, "hit");
  // Also guards begin() + 200 below, which needs that many elements.
  ASSERT_GT(expected.size(), 400u);
  const json r = ws.call("grep", {{"query", "hit"}});
  EXPECT_EQ(hits(r), Hits(expected.begin(), expected.begin() + 200));
  EXPECT_EQ(r["truncated"], true);
  const json few = ws.call("grep", {{"query", "hit"}, {"path", "d3"}});
  // Only the counts are compared, since paths in the second answer are relative to d3. Its 40
  // files hold at most 80 hits, so this answer is not truncated.
  EXPECT_EQ(hits(few).size(), std::count_if(expected.begin(), expected.end(), [](const auto& h) {
              return h.first.rfind("d3/", 0) == 0;
            }));
  EXPECT_FALSE(few.contains("truncated"));
}

TEST(Grep, WideTreesOfSmallFoldersKeepWalkOrderAndStopAtTheLimit) {
  // Folders listed ahead of the walk on other threads: three levels of eight folders, a file with
  // hits at every level, skipped and linked folders among them. All hits, and the first 200, must be
  // GNU grep's in its order.
  Workspace ws;
  testing::TempDir outside;
  put(outside / "o.txt", "hit outside\n");
  for (int a = 0; a < 8; ++a) {
    const fs::path pa = ws.root / ("a" + std::to_string(a));
    put(pa / "top.txt", "hit\nno\nhit\n");
    put(pa / "node_modules/x/skipped.txt", "hit\n");
    fs::create_directory_symlink(outside.path(), pa / "link");
    for (int b = 0; b < 8; ++b) {
      const fs::path pb = pa / ("b" + std::to_string(b));
      put(pb / "mid.txt", "a hit\n");
      // Remainders 1 and 2 give a hit, so five of the eight leaves match: c1, c2, c4, c5 and c7.
      for (int c = 0; c < 8; ++c) put(pb / ("c" + std::to_string(c)) / "leaf.txt", c % 3 ? "hit\n" : "none\n");
    }
  }
  const Hits expected = gnu_grep(ws.root, "hit");
  // 8 × 2 in top.txt, 64 in mid.txt and 64 × 5 in the leaves: 16 + 64 + 320 = 400. A hit from a
  // skipped or linked folder would raise the sum.
  ASSERT_EQ(expected.size(), 400u);
  const json all = ws.call("grep", {{"query", "hit"}, {"path", "a2"}});
  EXPECT_EQ(hits(all), [&] {
    // Paths are relative to the searched folder, so "a2/" is cut off the expected ones. The folder
    // has 2 + 8 + 40 = 50 hits, all of which fit in one answer.
    Hits in_a2;
    for (const auto& h : expected)
      if (h.first.rfind("a2/", 0) == 0) in_a2.emplace_back(h.first.substr(3), h.second);
    return in_a2;
  }());
  EXPECT_FALSE(all.contains("truncated"));
  // Repeated because thread timing differs between runs, while the answer must not.
  for (int run = 0; run < 3; ++run) {
    const json r = ws.call("grep", {{"query", "hit"}});
    EXPECT_EQ(hits(r), Hits(expected.begin(), expected.begin() + 200)) << "run " << run;
    EXPECT_EQ(r["truncated"], true);
  }
}

TEST(Grep, ManyFoldersFitAModestDescriptorLimit) {
  // Every file in a folder of its own: the folders held open for files in flight must stay few
  // enough that a process with the usual limit of 1024 descriptors, running several searches at
  // once, never finds a file it cannot open.
  Workspace ws;
  for (int d = 0; d < 600; ++d) put(ws.root / ("d" + std::to_string(d)) / "f.txt", "hit\n");
  const Hits expected = gnu_grep(ws.root, "hit");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards. 200 is far below
  // the 600 folders, and the limit applies to the tool's call alone.
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const json r = ws.call("grep", {{"query", "hit"}});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(hits(r), Hits(expected.begin(), expected.begin() + 200));
}

TEST(Grep, MatchObjectsTrimAndCut) {
  Workspace ws;
  std::string long_line = "  find ";
  // Two bytes per character, which tells a cut counted in characters from one counted in bytes.
  for (int i = 0; i < 300; ++i) long_line += "\xC3\xA9";
  put(ws.root / "long.txt", long_line + "\n");
  put(ws.root / "crlf.txt", "FIND me \r\nlast find\r");
  const json r = ws.call("grep", {{"query", "FIND"}, {"globFilter", "*.txt"}});
  ASSERT_EQ(r["matches"].size(), 3u);
  std::map<std::string, json> by_text;
  // Keyed by file and line because the order of the two files depends on the folder listing.
  for (const auto& m : r["matches"]) by_text[m["file"].get<std::string>() + ":" + std::to_string(m["line"].get<int>())] = m;
  EXPECT_EQ(by_text["crlf.txt:1"]["text"], "FIND me");
  EXPECT_EQ(by_text["crlf.txt:2"]["text"], "last find");
  std::string cut = "find ";
  // The text loses its indent and is then cut at 240 characters: 5 for "find " and 235 of the 300
  // that follow, 475 bytes in all.
  for (int i = 0; i < 235; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(by_text["long.txt:1"]["text"], cut);
  // A CR belongs to the line ending only before a LF.
  EXPECT_EQ(hits(ws.call("grep", {{"query", "me \r"}})), Hits{});
  // The file ends after this CR with no LF, so the CR is still part of the line and can be
  // matched.
  EXPECT_EQ(hits(ws.call("grep", {{"query", "find\r"}})), (Hits{{"crlf.txt", 2}}));
}

TEST(Grep, FilesThatAreSkipped) {
  Workspace ws;
  // 999990 + 1 + 9 bytes. The two sizes lie on either side of the limit: one million bytes is
  // still searched, one more is not.
  put(ws.root / "exact.txt", std::string(999990, 'a') + "\nhit here\n");   // 1000000 bytes
  put(ws.root / "over.txt", std::string(999991, 'a') + "\nhit here\n");    // 1000001 bytes
  // These single bytes are not valid UTF-8, and such a file gives no hits even though "hit" itself
  // is plain ASCII.
  put(ws.root / "latin1.txt", "hit \xe9t\xe9\n");
  std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11";
  // Eleven folders and the file make 12 path parts, the deepest level searched; the next file has
  // 13.
  put(ws.root / deep / "at12.txt", "hit\n");
  put(ws.root / deep / "d12/at13.txt", "hit\n");
  Hits found = hits(ws.call("grep", {{"query", "hit"}}));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Hits{{deep + "/at12.txt", 1}, {"exact.txt", 2}}));
}

TEST(Grep, GlobFilterRules) {
  Workspace ws;
  put(ws.root / "a.ts", "hit\n");
  put(ws.root / "b.d.ts", "hit\n");
  put(ws.root / "c.rs", "hit\n");
  put(ws.root / "src/d.ts", "hit\n");
  struct Case {
    json filter;
    Hits expected;
  } cases[] = {
      {nullptr, {{"a.ts", 1}, {"b.d.ts", 1}, {"c.rs", 1}, {"src/d.ts", 1}}},
      {"*", {{"a.ts", 1}, {"b.d.ts", 1}, {"c.rs", 1}, {"src/d.ts", 1}}},
      {"*.ts", {{"a.ts", 1}, {"b.d.ts", 1}, {"src/d.ts", 1}}},
      {"*.TS", {}},
      {"./src/d.ts", {{"src/d.ts", 1}}},
      {"././c.rs", {{"c.rs", 1}}},
      {"src/*.ts", {}},
      {"", {}},
      {7, {{"a.ts", 1}, {"b.d.ts", 1}, {"c.rs", 1}, {"src/d.ts", 1}}},
  };
  for (const auto& c : cases) {
    json args = {{"query", "HIT"}};
    if (!c.filter.is_null()) args["globFilter"] = c.filter;
    Hits found = hits(ws.call("grep", args));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.expected) << c.filter;
  }
}

TEST(Grep, SearchFolderAndSkipListRoot) {
  // The root itself bears a skipped name, which must not stop the search.
  Workspace ws("build");
  put(ws.root / "top.txt", "hit\n");
  put(ws.root / "vendor/v.txt", "hit\n");
  put(ws.root / "pkg/inner.txt", "hit\n");
  Hits found = hits(ws.call("grep", {{"query", "hit"}}));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Hits{{"pkg/inner.txt", 1}, {"top.txt", 1}}));
  EXPECT_EQ(hits(ws.call("grep", {{"query", "hit"}, {"path", "pkg"}})), (Hits{{"inner.txt", 1}}));
  // The skip list applies to folders met below the start, so a skipped folder named as the path is
  // searched.
  EXPECT_EQ(hits(ws.call("grep", {{"query", "hit"}, {"path", "vendor"}})), (Hits{{"v.txt", 1}}));
  // A path that does not exist gives an empty answer, not an error.
  EXPECT_EQ(hits(ws.call("grep", {{"query", "hit"}, {"path", "missing"}})), Hits{});
  // a file named as the folder is searched itself; its path relative to itself is empty
  EXPECT_EQ(hits(ws.call("grep", {{"query", "hit"}, {"path", "pkg/inner.txt"}})), (Hits{{"", 1}}));
  EXPECT_EQ(ws.error("grep", {{"query", "hit"}, {"path", "/"}}),
            "path escapes the workspace root; enable Full PC access in Settings to work outside it");
  EXPECT_EQ(ws.error("grep", {{"path", "x"}}), "missing string argument 'query'");
}

TEST(Grep, StopsAt200Matches) {
  Workspace ws;
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "match\n";
  put(ws.root / "a.txt", lines);
  put(ws.root / "b.txt", lines);
  const json exact = ws.call("grep", {{"query", "MATCH"}});
  EXPECT_EQ(exact["matches"].size(), 200u);
  // Exactly 200 hits exist, so the mark says that the limit was reached, not that more hits were
  // left out.
  EXPECT_EQ(exact["truncated"], true);
  put(ws.root / "c.txt", "");
  const json empty_query = ws.call("grep", {{"query", ""}, {"globFilter", "*.txt"}});
  EXPECT_EQ(empty_query["matches"].size(), 200u);
  EXPECT_EQ(empty_query["matches"][0]["text"], "match");
}

TEST(Grep, ACancelledSearchThrowsAndLeavesNoWorkBehind) {
  // Files and folders enough for every worker to have work when the flag is seen.
  Workspace ws;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 20; ++f) put(ws.root / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "hit\n");
  // Set before the search starts, so each run must end by the exception without returning partial
  // matches.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  for (int run = 0; run < 3; ++run) {
    try {
      grep_tool(ws.root, "hit", std::nullopt, flag);
      ADD_FAILURE() << "no exception, run " << run;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "cancelled");
    }
  }
  // The same flag, once cleared, lets a full search run, so the cancelled runs left nothing that
  // blocks later ones.
  flag->store(false);
  EXPECT_EQ(grep_tool(ws.root, "hit", std::nullopt, flag)["matches"].size(), 200u);
}

}  // namespace
}  // namespace tessa::tools
