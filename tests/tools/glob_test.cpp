/*
 * Tests glob matching at two levels. GlobPattern compiles a pattern, throwing on bad syntax, and
 * matches it against one path text; it is checked by a table, against a simple recursive matcher,
 * and for speed on patterns with many wildcards. The glob tool walks the workspace with such a
 * pattern, and here the concerns are skipped folders, links that lead outside, absolute patterns,
 * the cap on matches and cancellation. The tool also treats a final "**" more widely than the bare
 * matcher does, so results at one level do not carry over to the other.
 */
#include "tools/glob_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "tool_test_support.h"
#include "tools/search_tools.h"

namespace tessa::tools {
namespace {

using test::put;
using test::Workspace;
namespace fs = std::filesystem;

TEST(GlobPattern, MatcherTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.c", "a.c", true},          {"*.c", "dir/a.c", false},       {"*.c", ".c", true},
      {"*", ".env", true},           {"*.C", "a.c", false},           {"a*b*c", "aXbYc", true},
      {"**/*.c", "a.c", true},       {"**/*.c", "x/y/a.c", true},     {"**/*.c", "x/y/a.h", false},
      {"src/**/*.ts", "src/a.ts", true}, {"src/**/*.ts", "src/x/y/a.ts", true}, {"src/**/*.ts", "lib/a.ts", false},
      {"a/**/b", "a/b", true},       {"a/**/b", "a/x/y/b", true},     {"a/**/b", "a/xb", false},
      {"**/*", "a", true},           {"**/*", "a/b/c", true},         {"**", "a/b", false},
      {"?.txt", "a.txt", true},      {"?.txt", "ab.txt", false},      {"a?b", "a/b", false},
      {"?", "\xC3\xA9", true},       {"??", "\xC3\xA9", false},
      {"[abc].txt", "b.txt", true},  {"[abc].txt", "d.txt", false},   {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},       {"[!a]x", "bx", true},           {"[!a]x", "ax", false},
      {"[]]", "]", true},            {"[!]]", "a", true},             {"[!]]", "]", false},
      {"a[/]b", "a/b", false},       {"a[!x]b", "a/b", false},        {"[a-]", "-", true},
      {"a\\b", "a\\b", true},        {"*", "a\\b", true},             {"src", "src", true},
      {"src/", "src", false},        {"x/*/z", "x/y/z", true},        {"x/*/z", "x/y/w/z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
}

// A plain recursive reading of the pattern rules (ASCII only), slow but plainly right: the
// matcher must agree with it on every small pattern and text.
bool reference_match(std::string_view p, std::string_view t) {
  // Every branch below removes a piece of the pattern or text, so the recursion ends here; an
  // empty pattern matches just empty text.
  if (p.empty()) return t.empty();
  if (p.starts_with("**")) {
    const std::string_view rest = p.size() > 2 ? p.substr(3) : std::string_view();  // "**/" or a final "**"
    if (reference_match(rest, t)) return true;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '/' && reference_match(rest, t.substr(i + 1))) return true;
    return false;
  }
  if (p[0] == '*') {
    // The star takes k characters. The rest is tried before the stop test, so it also gets its
    // chance at the "/" itself and at the end of the text.
    for (std::size_t k = 0;; ++k) {
      if (reference_match(p.substr(1), t.substr(k))) return true;
      if (k == t.size() || t[k] == '/') return false;
    }
  }
  if (t.empty()) return false;
  if (p[0] == '?') return t[0] != '/' && reference_match(p.substr(1), t.substr(1));
  if (p[0] == '[') {
    const bool negated = p[1] == '!';
    const std::size_t first = negated ? 2 : 1;
    // The search starts one past the first member, so a "]" in first place is not taken for the
    // end: "[!a]" has first 2 and close 3. Ranges are not understood, and the pieces used below
    // contain none.
    const std::size_t close = p.find(']', first + 1);
    const bool in = p.substr(first, close - first).find(t[0]) != std::string_view::npos;
    return t[0] != '/' && in != negated && reference_match(p.substr(close + 1), t.substr(1));
  }
  return p[0] == t[0] && reference_match(p.substr(1), t.substr(1));
}

TEST(GlobPattern, AgreesWithThePlainReadingOfTheRules) {
  const std::vector<std::string> pieces = {"a", "b", "/", "*", "?", "[ab]", "[!a]", "**/", "**"};
  std::vector<std::string> patterns = {""};  // every sequence of up to three pieces
  for (std::size_t begin = 0, length = 0; length < 3; ++length) {
    // The end is fixed before the loop appends, so one round extends exactly the sequences of the
    // previous length. Three rounds give 1 + 9 + 81 + 729 = 820 patterns, some of them equal.
    const std::size_t end = patterns.size();
    for (std::size_t i = begin; i < end; ++i)
      for (const auto& piece : pieces) patterns.push_back(patterns[i] + piece);
    begin = end;
  }
  std::vector<std::string> texts = {""};  // every text of up to six of "a", "b", "/"
  // Texts are added in order of length, so the loop can stop at the first one of length 6. That
  // makes 1093 texts in all.
  for (std::size_t i = 0; texts[i].size() < 6; ++i)
    for (const char* c : {"a", "b", "/"}) texts.push_back(texts[i] + c);
  std::size_t compared = 0;
  for (const auto& pattern : patterns) {
    // The optional keeps the pattern alive outside the try block, so an exception during matching
    // is not mistaken for a refused pattern.
    std::optional<GlobPattern> compiled;
    try {
      compiled.emplace(pattern);
    } catch (const std::exception&) {
      continue;  // "a**", "***", ...: refused before any matching
    }
    for (const auto& text : texts) {
      ASSERT_EQ(compiled->matches(text), reference_match(pattern, text)) << pattern << " ~ " << text;
      ++compared;
    }
  }
  // Refused patterns are skipped, so this makes sure that enough pairs were left to compare.
  EXPECT_GT(compared, 100000u);
}

// Patterns that made a backtracking matcher run for minutes answer at once.
TEST(GlobPattern, PathologicalPatternsAnswerAtOnce) {
  const std::string as(60, 'a');
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "a/";
  // Most rows fail on their last character, which forces a backtracking matcher to try every way
  // of sharing the text among the stars. The matching rows keep a quick "no" from passing.
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  } cases[] = {
      {"*a*a*a*a*a*b", as, false},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(250, 'a'), false},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", std::string(250, 'a'), true},
      {"?*?*?*?*?*?*?*?*?*?*?*?*x", std::string(250, 'a'), false},
      {"[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*!", std::string(250, 'q'), false},
      {"**/*a*a*a*a*a*a*a*a*b", deep + as, false},
      {"**/a/**/a/**/a/**/a/**/a/**/a/**/b", deep + "c", false},
      {"**/a/**/a/**/a/**/a/**/a/**/a/**/c", deep + "c", true},
      {"**/*a*a*a*/**/*a*a*a*/**/*b", deep + as, false},
  };
  // One limit covers compiling and matching all rows; the steady clock is not moved by changes to
  // the system time.
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST(GlobTool, PathologicalPatternOverLongNamesAnswersAtOnce) {
  Workspace ws;
  for (int i = 0; i < 20; ++i) put(ws.root / (std::string(60, 'a') + std::to_string(i)), "");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ws.call("glob", {{"pattern", "*a*a*a*a*a*b"}})["matches"], json::array());
  // "1?" must cover the last two characters of a name, which holds for the numbers 10 to 19 and
  // not for 1.
  EXPECT_EQ(ws.call("glob", {{"pattern", "*a*a*a*a*a*1?"}})["matches"].size(), 10u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST(GlobPattern, CompileErrors) {
  struct Case {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"***", "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {"a/****/b", "Pattern syntax error near position 4: wildcards are either regular `*` or recursive `**`"},
      {"a**", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"x/**b", "Pattern syntax error near position 4: recursive wildcards must form a single path component"},
      {"[abc", "Pattern syntax error near position 0: invalid range pattern"},
      {"x[]", "Pattern syntax error near position 1: invalid range pattern"},
      {"[!]", "Pattern syntax error near position 0: invalid range pattern"},
  };
  for (const auto& c : cases) {
    try {
      GlobPattern p(c.pattern);
      ADD_FAILURE() << c.pattern;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  Workspace ws;
  EXPECT_EQ(ws.error("glob", {{"pattern", "src/***"}}),
            "invalid glob pattern: Pattern syntax error near position 6: wildcards are either regular `*` or recursive `**`");
  EXPECT_EQ(ws.error("glob", {{"pattern", 3}}), "missing string argument 'pattern'");
}

// A fresh tree for each test, with folders that are skipped by name (node_modules, build) next to
// near misses that are not (Build, my_modules), and a link to a folder outside the root.
struct GlobTree : ::testing::Test {
  Workspace ws;
  testing::TempDir outside;
  void SetUp() override {
    put(ws.root / "a.c", "");
    put(ws.root / "b.C", "");
    put(ws.root / ".env", "");
    put(ws.root / "src/x.ts", "");
    put(ws.root / "src/deep/y.ts", "");
    put(ws.root / "node_modules/pkg/index.js", "");
    put(ws.root / "sub/node_modules/p/i.js", "");
    put(ws.root / "build/out.o", "");
    put(ws.root / "Build/kept.o", "");
    put(ws.root / "my_modules/m.js", "");
    put(outside / "o.c", "");
    fs::create_directory_symlink(outside.path(), ws.root / "out-link");
  }
  // Sorts the matches, since the tests should not depend on the order of the walk.
  std::vector<std::string> glob(const std::string& pattern) {
    json r = ws.call("glob", {{"pattern", pattern}});
    std::vector<std::string> out = r["matches"].get<std::vector<std::string>>();
    std::sort(out.begin(), out.end());
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(GlobTree, PatternsAndSkippedFolders) {
  EXPECT_EQ(glob("*.c"), V{"a.c"});
  EXPECT_EQ(glob("*.C"), V{"b.C"});
  EXPECT_EQ(glob("**/*.ts"), (V{"src/deep/y.ts", "src/x.ts"}));
  // Folders are matches as well as files, but src itself is not among what lies below it.
  EXPECT_EQ(glob("src/**"), (V{"src/deep", "src/deep/y.ts", "src/x.ts"}));
  EXPECT_EQ(glob("src/**/"), (V{"src/deep", "src/deep/y.ts", "src/x.ts"}));
  EXPECT_EQ(glob("src"), V{"src"});
  EXPECT_EQ(glob("src/"), V{});
  EXPECT_EQ(glob("**/*.js"), V{"my_modules/m.js"});
  // Naming a skipped folder in the pattern opens it, at the top and deeper down.
  EXPECT_EQ(glob("**/node_modules/**/*.js"), (V{"node_modules/pkg/index.js", "sub/node_modules/p/i.js"}));
  EXPECT_EQ(glob("NODE_MODULES/**/*.js"), V{});  // the folder is entered, but the match is case-sensitive
  EXPECT_EQ(glob("**/*.o"), V{"Build/kept.o"});
  // Skipped folders are missing themselves, not just their contents, and so is the link that leads
  // outside.
  EXPECT_EQ(glob("**"), (V{".env", "Build", "Build/kept.o", "a.c", "b.C", "my_modules", "my_modules/m.js", "src",
                           "src/deep", "src/deep/y.ts", "src/x.ts", "sub"}));
  EXPECT_EQ(glob("missing/*"), V{});
}

TEST_F(GlobTree, ContainmentAndAbsolutePatterns) {
  // The link is listed by name but leads out of the workspace, so it is dropped; it is never entered.
  EXPECT_EQ(glob("out-*"), V{});
  // Matches inside the root are returned relative to it even for an absolute pattern; those
  // outside need full access and come back absolute.
  EXPECT_EQ(glob((ws.root / "*.c").string()), V{"a.c"});
  EXPECT_EQ(glob((outside / "*.c").string()), V{});
  ws.context.full_access = true;
  EXPECT_EQ(glob("out-*"), V{"out-link"});
  EXPECT_EQ(glob((outside / "*.c").string()), V{(outside / "o.c").string()});
}

TEST(GlobTool, ProjectFolderOnTheSkipListIsStillSearched) {
  // The skip list applies to folders below the root and not to the root's own name, while
  // lib/build is still left out.
  Workspace ws("build");
  put(ws.root / "main.c", "");
  put(ws.root / "lib/util.c", "");
  put(ws.root / "lib/build/gen.c", "");
  json r = ws.call("glob", {{"pattern", "**/*.c"}});
  auto matches = r["matches"].get<std::vector<std::string>>();
  std::sort(matches.begin(), matches.end());
  EXPECT_EQ(matches, (std::vector<std::string>{"lib/util.c", "main.c"}));
}

TEST(GlobTool, StopsAt500MatchesAndOnCancel) {
  Workspace ws;
  for (int i = 0; i < 600; ++i) put(ws.root / ("f" + std::to_string(i)), "");
  const json r = ws.call("glob", {{"pattern", "*"}});
  EXPECT_EQ(r["matches"].size(), 500u);
  EXPECT_EQ(r["truncated"], true);
  // The key is absent when nothing was cut, not present as false.
  EXPECT_FALSE(ws.call("glob", {{"pattern", "f1"}}).contains("truncated"));
  // The flag is set before the walk begins, so the call must throw instead of returning a partial
  // list.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  try {
    glob_tool(ws.root, "*", false, flag);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
}

// The base is the text up to the last "/" before the first wildcard. In "/abs/x[ab]/y" the "x"
// belongs to the component with the class, so the base ends at "/abs/".
TEST(GlobTool, BaseDir) {
  EXPECT_EQ(glob_base_dir("src/**/*.ts"), "src/");
  EXPECT_EQ(glob_base_dir("*.ts"), "");
  EXPECT_EQ(glob_base_dir("a/b/c.txt"), "a/b/");
  EXPECT_EQ(glob_base_dir("/abs/x[ab]/y"), "/abs/");
}

}  // namespace
}  // namespace tessa::tools
