/*
 * Runs real child processes through run_hidden_process and checks what reaches the console sink,
 * what the returned JSON holds and which error text is thrown. The children are short bash scripts
 * or the proc-helper program, which produces floods, pauses, crashes and stubborn children on
 * demand. Recorded collects streamed lines and error_of turns a thrown Error into text to compare.
 * The cancel and time-limit tests also look in /proc to see that the whole process group is gone.
 * Several checks depend on timing, with margins for slow machines.
 */
#include "tools/command_runner.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>

#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "util/error.h"

namespace tessa::tools {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> lines;
  // The returned sink keeps a pointer to this object, so the Recorded must outlive the run that
  // uses it.
  ConsoleSink sink() {
    return [this](std::string_view stream, std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(stream, line);
    };
  }
  std::vector<std::string> of(const std::string& stream) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [s, l] : lines)
      if (s == stream) out.push_back(l);
    return out;
  }
};

const std::string kHelper = std::string(TESSA_BIN_DIR) + "/proc-helper";

// --noprofile and --norc keep the user's start-up files from adding output or changing the
// results.
ProcessRequest bash(const std::string& script, ConsoleSink sink = nullptr, core::CancelFlag cancel = nullptr) {
  return ProcessRequest{"/bin/bash", {"--noprofile", "--norc", "-c", script}, "/tmp", std::move(cancel),
                        std::move(sink)};
}

// Only Error is turned into text; another kind of exception fails the test. A run that succeeds
// gives "<no error>", which shows plainly in a failed comparison.
std::string error_of(const ProcessRequest& r, const RunLimits& limits = {}) {
  try {
    run_hidden_process(r, limits);
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(CommandRunner, LinesReachTheSinkWhileTheCommandRuns) {
  Recorded rec;
  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration first_at{};
  ConsoleSink sink = [&](std::string_view stream, std::string_view line) {
    if (line == "first") first_at = std::chrono::steady_clock::now() - started;
    rec.sink()(stream, line);
  };
  auto result = run_hidden_process({kHelper, {"line-then-sleep", "600"}, "/tmp", nullptr, sink});
  auto total = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(rec.of("stdout"), (std::vector<std::string>{"first", "second"}));
  // The helper sleeps 600 ms between its lines, so a line passed on at once arrives about 600 ms
  // before the end; requiring 400 leaves 200 ms of slack. first_at stays zero if "first" never
  // arrives, a case the check above catches.
  EXPECT_LT(first_at, total - 400ms);
  EXPECT_EQ(result.dump(), R"({"exitCode":0,"ok":true,"stderr":"","stdout":"first\nsecond\n"})");
}

TEST(CommandRunner, LargeOutputIsStreamedWholeAndKeptCut) {
  Recorded rec;
  auto result = run_hidden_process({kHelper, {"flood", "120000"}, "/tmp", nullptr, rec.sink()});
  auto lines = rec.of("stdout");
  ASSERT_EQ(lines.size(), 120000u / 14 + 1);  // 14 bytes a line; the last one unfinished
  EXPECT_EQ(lines.front(), "line 00000000");
  EXPECT_EQ(lines[8570], "line 00008570");
  const std::string out = result["stdout"];
  // The sink got everything, but the returned text keeps only the first 50000 bytes.
  EXPECT_EQ(out.size(), 50000u);
  EXPECT_EQ(out.substr(0, 14), "line 00000000\n");
}

TEST(CommandRunner, LineEndingsAndSplitCharacters) {
  struct Case {
    std::string script;
    // The expected lines show that a carriage return before the newline goes, empty lines stay,
    // trailing blanks are trimmed while leading ones are kept, and an unfinished last line of
    // blanks is not sent.
    std::vector<std::string> streamed;
  } cases[] = {
      {R"(printf 'a\r\nb')", {"a", "b"}},
      {R"(printf '\r\n\r\n')", {"", ""}},
      {R"(printf 'x\n   ')", {"x"}},
      {"printf 'x\\n b \\t'", {"x", " b"}},
  };
  for (const auto& c : cases) {
    Recorded rec;
    run_hidden_process(bash(c.script, rec.sink()));
    EXPECT_EQ(rec.of("stdout"), c.streamed) << c.script;
  }
  Recorded rec;
  auto result = run_hidden_process({kHelper, {"split-char"}, "/tmp", nullptr, rec.sink()});
  // The helper pauses between the two bytes of the character, so the streamed line shows a
  // replacement character (EF BF BD) for each byte, while the returned text has the character
  // whole.
  EXPECT_EQ(rec.of("stdout"), (std::vector<std::string>{"\xEF\xBF\xBD\xEF\xBF\xBD"}));
  EXPECT_EQ(result["stdout"], "\xC3\xA9\n");
}

TEST(CommandRunner, FailureDetails) {
  struct Case {
    // An error line further down is put in front of the output, as in "B error\nA\nB error\nC",
    // but one that already comes first is not repeated. Blank lines are dropped.
    std::string out, err, detail;
  } cases[] = {
      {"", "  word \n", "word"},
      {"A\n\nB error\nC\n", "", "B error\nA\nB error\nC"},
      {"FAIL here\nnext\n", "", "FAIL here\nnext"},
      {"", "", ""},
      {"x\r\ny\r\n", "", "x\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_detail(c.out, c.err), c.detail) << c.out;
  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + "\n";
  std::string tail;
  // Of 30 lines the last 20 are expected, 11 to 30, joined without a final newline.
  for (int i = 11; i <= 30; ++i) tail += (i > 11 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(failure_detail(thirty, ""), tail);
}

TEST(CommandRunner, ExitCodesAndStartFailures) {
  EXPECT_EQ(error_of(bash("echo oops >&2; exit 3")), "exit 3: oops");
  EXPECT_EQ(error_of(bash("exit 1")), "exit 1: ");
  // Death by a signal is reported as 128 plus its number: 9 gives 137 here, and SIGABRT, 6, gives
  // 134 below.
  EXPECT_EQ(error_of(bash("kill -9 $$")), "exit 137: ");
  EXPECT_EQ(error_of({kHelper, {"crash"}, "/tmp", nullptr, nullptr}), "exit 134: ");
  EXPECT_EQ(error_of({"/no/such/program", {}, "/tmp", nullptr, nullptr}), "spawn hidden process");
  EXPECT_EQ(error_of({"/bin/true", {}, "/no/such/folder", nullptr, nullptr}), "spawn hidden process");
  // standard input is /dev/null: a read returns at once
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_hidden_process(bash("read x; echo \"got[$x]\""))["stdout"], "got[]\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Whether a live (not zombie) process of the group exists. Orphaned members that were
// killed are reaped by init, which may take a moment, so zombies do not count.
bool group_alive(pid_t pgid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the directory listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or ")", so the last ")"
    // is the one to find. In "42 (a) b) S 1 40" the text after it gives state S, parent 1 and
    // group 40.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid, group;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z') return true;
  }
  return false;
}

TEST(CommandRunner, CancelKillsTheWholeGroupQuickly) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  Recorded rec;
  std::atomic<pid_t> pgid{0};
  // The script's only output line is bash's own pid, which serves as the group id because the
  // runner makes bash the leader of its group.
  ConsoleSink sink = [&](std::string_view, std::string_view line) { pgid = std::stoi(std::string(line)); };
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread stopper([&] {
    // Both background commands run.
    testing::wait_until([] { return testing::descendants_running({"sleep", "300"}) == 2; }, 10s, 5ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto err = error_of(bash("echo $$; sleep 300 & sleep 300 & wait", sink, cancel));
  std::chrono::steady_clock::time_point stopped_at = std::chrono::steady_clock::now();
  // stopped_at is taken before the join so that it measures only the run. The join makes the
  // stopper's write to cancelled_at visible to the checks below.
  stopper.join();
  EXPECT_EQ(err, "cancelled");
  EXPECT_LT(stopped_at - started, 2s);
  // within 300 ms of the cancel
  EXPECT_LT(stopped_at - cancelled_at, 400ms);
  for (int i = 0; i < 100 && group_alive(pgid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(group_alive(pgid));
  // -1 means that this process has no such child left to wait for.
  EXPECT_EQ(::waitpid(pgid, nullptr, WNOHANG), -1);  // reaped: no zombie
}

TEST(CommandRunner, TimeLimitKillsTheGroup) {
  RunLimits limits;
  limits.time_limit = 300ms;
  std::atomic<pid_t> pgid{0};
  // the helper prints the pids of the children it forked; they share its process group
  ConsoleSink sink = [&](std::string_view, std::string_view line) {
    // Only the first line is used, and the group is looked up while that child is still alive. The
    // children ignore SIGTERM and SIGHUP, so the test passes only if a stronger signal reaches
    // them.
    if (pgid == 0) pgid = ::getpgid(std::stoi(std::string(line)));
  };
  auto started = std::chrono::steady_clock::now();
  // The message gives whole seconds, so 300 ms reads as 0s.
  EXPECT_EQ(error_of({kHelper, {"fork-children", "2"}, "/tmp", nullptr, sink}, limits), "command timed out after 0s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_GT(pgid.load(), 0);
  for (int i = 0; i < 100 && group_alive(pgid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(group_alive(pgid));
}

TEST(CommandRunner, OutputStillDrainingAfterExitIsKeptWhole) {
  // The sink is slow, so the reader is still busy when the child has exited.
  ConsoleSink slow = [](std::string_view, std::string_view) { std::this_thread::sleep_for(1ms); };
  // 20000 bytes make 1429 lines, so at 1 ms or more each the sink needs over 1.4 seconds, far
  // longer than the helper takes to write them. The size stays below the 50000-byte cut.
  auto result = run_hidden_process({kHelper, {"flood", "20000"}, "/tmp", nullptr, slow});
  EXPECT_EQ(result["stdout"].get<std::string>().size(), 20000u);
}

TEST(CommandRunner, BackgroundProcessHoldingOutputDoesNotHang) {
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits both output pipes and keeps them open for 5 seconds after bash
  // exits. A runner that waited for end of file would exceed the 2-second limit.
  auto result = run_hidden_process(bash("sleep 5 & echo $! >&2; echo done"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(result["stdout"], "done\n");
  // the sleep left behind is ended by its own id
  const pid_t left = std::stoi(result["stderr"].get<std::string>());
  // kill with 0 or a negative number would signal a whole process group, so the id must be
  // positive first.
  ASSERT_GT(left, 0);
  ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace tessa::tools
