// The engine's list output, package sources, the catalog and the settings resource filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixtures/temp_dir.h"
#include "pi/catalog.h"
#include "pi/packages.h"
#include "pi/settings_filter.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// One engine output and the packages expected from it, in output order; the label is printed when
// a check fails.
struct ListCase {
  const char* what;
  const char* output;
  std::vector<EnginePackage> expected;
};

TEST(EngineList, ParsesPackageLinesAndTheirDetailLine) {
  using P = EnginePackage;
  const ListCase cases[] = {
      {"heading, package, detail", "User packages:\n  npm:pi-lens\n    /home/u/.pi/agent/npm/pi-lens\n",
       {P{"npm:pi-lens", "pi-lens", "/home/u/.pi/agent/npm/pi-lens", false}}},
      {"filtered marker, CR LF", "  npm:@zerkov/personal-pi-extensions (filtered)\r\n",
       {P{"npm:@zerkov/personal-pi-extensions", "@zerkov/personal-pi-extensions", std::nullopt, true}}},
      {"only the first detail line counts", "npm:a\n    /one\n    /two\n", {P{"npm:a", "a", "/one", false}}},
      {"a tab or three blanks is no detail", "npm:a\n\tdetail-tab\n   detail-three\n", {P{"npm:a", "a", std::nullopt, false}}},
      {"detail before any package", "    /orphan\nnpm:a\n", {P{"npm:a", "a", std::nullopt, false}}},
      {"indented source is a package", "npm:a\n    npm:b\n", {P{"npm:a", "a", std::nullopt, false}, P{"npm:b", "b", std::nullopt, false}}},
      {"bare scheme", "npm:\n", {P{"npm:", "", std::nullopt, false}}},
      {"git and https sources", "git:github.com/x/y\nhttps://host/repo\n",
       {P{"git:github.com/x/y", "github.com/x/y", std::nullopt, false}, P{"https://host/repo", "//host/repo", std::nullopt, false}}},
      {"local package: relative path, absolute detail",
       "User packages:\n  ../../../work/ext\n    /work/ext\n", {P{"../../../work/ext", "ext", "/work/ext", false}}},
      {"absolute local path, last component as name", "  /srv/pkgs/tool/\n", {P{"/srv/pkgs/tool/", "tool", std::nullopt, false}}},
      {"a detail after a heading does not reach back", "npm:a\nProject packages:\n    /stray\n",
       {P{"npm:a", "a", std::nullopt, false}}},
      {"a blank line ends the package", "npm:a\n\n    /stray\n", {P{"npm:a", "a", std::nullopt, false}}},
      {"no packages", "No packages installed.\n", {}},
      {"final line without line feed", "npm:a\n    /p", {P{"npm:a", "a", "/p", false}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_engine_list(c.output);
    // ASSERT leaves the test on a wrong count, which keeps the loop below from indexing past the
    // end of the expected rows.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].source, c.expected[i].source) << c.what;
      EXPECT_EQ(got[i].name, c.expected[i].name) << c.what;
      EXPECT_EQ(got[i].path, c.expected[i].path) << c.what;
      EXPECT_EQ(got[i].filtered, c.expected[i].filtered) << c.what;
    }
  }
}

TEST(EngineList, PackageSourcesAreNormalised) {
  // Blanks at the ends are dropped, then known schemes and path prefixes pass unchanged and the
  // rest gets "npm:" in front. Schemes match exactly: "NPM:pi-lens" and "http:/host", with its
  // single slash, are treated as plain names.
  const std::pair<const char*, const char*> cases[] = {
      {"  pi-lens  ", "npm:pi-lens"},
      {"git:github.com/x/y", "git:github.com/x/y"},
      {"https://host/repo", "https://host/repo"},
      {"NPM:pi-lens", "npm:NPM:pi-lens"},
      {"http:/host", "npm:http:/host"},
      {"@scope/name", "npm:@scope/name"},
      {"./local", "./local"},
      {"../up/pkg", "../up/pkg"},
      {"/abs/pkg", "/abs/pkg"},
      {"~/pkg", "~/pkg"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_package_source(in), out) << in;
  for (const char* blank : {"", "  \t\n"}) {
    try {
      normalize_package_source(blank);
      // Reached when nothing was thrown; without it a blank source that was accepted would pass
      // unnoticed.
      ADD_FAILURE() << "blank source accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "package source is empty");
    }
  }
}

TEST(EngineStatusJson, PageKeepsDeclaredOrderToolSortsKeys) {
  EngineStatus s;
  s.installed = true;
  s.version = "1.9.1";
  s.binary = "/x/pi";
  // The absent path must appear as null in both forms, as must the error, which is left unset; the
  // keys are not dropped.
  s.packages = {EnginePackage{"npm:a", "a", std::nullopt, true}};
  EXPECT_EQ(status_to_page_json(s).dump(),
            R"({"installed":true,"version":"1.9.1","binary":"/x/pi","packages":[{"source":"npm:a","name":"a","path":null,"filtered":true}],"error":null})");
  // Same status, but the keys are in alphabetical order at both levels, so "binary" leads here
  // while "installed" leads for the page.
  EXPECT_EQ(status_to_tool_json(s).dump(),
            R"({"binary":"/x/pi","error":null,"installed":true,"packages":[{"filtered":true,"name":"a","path":null,"source":"npm:a"}],"version":"1.9.1"})");
}

TEST(Catalog, EighteenFixedRowsInOrderWithDerivedSources) {
  const json c = catalog_json();
  EXPECT_EQ(c["snapshot"], "2026-09-12");
  ASSERT_EQ(c["packages"].size(), 18u);
  EXPECT_EQ(c["packages"][0].dump(),
            R"({"downloads":866318,"name":"pi-mcp-adapter","source":"npm:pi-mcp-adapter","summary":"Model Context Protocol servers, so the agent can use MCP tools"})");
  EXPECT_EQ(c["packages"][12]["source"], "npm:@plannotator/pi-extension");
  EXPECT_EQ(c["packages"][17]["source"], kFilteredPackage);
  // Starting at the largest value lets the first row pass; after that downloads may stay equal or
  // fall from row to row, but not rise.
  std::uint64_t last = UINT64_MAX;
  for (const auto& p : c["packages"]) {
    EXPECT_EQ(p["source"], "npm:" + p["name"].get<std::string>());
    EXPECT_LE(p["downloads"].get<std::uint64_t>(), last);
    last = p["downloads"].get<std::uint64_t>();
  }
  // A second call must build an equal document.
  EXPECT_EQ(catalog_json(), c);
  // Membership is by exact normalised source.
  EXPECT_TRUE(in_catalog("npm:pi-lens"));
  EXPECT_TRUE(in_catalog("npm:@zerkov/personal-pi-extensions"));
  // A version suffix, a shortened name or other capitals are enough to miss. Callers must
  // normalise first: "pi-lens" is refused here, while normalize_package_source turns it into
  // "npm:pi-lens", which is found.
  for (const char* other : {"pi-lens", "npm:pi-lens@1.0.0", "npm:pi-len", "npm:PI-LENS", "git:pi-lens", "/x/pi-lens"})
    EXPECT_FALSE(in_catalog(other)) << other;
}

// Points HOME at a temporary folder and clears the folder variable, so the filter works on a
// settings file of the test's own instead of the one belonging to whoever runs the tests.
class ResourceFilter : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  std::string read() { return util::read_file(file_); }
  // Returns the error text, or an empty string when the filter was applied, so one comparison
  // covers both outcomes. Exceptions of other types pass through and fail the test.
  std::string failure() {
    try {
      apply_resource_filter(kFilteredPackage);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Must be declared before the members below, whose initialisers use its path; members are built
  // in declaration order and destroyed in reverse.
  TempDir home_;
  ScopedEnv env_home_{"HOME", home_.path().c_str()};
  ScopedEnv env_dir_{"PI_CODING_AGENT_DIR", nullptr};
  std::filesystem::path file_ = home_.path() / ".pi" / "agent" / "settings.json";
};

TEST_F(ResourceFilter, RewritesTheFirstMatchingEntrySortedWithOneLineBreak) {
  // The package appears twice, as an object and later as a string, after an unrelated entry. The
  // object carries an old extension list to replace and a "keep" value that must survive.
  write(R"({"zeta":1,"packages":["npm:pi-lens",{"source":"npm:@zerkov/personal-pi-extensions","extensions":["x"],"keep":{"b":2,"a":1}},"npm:@zerkov/personal-pi-extensions"],"alpha":true})");
  // A group-writable file under a umask that would narrow a new one.
  ::chmod(file_.c_str(), 0664);
  // A newly created file asking for 0664 would end up as 0644 under this mask, so a rewrite that
  // makes a new file must set the mode itself. The old mask is restored before the first ASSERT,
  // which could leave the test early with the process-wide mask still changed.
  const mode_t umask_before = ::umask(022);
  const std::string error = failure();
  ::umask(umask_before);
  ASSERT_EQ(error, "");
  const std::string text = read();
  EXPECT_EQ(text.back(), '\n');
  // Together with the check above, this means exactly one line break at the end.
  EXPECT_NE(text[text.size() - 2], '\n');
  const json doc = json::parse(text);
  EXPECT_EQ(doc["packages"][0], "npm:pi-lens");
  EXPECT_EQ(doc["packages"][1]["keep"], json::parse(R"({"a":1,"b":2})"));
  // The old list ["x"] is replaced, not extended, which would have given nine entries.
  EXPECT_EQ(doc["packages"][1]["extensions"].size(), 8u);
  EXPECT_EQ(doc["packages"][1]["extensions"][0], "src/aft/index.ts");
  EXPECT_EQ(doc["packages"][1]["extensions"][7], "src/web/fetch.ts");
  EXPECT_EQ(doc["packages"][2], "npm:@zerkov/personal-pi-extensions") << "only the first match changes";
  // In the input "zeta" came first, so this order shows that the keys were sorted on writing.
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0664u) << "the file keeps its mode";
  // Idempotent on its own result.
  ASSERT_EQ(failure(), "");
  // The second pass finds the entry already filtered and must write the same bytes, so installing
  // the package again does not alter the file.
  EXPECT_EQ(read(), text);
}

TEST_F(ResourceFilter, FailuresLeaveTheFileAsItWas) {
  const std::string shown = file_.string();
  // Nothing has been written yet, so this is the case of a settings file that does not exist.
  EXPECT_EQ(failure(), "cannot read the engine settings at " + shown);
  const std::string missing = "installed npm:@zerkov/personal-pi-extensions but its entry is missing from " + shown +
                              "; the resource filter was not saved";
  // The first two contents fail to parse, the second because of its leading byte order mark. The
  // others are valid JSON without a usable entry: a source in other capitals, no package list, a
  // list at the top level, and an object where the array should be. These all give the
  // missing-entry error, not a parse error.
  const std::pair<const char*, std::string> cases[] = {
      {"{", "the engine settings at " + shown + " are not valid JSON"},
      {"\xEF\xBB\xBF{\"packages\":[]}", "the engine settings at " + shown + " are not valid JSON"},
      {R"({"packages":["NPM:@zerkov/personal-pi-extensions"]})", missing},
      {R"({"other":1})", missing},
      {R"([{"packages":["npm:@zerkov/personal-pi-extensions"]}])", missing},
      {R"({"packages":{"source":"npm:@zerkov/personal-pi-extensions"}})", missing},
  };
  for (const auto& [content, message] : cases) {
    write(content);
    EXPECT_EQ(failure(), message) << content;
    // The bytes must be unchanged, so a failure may not even reformat the file.
    EXPECT_EQ(read(), content);
  }
}

TEST_F(ResourceFilter, FollowsTheEngineSettingsFolderVariable) {
  TempDir other;
  ScopedEnv dir{"PI_CODING_AGENT_DIR", other.path().c_str()};
  // The variable names the folder that directly holds settings.json; no .pi/agent is added to it
  // as it is below HOME.
  EXPECT_EQ(engine_settings_path(), other.path() / "settings.json");
  ScopedEnv no_dir{"PI_CODING_AGENT_DIR", nullptr};
  // With the variable cleared as well, there is no folder left to derive the path from, and the
  // call must throw instead of returning a relative path.
  ScopedEnv no_home{"HOME", nullptr};
  try {
    engine_settings_path();
    ADD_FAILURE() << "no home accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot find the home directory that holds the engine settings");
  }
}

}  // namespace
}  // namespace tessa::pi
