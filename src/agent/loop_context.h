// What a step loop works with: LoopContext (the run's or a subagent's context), RunOutcome (the
// tally a loop carries to its end), FailureStreak (consecutive identical tool failures), and the
// one marker of a stopped run, the error whose whole text is "cancelled".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "agent/run_args.h"
#include "agent/run_provider.h"
#include "core/app_state.h"
#include "core/executor.h"
#include "platform/shell.h"
#include "tools/tool_context.h"
#include "util/error.h"
#include "util/json.h"

namespace tessa::agent {

struct LoopContext {
  platform::Shell* shell = nullptr;  // where events go
  std::shared_ptr<core::AppState> state;
  core::Executor* executor = nullptr;  // its blocking pool runs provider calls and tools
  std::shared_ptr<RunProvider> run_provider;
  core::CancelFlag cancel_flag;
  json tool_list;  // the array offered to the model, or null
  std::string session_id;
  std::string model;
  std::optional<tools::ToolContext> tool_context;  // none for a run without a workspace
  std::optional<std::string> parent_id;            // the task call's id inside a subagent
  std::uint32_t step_limit = 100;
  std::uint32_t depth = 0;  // 0 for the top-level run, 1 inside a subagent
  AgentMode mode = AgentMode::none;

  bool cancelled() const { return cancel_flag && cancel_flag->load(); }
};

struct RunOutcome {
  std::string summary;
  std::set<std::string> tools_used;  // distinct trimmed names, ascending
  std::uint32_t tool_calls = 0;
};

struct FailureStreak {
  std::optional<std::string> key;
  std::uint32_t count = 0;
  bool notified = false;
};

inline constexpr const char* kCancelled = "cancelled";

[[noreturn]] inline void fail_cancelled() { throw Error(kCancelled); }
inline bool is_cancelled(const std::exception& e) { return std::string_view(e.what()) == kCancelled; }

}  // namespace tessa::agent
