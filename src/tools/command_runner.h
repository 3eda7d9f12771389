// Runs one child process for an agent tool: output streamed line by line to the console
// sink while it runs, a bounded copy of both streams kept, stopped (its whole process
// group) on cancel or at the time limit, and its end turned into a result or an error text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "util/json.h"

namespace tessa::tools {

// Receives each output line: the stream name ("stdout" or "stderr") and the line.
// Called from reader threads, possibly two at once.
using ConsoleSink = std::function<void(std::string_view stream, std::string_view line)>;

struct ProcessRequest {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  core::CancelFlag cancel;  // may be null
  ConsoleSink sink;        // may be empty
};

struct RunLimits {
  std::chrono::milliseconds time_limit{std::chrono::seconds(300)};
  // After the child has exited, how long to wait at most for output that a process it left
  // behind keeps open.
  std::chrono::milliseconds reader_grace{std::chrono::milliseconds(300)};
};

// Runs the process to its end. Exit code 0 gives {"exitCode":0,"ok":true,"stderr":..,"stdout":..};
// otherwise throws tessa::Error: "spawn hidden process", "cancelled", "command timed out after {}s",
// "wait failed: {}" or "exit {}: {}".
ordered_json run_hidden_process(const ProcessRequest& request, const RunLimits& limits = {});

// The detail of a failed command, from its decoded standard output and error texts.
std::string failure_detail(std::string_view stdout_text, std::string_view stderr_text);

}  // namespace tessa::tools
