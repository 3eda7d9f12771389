#include "tools/command_runner.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/process.h"
#include "util/error.h"
#include "util/fd.h"
#include "util/text.h"

namespace tessa::tools {
namespace {

constexpr std::size_t kReadSize = 4096;
constexpr std::size_t kKeepThreshold = 50'000;
constexpr std::size_t kStdoutCut = 50'000;
constexpr std::size_t kStderrCut = 4'000;
constexpr std::size_t kTailLines = 20;
constexpr auto kPollInterval = std::chrono::milliseconds(40);
constexpr auto kDrainCap = std::chrono::seconds(3);

// What one reader keeps, shared with the runner.
struct Kept {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::string bytes;
  bool ended = false;
  bool waiting = false;                               // the reader is blocked waiting for output
  std::chrono::steady_clock::time_point waiting_since{};
};

// Reads one stream to its end: keeps a bounded copy and sends every line to the sink.
void read_stream(int fd, std::string stream, std::shared_ptr<Kept> kept, ConsoleSink sink) {
  util::Fd owned(fd);
  std::string pending;
  std::array<char, kReadSize> buf;
  for (;;) {
    {
      std::lock_guard lock(kept->mutex);
      kept->waiting = true;
      kept->waiting_since = std::chrono::steady_clock::now();
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    {
      std::lock_guard lock(kept->mutex);
      kept->waiting = false;
      if (kept->bytes.size() < kKeepThreshold) kept->bytes.append(chunk);
    }
    if (!sink) continue;
    // Each read is decoded by itself: a character split across reads streams as U+FFFD.
    pending += util::valid_utf8(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      sink(stream, line);
    }
    pending.erase(0, start);
  }
  // An unfinished last line is sent without its trailing white space, unless it is blank.
  if (sink && !util::is_blank(pending)) sink(stream, util::trim_end(pending));
  owned.reset();
  {
    std::lock_guard lock(kept->mutex);
    kept->ended = true;
  }
  kept->ended_cv.notify_all();
}

std::string take_kept(Kept& kept) {
  std::lock_guard lock(kept.mutex);
  return util::valid_utf8(kept.bytes);
}

// Waits until the reader has ended or `until` has passed.
// Waits until the reader has ended, or it has been quiet for `grace` since the child exited
// (a process the child left behind may hold the pipe open), or the deadline passes, or the
// run is cancelled. A reader still draining what the child wrote is not cut off, unless a
// process left behind keeps writing: then the wait ends `kDrainCap` after the exit.
void wait_reader(Kept& kept, std::chrono::steady_clock::time_point exited, std::chrono::milliseconds grace,
                 std::chrono::steady_clock::time_point deadline, const core::CancelFlag& cancel) {
  std::unique_lock lock(kept.mutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (kept.ended || now >= deadline || (cancel && cancel->load())) return;
    const bool quiet = kept.waiting && now >= std::max(exited, kept.waiting_since) + grace;
    if (quiet || now >= exited + kDrainCap) return;
    kept.ended_cv.wait_for(lock, kPollInterval);
  }
}

}  // namespace

std::string failure_detail(std::string_view stdout_text, std::string_view stderr_text) {
  auto err = util::trim(stderr_text);
  if (!err.empty()) return std::string(util::cut_chars(err, kStderrCut));
  auto lines = util::non_blank_lines(stdout_text);
  if (lines.empty()) return "";
  static const char* const words[] = {"fail",   "error",     "exception", "traceback",
                                      "assert", "unhandled", "not found", "cannot"};
  std::string detail;
  bool matched = false;
  for (std::size_t i = 0; i < lines.size() && !matched; ++i) {
    const auto lower = util::ascii_lower(lines[i]);
    for (const char* w : words) {
      if (lower.find(w) == std::string::npos) continue;
      detail = i == 0 ? util::join_lines(lines) : std::string(lines[i]) + "\n" + util::join_lines(lines);
      matched = true;
      break;
    }
  }
  if (!matched) detail = util::join_lines(lines, lines.size() > kTailLines ? lines.size() - kTailLines : 0);
  return std::string(util::cut_chars(detail, kStderrCut));
}

ordered_json run_hidden_process(const ProcessRequest& request, const RunLimits& limits) {
  platform::SpawnOptions options;
  options.program = request.program;
  options.args = request.args;
  options.cwd = request.cwd;
  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(platform::ChildProcess::spawn(options));
  } catch (const Error&) {
    fail("spawn hidden process");
  }
  auto out = std::make_shared<Kept>();
  auto err = std::make_shared<Kept>();
  std::thread(read_stream, child->take_stdout(), "stdout", out, request.sink).detach();
  std::thread(read_stream, child->take_stderr(), "stderr", err, request.sink).detach();
  const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;

  int code = 0;
  for (;;) {
    if (request.cancel && request.cancel->load()) {
      child->kill_group();
      fail("cancelled");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      child->kill_group();
      fail(fmt::format("command timed out after {}s",
                       std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()));
    }
    std::optional<int> exited;
    try {
      exited = child->try_wait();
    } catch (const Error& e) {
      child->kill_group();
      fail(fmt::format("wait failed: {}", e.what()));
    }
    if (exited) {
      code = *exited;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  // A process the command left running may hold the pipes open: the wait for the readers is
  // bounded (see wait_reader); what they keep streaming afterwards still reaches the console.
  const auto exited = std::chrono::steady_clock::now();
  wait_reader(*out, exited, limits.reader_grace, deadline, request.cancel);
  wait_reader(*err, exited, limits.reader_grace, deadline, request.cancel);
  const auto stdout_text = take_kept(*out);
  const auto stderr_text = take_kept(*err);

  if (code != 0) fail(fmt::format("exit {}: {}", static_cast<std::int32_t>(code), failure_detail(stdout_text, stderr_text)));
  ordered_json result = ordered_json::object();
  result["exitCode"] = 0;
  result["ok"] = true;
  result["stderr"] = std::string(util::cut_chars(stderr_text, kStderrCut));
  result["stdout"] = std::string(util::cut_chars(stdout_text, kStdoutCut));
  return result;
}

}  // namespace tessa::tools
