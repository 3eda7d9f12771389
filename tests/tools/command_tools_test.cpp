/*
 * Calls the command and git tools by name through run_tool_call, in a workspace folder made for
 * each test, and checks the outcome's text, summary and success flag. The fixture supplies a
 * context whose sink records console lines as "stream:line". Git results are checked by running
 * git separately, so a tool is not judged by its own report alone.
 */
#include "tools/command_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "fixtures/processes.h"
#include "fixtures/wait.h"
#include "tool_test_support.h"

namespace tessa::tools {
namespace {

struct CommandToolsTest : ::testing::Test {
  test::Workspace ws;
  // Refers into ws, so ws must stay declared before it.
  const std::filesystem::path& dir = ws.root;
  std::mutex mutex;
  std::vector<std::string> console;
  ToolContext context() {
    ToolContext ctx = ws.context;
    // Each context gets a new flag, so cancelling one call does not affect the next.
    ctx.cancel_flag = std::make_shared<std::atomic<bool>>(false);
    ctx.console_line_sink = [this](const std::string& stream, const std::string& line) {
      std::lock_guard lock(mutex);
      console.push_back(stream + ":" + line);
    };
    return ctx;
  }
  ToolOutcome call(const std::string& name, json args = json::object()) {
    auto ctx = context();
    return run_tool_call(&ctx, name, args);
  }
  // The arguments go through a shell unquoted, so this is only for fixed text written in the
  // tests.
  std::string git_out(const std::string& args) {
    std::string cmd = "git -C '" + dir.string() + "' " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
};

TEST_F(CommandToolsTest, RunCommandRunsBashInTheWorkspaceAndStreams) {
  auto outcome = call("run_command", {{"command", "pwd; echo err >&2"}});
  ASSERT_TRUE(outcome.ok) << outcome.content;
  EXPECT_EQ(outcome.summary, "command finished");
  auto result = json::parse(outcome.content);
  EXPECT_EQ(result["stdout"], dir.string() + "\n");
  EXPECT_EQ(result["stderr"], "err\n");
  EXPECT_NE(std::find(console.begin(), console.end(), "stdout:" + dir.string()), console.end());
  EXPECT_NE(std::find(console.begin(), console.end(), "stderr:err"), console.end());

  // Standard error is empty here, so the failure detail comes from standard output.
  auto failed = call("run_command", {{"command", "echo 'Error: no such thing'; exit 2"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.content, "ERROR: exit 2: Error: no such thing");
  EXPECT_FALSE(call("run_command", json::object()).ok);
}

TEST_F(CommandToolsTest, GitCommitTakesTheMessageAsOneArgument) {
  ASSERT_TRUE(call("git_init").ok);
  // Git refuses to commit without an identity; setting it in the repository makes the test
  // independent of the machine's own settings.
  git_out("config user.email t@example.com");
  git_out("config user.name T");
  test::put(dir / "src/a.txt", "a\n");
  ASSERT_TRUE(call("git_add_all").ok);
  auto status = call("git_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(json::parse(status.content)["stdout"], "A  src/a.txt\n");

  // Holds quotes, command substitutions and a line break. Had a shell expanded it, the files pwned
  // or pwned2 would exist and the logged text would differ.
  const std::string message = "say \"hi\" & 'bye' $(touch pwned) `touch pwned2` %PATH% ^\nsecond line";
  auto commit = call("git_commit", {{"message", message}});
  ASSERT_TRUE(commit.ok) << commit.content;
  EXPECT_EQ(commit.summary, "committed");
  // One newline ends the stored message and git log adds the other.
  EXPECT_EQ(git_out("log -1 --format=%B"), message + "\n\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned2"));
}

TEST_F(CommandToolsTest, WithoutGitOnPathEveryGitToolFailsToSpawn) {
  // The workspace folder contains no git program, so the lookup through PATH finds nothing.
  testing::ScopedEnv path("PATH", dir.c_str());
  for (const char* tool : {"git_init", "git_add_all", "git_status"}) {
    auto outcome = call(tool);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.content, "ERROR: spawn hidden process") << tool;
  }
  auto commit = call("git_commit", {{"message", "m"}});
  EXPECT_EQ(commit.content, "ERROR: spawn hidden process");
}

TEST_F(CommandToolsTest, CancelledRunStopsTheCommand) {
  auto ctx = context();
  // The lambda copies the shared pointer and so sets the same flag that the running call watches.
  // It waits until sleep is running, so the cancel meets a live command.
  std::thread stopper([flag = ctx.cancel_flag] {
    tessa::testing::wait_until([] { return tessa::testing::descendants_running({"sleep", "30"}) > 0; },
                               std::chrono::seconds(10), std::chrono::milliseconds(5));
    flag->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = run_tool_call(&ctx, "run_command", json{{"command", "sleep 30"}});
  stopper.join();
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.content, "ERROR: cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tessa::tools
