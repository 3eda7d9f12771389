/*
 * Runs tool calls by name through run_tool_call and checks the outcome that comes back: an ok
 * flag, a one-line summary, the content text and an optional detail. A failure is returned as an
 * outcome, not thrown, with the bare error in the content and a label put before it in the
 * summary. On success the JSON result goes out compact in the content and indented in the detail.
 * The tests steer the dispatcher through the context of a Workspace, whose cancel flag and
 * external arms must be set before the call.
 */
#include "tools/dispatcher.h"

#include <gtest/gtest.h>

#include "tool_test_support.h"
#include "util/text.h"

namespace tessa::tools {
namespace {

using test::Workspace;
namespace fs = std::filesystem;

// The table also fixes the order of the checks: a missing context is reported first, then
// cancellation, then an unknown name, so a cancelled no_such_tool says "cancelled". Labels are
// chosen by the untrimmed name: "pi_run" fails as "delegation", while " pi_run " keeps its own
// blanks as the label although its error names the trimmed tool.
TEST(ToolDispatcher, FailuresBecomeOutcomesWithLabel) {
  Workspace ws;
  struct Case {
    const char* name;
    json arguments;
    bool with_context;
    bool cancelled;
    std::string summary;
  } cases[] = {
      {"read_file", {{"path", "a"}}, false, false, "read_file failed: project tools require an open project"},
      {"pi_run", json::object(), false, false, "delegation failed: project tools require an open project"},
      {"pi_install", json::object(), false, false, "package install failed: project tools require an open project"},
      {"pi_list", json::object(), false, false, "package check failed: project tools require an open project"},
      {"done", json::object(), true, true, "done failed: cancelled"},
      {"no_such_tool", json::object(), true, true, "no_such_tool failed: cancelled"},
      {"Read_File", json::object(), true, false, "Read_File failed: unknown tool: Read_File"},
      {"", json::object(), true, false, " failed: unknown tool: "},
      {" pi_run ", json::object(), true, false, " pi_run  failed: pi_run is not available"},
      {"task", json::object(), true, false, "task failed: task must be executed by the agent loop"},
      {"read_file", {{"path", 7}}, true, false, "read_file failed: missing string argument 'path'"},
  };
  for (const auto& c : cases) {
    // The workspace is shared by all rows, so the flag is stored for each one; otherwise a
    // cancelled row would spoil those after it.
    ws.context.cancel_flag->store(c.cancelled);
    const ToolOutcome out = run_tool_call(c.with_context ? &ws.context : nullptr, c.name, c.arguments);
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.summary, c.summary);
    // "failed: " is 8 characters long, so the text after it is the bare error: "done failed:
    // cancelled" must give "ERROR: cancelled".
    EXPECT_EQ(out.content, "ERROR: " + c.summary.substr(c.summary.find("failed: ") + 8));
    EXPECT_FALSE(out.detail.has_value());
  }
}

TEST(ToolDispatcher, CancelledRunRunsNoTool) {
  Workspace ws;
  ws.context.cancel_flag->store(true);
  // The arguments are complete and valid, so the set flag is what keeps the file from being
  // written.
  const auto out = run_tool_call(&ws.context, "write_file", json{{"path", "x.txt"}, {"content", "hi"}});
  EXPECT_EQ(out.content, "ERROR: cancelled");
  EXPECT_FALSE(fs::exists(ws.root / "x.txt"));
}

TEST(ToolDispatcher, SuccessGivesCompactContentAndIndentedDetail) {
  Workspace ws;
  const auto out = run_tool_call(&ws.context, "done", json{{"summary", "all set ü"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.summary, "done");
  EXPECT_EQ(out.content, R"({"ok":true,"summary":"all set ü"})");
  EXPECT_EQ(out.detail, "{\n  \"ok\": true,\n  \"summary\": \"all set ü\"\n}");
  // A missing or non-string summary falls back to "done", but an empty string counts as given and
  // is kept.
  EXPECT_EQ(run_tool_call(&ws.context, "done", json::object()).content, R"({"ok":true,"summary":"done"})");
  EXPECT_EQ(run_tool_call(&ws.context, "done", json{{"summary", 3}}).content, R"({"ok":true,"summary":"done"})");
  EXPECT_EQ(run_tool_call(&ws.context, "done", json{{"summary", ""}}).content, R"({"ok":true,"summary":""})");
}

TEST(ToolDispatcher, TrimmedNameReachesArmButSummaryUsesNameAsGiven) {
  Workspace ws;
  test::put(ws.root / "a.txt", "x");
  // Trimming is used to find the tool and not to word the summary. With the blank and tab still on
  // it the name matches no summary rule, so it is returned unchanged instead of "read ...".
  const auto out = run_tool_call(&ws.context, " read_file\t", json{{"path", "a.txt"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.summary, " read_file\t");
}

TEST(ToolDispatcher, ExternalArmsAreHandedTheCall) {
  Workspace ws;
  auto arms = std::make_shared<ExternalArms>();
  (*arms)["take_screenshot"] = [](const ToolContext&, const json& args) {
    // The height comes from the arguments and the width from the arm, so "1280x800" shows that the
    // arguments went in and that the summary was built from the arm's result.
    return json{{"width", 1280}, {"height", args.value("height", 0)}};
  };
  ws.context.external_arms = arms;
  const auto out = run_tool_call(&ws.context, "take_screenshot", json{{"height", 800}});
  EXPECT_EQ(out.summary, "captured 1280x800 screenshot");
}

// Damaged results must still give a readable line: a missing or non-string path becomes "?", and a
// missing, negative or fractional number becomes 0, as does the count of a "matches" that is no
// array. Names are compared exactly, so "glob " is echoed back.
TEST(ToolDispatcher, SummariesReadResultKeysWithFallbacks) {
  struct Case {
    const char* name;
    json result;
    const char* summary;
  } cases[] = {
      {"read_file", json::object(), "read ?"},
      {"read_file", {{"path", 5}}, "read ?"},
      {"write_file", {{"path", "/w/a"}}, "wrote /w/a (0 bytes)"},
      {"write_file", {{"path", "/w/a"}, {"written", -3}}, "wrote /w/a (0 bytes)"},
      {"edit_file", {{"path", "/w/a"}, {"replacements", 2}}, "edited /w/a (2 replacement(s))"},
      {"list_dir", {{"entries", json::array({1, 2})}}, "listed 2 entries"},
      {"glob", {{"matches", "x"}}, "found 0 matches"},
      {"grep", {{"matches", json::array({1})}}, "1 matches"},
      {"move_path", {{"from", "a"}}, "moved a -> ?"},
      {"copy_path", {{"from", "a"}, {"to", "b"}}, "copied a -> b"},
      {"take_screenshot", json::object(), "captured 0x0 screenshot"},
      {"take_screenshot", {{"width", 1.5}, {"height", 2}}, "captured 0x2 screenshot"},
      {"pi_install", {{"source", "npm:x"}}, "installed npm:x"},
      {"git_commit", json::object(), "committed"},
      {"browser_read", json::object(), "browser_read"},
      {"glob ", json::object(), "glob "},
  };
  for (const auto& c : cases) EXPECT_EQ(activity_summary(c.name, c.result), c.summary) << c.name;
}

TEST(ToolDispatcher, DetailIsCutAfter4000Characters) {
  Workspace ws;
  auto arms = std::make_shared<ExternalArms>();
  // Indented {"s": "..."} is 4 + 6 + len + 3 characters ("{\n  \"s\": \"" ... "\"\n}").
  (*arms)["browser_read"] = [](const ToolContext&, const json& args) {
    std::string s;
    // Each "é" takes two bytes, which makes a limit counted in bytes fail this test.
    for (int i = 0; i < args["n"].get<int>(); ++i) s += "é";
    return json{{"s", s}};
  };
  ws.context.external_arms = arms;
  // 3987 characters plus the 13 of the indented frame make exactly 4000, the longest detail left
  // whole.
  const std::string whole = run_tool_call(&ws.context, "browser_read", json{{"n", 4000 - 13}}).detail.value();
  EXPECT_EQ(util::count_chars(whole), 4000u);
  EXPECT_EQ(whole.find("truncated"), std::string::npos);
  const auto cut = run_tool_call(&ws.context, "browser_read", json{{"n", 4001 - 13}});
  EXPECT_EQ(cut.detail, std::string(util::cut_chars(*cut.detail, 4000)) + "\n... (truncated)");
  // The 16 extra characters are the marker: a line break, three dots, a blank and the 11 of
  // "(truncated)".
  EXPECT_EQ(util::count_chars(*cut.detail), 4000u + 16u);
  // The compact frame {"s":""} has 8 characters, fewer than the indented one.
  EXPECT_EQ(util::count_chars(cut.content), 8u + (4001 - 13));  // the content is never cut
}

TEST(ToolDispatcher, RequiredStringArgAndStdoutLines) {
  EXPECT_EQ(required_string_arg(json{{"k", ""}}, "k"), "");
  EXPECT_EQ(required_string_arg(json{{"k", " v "}}, "k"), " v ");
  // Arguments that are no object at all must give the same message as a missing key, not a JSON
  // type error.
  for (const json& args : {json{{"k", 1}}, json::object(), json::array({"k"}), json("k")}) {
    try {
      required_string_arg(args, "k");
      ADD_FAILURE() << args;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "missing string argument 'k'");
    }
  }
  std::vector<std::string> lines, seen;
  emit_stdout_line(lines, [&](const std::string& stream, const std::string& line) { seen.push_back(stream + ":" + line); },
                   "  one ");
  // Without a callback the line is still collected, which is why lines ends with two entries and
  // seen with one.
  emit_stdout_line(lines, nullptr, "two");
  EXPECT_EQ(lines, (std::vector<std::string>{"  one ", "two"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"stdout:  one "}));
}

}  // namespace
}  // namespace tessa::tools
