// The arguments of a run (RunAgentArgs) with their decoder, and the run's mode (AgentMode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm/provider.h"
#include "util/json.h"
#include "workspace/attachment.h"

namespace tessa::agent {

enum class AgentMode : std::uint8_t { none = 0, focused_edit = 1, plan = 2, ask = 3, build = 4, fast = 5 };

// plan and ask change nothing.
inline bool is_read_only(AgentMode mode) { return mode == AgentMode::plan || mode == AgentMode::ask; }

// The mode for a profile word: trimmed, A-Z lower-cased, matched whole; anything else is none.
AgentMode mode_from_profile(const std::optional<std::string>& profile);

struct RunAgentArgs {
  std::string sessionId;
  std::string prompt;
  std::vector<llm::ChatMessage> history;
  std::optional<std::string> profile;
  std::vector<workspace::Attachment> attachments;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  bool compact = false;
};

// Decodes the object form (sessionId and prompt required; other keys ignored) or an array of the
// eight values in field order. Throws core::DecodeError with the JSON reader's texts.
RunAgentArgs run_agent_args_from_json(const json& value);

}  // namespace tessa::agent
