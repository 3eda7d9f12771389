// pi_run: one engine process in RPC mode for one task. The prompt goes in as one JSON line, the
// engine's events come back as JSON lines and become console lines, questions go to the user, and
// the engine's final answer is the result. Stop and the deadline end the run wherever it waits,
// a write to an engine that reads nothing included. The engine and everything it started are
// ended on every way out, a clean end included.
#pragma once

#include <chrono>

#include "tools/tool_context.h"
#include "util/json.h"

namespace tessa::pi {

struct RpcLimits {
  std::chrono::milliseconds deadline{std::chrono::seconds(900)};  // the whole run
  std::chrono::milliseconds grace{std::chrono::seconds(3)};       // to end after its input closed
};

// {"exitCode", "ok": true, "output"}; throws tessa::Error with the failure's text.
json run_engine_rpc(const tools::ToolContext& context, const json& arguments, const RpcLimits& limits = {});

}  // namespace tessa::pi
