// pi_run: one engine process in RPC mode for one task. The prompt goes in as one JSON line, the
// engine's events come back as JSON lines and become console lines, questions go to the user, and
// the engine's final answer is the result. The engine's whole process group is killed and reaped
// on every way out but a clean end.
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
