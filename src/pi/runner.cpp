#include "pi/runner.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "pi/engine_process.h"
#include "pi/line_splitter.h"
#include "util/error.h"
#include "util/text.h"

namespace tessa::pi {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kKeepBelow = 120000;  // a block is kept while the buffer holds fewer bytes
constexpr auto kPoll = std::chrono::milliseconds(50);

// A console line as the sink gets it: valid UTF-8 without its line end; a cut line without the
// character its cut split.
std::string console_line(std::string_view line, bool cut) {
  if (cut) line = util::cut_bytes(line, line.size());
  std::string text = util::valid_utf8(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

void engine_reader_thread(int fd, LineSink sink, std::shared_ptr<OutputBuffer> buffer, std::string label) {
  LineSplitter lines(kMaxConsoleLine);
  const LineSplitter::OnLine hand_on = [&](std::string_view line, bool cut) {
    sink(label, console_line(line, cut));
    return true;
  };
  char block[kBlock];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view bytes(block, static_cast<std::size_t>(n));
    if (buffer) {
      std::lock_guard lock(buffer->mutex);
      if (buffer->bytes.size() < kKeepBelow) buffer->bytes.append(bytes);
    }
    if (sink) lines.feed(bytes, hand_on);
  }
  bool cut = false;
  const std::string rest = console_line(lines.take_rest(cut), cut);
  if (sink && !util::trim(rest).empty()) sink(label, util::trim_end(rest));
  ::close(fd);
}

EngineRunOutput run_engine(const std::vector<std::string>& args, const std::filesystem::path& folder,
                           std::uint64_t limit_seconds, const core::CancelFlag& cancel) {
  const auto found = find_engine();
  if (!found) fail(kEngineNotFound);
  EngineProcess engine(engine_command(*found), args, folder, false);
  platform::ChildProcess& child = engine.child();

  auto buffer = std::make_shared<OutputBuffer>();
  std::thread out_reader(engine_reader_thread, child.take_stdout(), LineSink(), buffer, "stdout");
  std::thread err_reader(engine_reader_thread, child.take_stderr(), LineSink(), buffer, "stderr");
  // On the failure paths the readers finish by themselves once the ended engine's pipes close.
  auto abandon = [&] {
    engine.end();
    out_reader.detach();
    err_reader.detach();
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int exit_code = 0;
  for (;;) {
    if (cancel && cancel->load()) {
      abandon();
      fail("cancelled");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      abandon();
      fail(fmt::format("the engine timed out after {}s", limit_seconds));
    }
    std::optional<int> code;
    try {
      code = child.try_wait();
    } catch (const Error& e) {
      // The engine is not left running behind a failed wait.
      abandon();
      fail(fmt::format("cannot wait for the engine: {}", e.what()));
    }
    if (code) {
      exit_code = *code;
      // Whatever the engine left running would hold the pipes open: it goes too.
      engine.end();
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  out_reader.join();
  err_reader.join();
  EngineRunOutput result;
  {
    std::lock_guard lock(buffer->mutex);
    result.output = std::string(util::cut_chars(util::valid_utf8(buffer->bytes), kOutputChars));
  }
  result.exit_code = exit_code;
  result.success = exit_code == 0;
  return result;
}

}  // namespace tessa::pi
