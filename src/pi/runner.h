// One engine run with given arguments: started in its own process group in a usable working
// folder, both output streams gathered (bounded) by two reader threads, stopped (the whole group
// killed and reaped) on the cancel flag or at the time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "pi/locator.h"
#include "platform/process.h"

namespace tessa::pi {

// What the engine wrote (both streams, in arrival order, at most 120,000 characters), its exit code.
struct EngineRunOutput {
  std::string output;
  int exit_code = 0;
  bool success = false;
};

// Bytes of both streams of one run; a block is kept only while at most 119,999 bytes are held.
struct OutputBuffer {
  std::mutex mutex;
  std::string bytes;
};

// Receives one line of a stream: the label ("stdout" or "stderr") and the line.
using LineSink = std::function<void(const std::string& stream, const std::string& line)>;

inline constexpr std::size_t kOutputChars = 120000;

// Reads `fd` to its end in blocks of 4096 bytes: keeps blocks in `buffer` (when given) while it
// is not full, hands every line to `sink` (when given), the last unterminated line trimmed at its
// end; closes `fd`.
void engine_reader_thread(int fd, LineSink sink, std::shared_ptr<OutputBuffer> buffer, std::string label);

// The process for an engine command line: own group, no window, usable working folder.
platform::SpawnOptions engine_spawn_options(const EngineCommand& command, const std::vector<std::string>& args,
                                            const std::filesystem::path& folder, bool pipe_input);

// Runs the engine once. Errors: the not-found message, "failed to start the engine ({}): {}",
// "cancelled", "the engine timed out after {}s", "cannot wait for the engine: {}". A non-zero exit
// is no error.
EngineRunOutput run_engine(const std::vector<std::string>& args, const std::filesystem::path& folder,
                           std::uint64_t limit_seconds, const core::CancelFlag& cancel);

}  // namespace tessa::pi
