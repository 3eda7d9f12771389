/*
 * Pins the catalogue of tool definitions and the two filters that cut it down. The catalogue is
 * compared both as exact text with a golden file and by its structure, so a failure in the second
 * test tells which rule was broken. The filter tests feed that catalogue, and then a list of
 * malformed entries, through the functions and compare names, order and counts.
 */
#include "tools/schemas.h"

#include <gtest/gtest.h>

#include <set>

#include "tool_test_support.h"
#include "util/json.h"

namespace tessa::tools {
namespace {

// Needs a string name in every entry, so it suits the real catalogue but not the malformed list of
// the last test.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["function"]["name"].get<std::string>());
  return out;
}

// The catalogue's text is pinned byte for byte: a change to a description or schema shows here.
TEST(ToolSchemas, CatalogueMatchesGoldenFile) {
  const std::string golden = test::slurp(std::string(TESSA_SOURCE_DIR) + "/tests/tools/golden/tool_schemas.json");
  ASSERT_FALSE(golden.empty());
  // The golden file ends with a newline that the dump does not have.
  EXPECT_EQ(util::dump_pretty(tool_definitions()) + "\n", golden);
}

TEST(ToolSchemas, CatalogueShape) {
  const json list = tool_definitions();
  // Order is part of the check: a new tool must be entered here at its place in the catalogue.
  const std::vector<std::string> expected = {
      "read_file",     "write_file",    "edit_file",     "list_dir",       "glob",          "grep",
      "make_dir",      "delete_path",   "move_path",     "copy_path",      "run_command",   "git_init",
      "git_add_all",   "git_commit",    "git_status",    "task",           "pi_run",        "pi_install",
      "pi_list",       "browser_open",  "browser_read",  "browser_click",  "browser_type",  "browser_press",
      "browser_scroll", "browser_hover", "browser_drag", "browser_screenshot", "take_screenshot", "done"};
  EXPECT_EQ(names(list), expected);
  std::size_t params = 0, described = 0;
  // A missing "required" key and an empty "required" array are told apart, since the catalogue
  // uses both forms.
  std::set<std::string> no_required, empty_required, no_properties;
  for (const auto& e : list) {
    const std::string name = e["function"]["name"];
    const json& p = e["function"]["parameters"];
    EXPECT_EQ(p["type"], "object");
    if (!p.contains("properties")) no_properties.insert(name);
    if (!p.contains("required")) no_required.insert(name);
    else if (p["required"].empty()) empty_required.insert(name);
    // The key is tested first because reading a missing key from a const json object is undefined.
    // Tools without parameters get an empty object, so the loop below is skipped.
    const json properties = p.contains("properties") ? p["properties"] : json::object();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      ++params;
      described += it->contains("description");
      // Any other schema keyword on a parameter, such as enum or default, fails here.
      for (auto k = it->begin(); k != it->end(); ++k)
        EXPECT_TRUE(k.key() == "type" || k.key() == "description") << name << "." << it.key();
    }
    if (p.contains("required")) {
      // Every required name must also be a declared parameter.
      for (const auto& r : p["required"]) EXPECT_TRUE(properties.contains(r.get<std::string>())) << name;
    }
  }
  // Totals over all tools; adding a parameter changes the first, and the second too if it has a
  // description.
  EXPECT_EQ(params, 58u);
  EXPECT_EQ(described, 39u);
  EXPECT_EQ(no_properties, (std::set<std::string>{"git_init", "git_add_all", "git_status", "pi_list"}));
  EXPECT_EQ(no_required, (std::set<std::string>{"list_dir", "git_init", "git_add_all", "git_status", "pi_list"}));
  EXPECT_EQ(empty_required,
            (std::set<std::string>{"browser_open", "browser_read", "browser_click", "browser_scroll", "browser_hover",
                                   "browser_drag", "browser_screenshot", "take_screenshot"}));
  const std::string text = util::dump_compact(list);
  // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and pass the
  // test.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  // Keys come out in alphabetical order, "description" before "name" and "parameters" before its
  // "type", so the serialized text is stable.
  EXPECT_EQ(text.rfind(R"([{"function":{"description":)", 0), 0u);
  EXPECT_NE(text.find(R"("parameters":{"properties":{"limit":)"), std::string::npos);
  EXPECT_EQ(text.find("Windows"), std::string::npos);
  EXPECT_EQ(text.find("PowerShell"), std::string::npos);
}

TEST(ToolSchemas, FiltersKeepOrderAndGiveTheirCounts) {
  const json all = tool_definitions();
  const json copy = all;
  // Only "task" is taken out of the 30 tools.
  EXPECT_EQ(subagent_tool_definitions(all).size(), 29u);
  const json read_only = read_only_tool_definitions(all, true);
  EXPECT_EQ(names(read_only), (std::vector<std::string>{"read_file", "list_dir", "glob", "grep", "git_status", "task",
                                                        "browser_read", "done"}));
  // The filters can be chained: the eight read-only tools lose "task" and seven remain in order.
  EXPECT_EQ(names(subagent_tool_definitions(read_only)),
            (std::vector<std::string>{"read_file", "list_dir", "glob", "grep", "git_status", "browser_read", "done"}));
  EXPECT_EQ(read_only_tool_definitions(all, false), all);
  // Neither filter may change the list it is given.
  EXPECT_EQ(all, copy);
  EXPECT_EQ(subagent_tool_definitions(json::array()), json::array());
}

TEST(ToolSchemas, FiltersPassEntriesWithoutAStringName) {
  // Only an entry with a string name can be judged. The first two and the bare string have none,
  // so both filters keep them. Names are compared exactly: "Task" and "task " are not "task", so
  // the subagent filter keeps them and the read-only filter drops them.
  const json odd = json::array({json{{"type", "function"}}, json{{"function", {{"name", 4}}}},
                                json{{"function", {{"name", "Task"}}}}, json{{"function", {{"name", "task "}}}},
                                json{{"function", {{"name", "task"}}}}, json("task")});
  const json sub = subagent_tool_definitions(odd);
  EXPECT_EQ(sub.size(), 5u);
  EXPECT_EQ(sub, json::array({odd[0], odd[1], odd[2], odd[3], odd[5]}));
  EXPECT_EQ(read_only_tool_definitions(odd, true), json::array({odd[0], odd[1], odd[4], odd[5]}));
}

}  // namespace
}  // namespace tessa::tools
