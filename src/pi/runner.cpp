#include "pi/runner.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/error.h"
#include "util/text.h"
#include "workspace/paths.h"

namespace tessa::pi {
namespace {

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kKeepBelow = 120000;  // a block is kept while the buffer holds fewer bytes
constexpr auto kPoll = std::chrono::milliseconds(50);

void strip_line_end(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

void engine_reader_thread(int fd, LineSink sink, std::shared_ptr<OutputBuffer> buffer, std::string label) {
  std::string pending;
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
    if (!sink) continue;
    pending += util::valid_utf8(bytes);
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      strip_line_end(line);
      sink(label, line);
    }
  }
  if (sink && !util::trim(pending).empty()) sink(label, util::trim_end(pending));
  ::close(fd);
}

platform::SpawnOptions engine_spawn_options(const EngineCommand& command, const std::vector<std::string>& args,
                                            const std::filesystem::path& folder, bool pipe_input) {
  platform::SpawnOptions options;
  options.program = command.program.string();
  options.args = command.leading_args;
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = workspace::usable_dir(folder);
  options.pipe_input = pipe_input;
  return options;
}

EngineRunOutput run_engine(const std::vector<std::string>& args, const std::filesystem::path& folder,
                           std::uint64_t limit_seconds, const core::CancelFlag& cancel) {
  const auto found = find_engine();
  if (!found) fail(kEngineNotFound);
  const EngineCommand command = engine_command(*found);
  platform::ChildProcess child = [&] {
    try {
      return platform::ChildProcess::spawn(engine_spawn_options(command, args, folder, false));
    } catch (const Error& e) {
      fail(engine_start_failed(command.program, e.what()));
    }
  }();

  auto buffer = std::make_shared<OutputBuffer>();
  std::thread out_reader(engine_reader_thread, child.take_stdout(), LineSink(), buffer, "stdout");
  std::thread err_reader(engine_reader_thread, child.take_stderr(), LineSink(), buffer, "stderr");
  // On the failure paths the readers finish by themselves once the killed group's pipes close.
  auto abandon = [&] {
    child.kill_group();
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
      // Whatever the engine left running in its group would hold the pipes open: it goes too.
      child.kill_group();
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
