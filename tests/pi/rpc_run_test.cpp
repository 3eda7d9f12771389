// pi_run against stand-in engines (bash scripts that speak the RPC lines): how a run ends by the
// engine's exit code, agent_settled, a failed agent and the grace after the input closes; its
// command line and prompt line; and the engines that try to hold a run: one that hangs, one that
// reads nothing while its answer is larger than the pipe, one that asks two questions with huge ids
// and reads nothing more, one that floods its output without a line feed, and one that leaves a
// process in a session of its own. Stop ends each within a second, with nothing of it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fixtures/error_text.h"
#include "fixtures/stand_in_engine.h"
#include "fixtures/temp_dir.h"
#include "fixtures/wait.h"
#include "pi/engine_process.h"
#include "pi/rpc_run.h"
#include "util/atomic_file.h"
#include "util/error.h"

namespace tessa::pi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::error_of;

constexpr auto kLongWait = 30s;

// Peak memory of this process in kB since the last reset_peak_memory().
long peak_memory_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

class StandInRpc : public testing::StandInEngineTest {
 protected:
  tools::ToolContext context(core::CancelFlag flag = nullptr) {
    tools::ToolContext c;
    c.workspace_root = t_.path();
    c.cancel_flag = std::move(flag);
    c.console_line_sink = [this](const std::string& stream, const std::string& line) {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(stream + "|" + line);
    };
    return c;
  }
  // The console lines since the last call.
  std::vector<std::string> take_lines() {
    std::lock_guard lock(lines_mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

// How a run ends, by what the engine does after the prompt. Each engine reads the prompt line first.
TEST_F(StandInRpc, TheRunsEndByExitCodeSettledFailureAndGrace) {
  const std::string half_done = R"(printf '%s\n' '{"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"  half done  "}}' '{"type":"message_end"}')";
  RpcLimits short_grace;
  short_grace.grace = 300ms;
  struct Case {
    const char* what;
    std::string script;
    RpcLimits limits;
    std::string error;  // empty: the run succeeds with `result`
    json result;
    std::chrono::milliseconds at_least{0};
  } cases[] = {
      {"exit 2 without agent_settled", half_done + "\nexit 2", {}, "the delegated agent exited with code 2: half done"},
      {"exit 0 without agent_settled", half_done + "\necho ' a warning ' >&2\nexit 0", {}, "",
       {{"exitCode", 0}, {"ok", true}, {"output", "  half done"}}},
      {"a last assistant message that stopped on an error",
       R"(echo '{"type":"agent_end","messages":[{"role":"assistant","content":"x","stopReason":"error","errorMessage":"model overloaded"}]}'
echo '{"type":"agent_settled"}')",
       {}, "the delegated agent failed: model overloaded"},
      {"settled, then ends by itself once its input closes", "echo '{\"type\":\"agent_settled\"}'\nread -r rest\nexit 5",
       {}, "", {{"exitCode", 5}, {"ok", true}, {"output", ""}}},
      {"settled, then keeps running: killed after the grace", "echo '{\"type\":\"agent_settled\"}'\nexec sleep 1000",
       short_grace, "", {{"exitCode", 1}, {"ok", true}, {"output", ""}}, 300ms},
      {"the same with the grace of 3 s", "echo '{\"type\":\"agent_settled\"}'\nexec sleep 1000", {}, "",
       {{"exitCode", 1}, {"ok", true}, {"output", ""}}, 3s},
      {"settled after starting processes in its group and in a session of its own",
       "sleep 1000 &\n(trap '' HUP TERM; exec sleep 1000) &\n" + start_in_own_session() +
           "echo '{\"type\":\"agent_settled\"}'\nexit 0",
       {}, "", {{"exitCode", 0}, {"ok", true}, {"output", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine("read -r prompt\n" + c.script);
    take_lines();
    const auto start = Clock::now();
    json result;
    auto run = std::async(std::launch::async, [&] {
      return error_of([&] { result = run_engine_rpc(context(), json{{"prompt", "go"}}, c.limits); });
    });
    ends_within(run, c.at_least + 10s);
    const std::string error = run.get();
    const auto took = Clock::now() - start;
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_GE(took, c.at_least);
    if (std::string(c.what) == "exit 0 without agent_settled") {
      // The engine's text and its standard error reach the console; only the text makes the output.
      // The two streams are read apart, in no order between them.
      auto seen = take_lines();
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, (std::vector<std::string>{"stderr| a warning ", "stdout|  half done"}));
    }
    // Nothing of the engine is left the moment the run has returned.
    EXPECT_EQ(left(), std::vector<int>{});
  }
}

TEST_F(StandInRpc, CommandLineAndPromptLine) {
  engine("printf '%s\\n' \"$@\" > " + path("args") + "\nIFS= read -r line\nprintf '%s' \"$line\" > " +
         path("prompt") + "\necho '{\"type\":\"agent_settled\"}'");
  const struct {
    json model;
    std::string args;
  } cases[] = {
      {" loopback/m ", "--mode\nrpc\n--no-session\n--model\nloopback/m\n"},
      {"   ", "--mode\nrpc\n--no-session\n"},
      {7, "--mode\nrpc\n--no-session\n"},
      {nullptr, "--mode\nrpc\n--no-session\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model.dump());
    json args = {{"prompt", " say \"hi\"\n"}};
    if (!c.model.is_null()) args["model"] = c.model;
    EXPECT_EQ(run_engine_rpc(context(), args)["ok"], true);
    EXPECT_EQ(util::read_file(t_ / "args"), c.args);
    // The prompt goes as it came, untrimmed, in one line with its keys in order.
    EXPECT_EQ(util::read_file(t_ / "prompt"), R"({"id":"req-prompt","message":" say \"hi\"\n","type":"prompt"})");
  }
  // A prompt that is blank, missing or not a text starts nothing.
  fs::remove(t_ / "args");
  const std::pair<json, std::string> refused[] = {
      {{{"prompt", " \n\t"}}, "pi_run requires a prompt"},
      {{{"prompt", ""}}, "pi_run requires a prompt"},
      {json::object(), "missing string argument 'prompt'"},
      {{{"prompt", 5}}, "missing string argument 'prompt'"},
      {{{"prompt", "go"}, {"model", std::string("m\0x", 3)}}, "an argument for the engine holds a NUL character"},
  };
  for (const auto& [args, error] : refused) {
    EXPECT_EQ(error_of([&] { run_engine_rpc(context(), args); }), error) << args.dump();
    EXPECT_FALSE(fs::exists(t_ / "args")) << args.dump();
  }
}

// Engines that try to hold the run. Each touches "ready" once it is where it means to hold; the
// run is then stopped (or left to its time limit) and must end within a second, its engine with
// everything the engine started gone, its memory flat.
TEST_F(StandInRpc, StopEndsTheRunWhereverTheEngineHoldsIt) {
  const std::string ready = "touch " + path("ready");
  const std::string big_id = "id=$(head -c 40000 /dev/zero | tr '\\0' a)\n";
  RpcLimits one_second;
  one_second.deadline = 1s;
  struct Case {
    const char* what;
    std::string script;
    std::size_t prompt_bytes = 2;
    RpcLimits limits;  // a deadline of 1 s: left to it instead of stopped
    std::string error = "cancelled";
  } cases[] = {
      {"hangs after the prompt", "read -r p\n" + ready + "\nexec sleep 1000"},
      {"reads nothing while the prompt is 100 KB", ready + "\nexec sleep 1000", 100000},
      {"the same, left to the time limit", ready + "\nexec sleep 1000", 100000, one_second,
       "the engine timed out after 1s"},
      {"asks two questions with 40 KB ids and reads nothing more",
       "read -r p\n" + big_id +
           R"(printf '{"type":"extension_ui_request","id":"%s-1","method":"confirm"}\n{"type":"extension_ui_request","id":"%s-2","method":"confirm"}\n' $id $id)" +
           "\n" + ready + "\nexec sleep 1000"},
      {"leaves a process in a session of its own", "read -r p\n" + start_in_own_session() + ready + "\nexec sleep 1000"},
      {"floods its output with 100 MB without a line feed",
       "read -r p\nhead -c 100000000 /dev/zero\n" + ready + "\nexec sleep 1000"},
      {"floods its error output with 100 MB without a line feed",
       "read -r p\nhead -c 100000000 /dev/zero >&2\n" + ready + "\nexec sleep 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(t_ / "ready");
    engine(c.script);
    reset_peak_memory();
    const long memory_before = peak_memory_kb();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto run = std::async(std::launch::async, [&] {
      return error_of([&] { run_engine_rpc(context(flag), json{{"prompt", std::string(c.prompt_bytes, 'p')}}, c.limits); });
    });
    EXPECT_TRUE(testing::wait_until([&] { return fs::exists(t_ / "ready"); }, kLongWait, 10ms))
        << "the engine never got where it holds the run";
    if (c.error == "cancelled") *flag = true;
    const auto ends_by = c.error == "cancelled" ? 1s : c.limits.deadline + 1s;
    if (ends_within(run, ends_by)) {
      EXPECT_EQ(run.get(), c.error);
    }
    EXPECT_EQ(left(), std::vector<int>{});
    end_what_is_left();  // so that the next case starts clean even when this one failed
    EXPECT_LT(peak_memory_kb() - memory_before, 48 * 1024) << "kB more at the peak";
  }
}

// The program's end ends a running engine with everything it started, even while its run is held
// in a write the engine never reads.
TEST_F(StandInRpc, TheProgramsEndEndsEveryEngine) {
  engine(start_in_own_session() + "touch " + path("ready") + "\nexec sleep 1000");
  auto run = std::async(std::launch::async, [&] {
    return error_of([&] { run_engine_rpc(context(), json{{"prompt", std::string(100000, 'p')}}); });
  });
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(t_ / "ready"); }, kLongWait, 10ms));
  EXPECT_TRUE(testing::wait_until([&] { return left().size() == 2; }, kLongWait, 10ms));
  EXPECT_EQ(running_engine_count(), 1u);
  end_all_engines();
  EXPECT_EQ(left(), std::vector<int>{});
  if (ends_within(run, kLongWait)) {
    EXPECT_EQ(run.get(), "writing to the engine");
  }
  EXPECT_EQ(running_engine_count(), 0u);
}

}  // namespace
}  // namespace tessa::pi
