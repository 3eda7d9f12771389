// One engine run with given arguments: started as an EngineProcess, both output streams gathered
// (bounded) by two reader threads, ended (with everything it started) on the cancel flag, at the
// time limit, and once it has exited.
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
// The most of one console line that is kept; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxConsoleLine = 64 * 1024;

// Reads `fd` to its end in blocks of 4096 bytes: keeps blocks in `buffer` (when given) while it
// is not full, hands every line to `sink` (when given; a line longer than kMaxConsoleLine cut
// there), the last unterminated line trimmed at its end; closes `fd`.
void engine_reader_thread(int fd, LineSink sink, std::shared_ptr<OutputBuffer> buffer, std::string label);

// Runs the engine once. Errors: the not-found message, "failed to start the engine ({}): {}",
// "cancelled", "the engine timed out after {}s", "cannot wait for the engine: {}". A non-zero exit
// is no error.
EngineRunOutput run_engine(const std::vector<std::string>& args, const std::filesystem::path& folder,
                           std::uint64_t limit_seconds, const core::CancelFlag& cancel);

}  // namespace tessa::pi
