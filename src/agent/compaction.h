// Auto-compaction: before a run, a long history is summarised once by the run's model and all but
// its last six messages are replaced by the summary; a failure costs only a notice.
#pragma once

#include <vector>

#include "agent/loop_context.h"
#include "llm/provider.h"

namespace tessa::agent {

// Histories shorter than this are never compacted; this many minus one are kept.
inline constexpr std::size_t kCompactMinMessages = 7;

// The history to run with: unchanged, or the summary message and the last six messages.
// Throws "cancelled" when the run was stopped during or right after the call.
std::vector<llm::ChatMessage> auto_compact(const LoopContext& ctx, std::vector<llm::ChatMessage> history);

}  // namespace tessa::agent
