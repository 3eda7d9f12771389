/*
 * Turns a JSON value into RunAgentArgs and a profile word into an AgentMode. The decoder accepts
 * an array or an object and hands each value to a reader for its type; whatever a reader throws
 * ends the decoding, so no partly filled result is returned.
 */
#include "agent/run_args.h"

#include "core/json_fields.h"
#include "util/text.h"

namespace tessa::agent {
namespace {

// Gives one decoded entry per array element, in the same order. An empty array gives an empty
// list, while null or any other non-array value is refused.
template <typename T, typename F>
std::vector<T> read_list(const json& v, F decode) {
  if (!v.is_array()) throw core::type_error(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& entry : v) out.push_back(decode(entry));
  return out;
}

std::vector<llm::ChatMessage> read_history(const json& v) {
  return read_list<llm::ChatMessage>(v, llm::chat_message_from_json);
}

std::vector<workspace::Attachment> read_attachments(const json& v) {
  return read_list<workspace::Attachment>(v, workspace::attachment_from_json);
}

}  // namespace

// " Plan " becomes "plan" and selects plan, while "planning" matches no word and gives none, as an
// absent profile does.
AgentMode mode_from_profile(const std::optional<std::string>& profile) {
  if (!profile) return AgentMode::none;
  const std::string word = util::ascii_lower(util::trim(*profile));
  if (word == "focused_edit") return AgentMode::focused_edit;
  if (word == "plan") return AgentMode::plan;
  if (word == "ask") return AgentMode::ask;
  if (word == "build") return AgentMode::build;
  if (word == "fast") return AgentMode::fast;
  return AgentMode::none;
}

RunAgentArgs run_agent_args_from_json(const json& value) {
  RunAgentArgs a;
  if (value.is_array()) {
    constexpr const char* kExpected = "struct RunAgentArgs with 8 elements";
    // The size is settled before an element is read, so value[0] to value[7] exist and a wrong
    // length is reported ahead of a wrong type.
    if (value.size() < 8) throw core::invalid_length(value.size(), kExpected);
    if (value.size() > 8) throw core::invalid_length(value.size(), "fewer elements in array");
    a.sessionId = core::read_string(value[0]);
    a.prompt = core::read_string(value[1]);
    a.history = read_history(value[2]);
    a.profile = core::read_opt_string(value[3]);
    a.attachments = read_attachments(value[4]);
    a.provider = core::read_opt_plain_string(value[5]);
    a.model = core::read_opt_plain_string(value[6]);
    a.compact = core::read_bool(value[7]);
    return a;
  }
  if (!value.is_object()) throw core::type_error(value, "struct RunAgentArgs");
  // Present values are checked in field order, then the missing required fields.
  const auto session = value.find("sessionId");
  const auto prompt = value.find("prompt");
  if (session != value.end()) a.sessionId = core::read_string(*session);
  if (prompt != value.end()) a.prompt = core::read_string(*prompt);
  // An absent optional key leaves the default: empty lists, no text, compact false.
  if (auto it = value.find("history"); it != value.end()) a.history = read_history(*it);
  if (auto it = value.find("profile"); it != value.end()) a.profile = core::read_opt_string(*it);
  if (auto it = value.find("attachments"); it != value.end()) a.attachments = read_attachments(*it);
  if (auto it = value.find("provider"); it != value.end()) a.provider = core::read_opt_plain_string(*it);
  if (auto it = value.find("model"); it != value.end()) a.model = core::read_opt_plain_string(*it);
  if (auto it = value.find("compact"); it != value.end()) a.compact = core::read_bool(*it);
  // Comes last, so {"history": 5} fails on the type of history and not on the missing sessionId.
  if (session == value.end()) throw core::missing_field("sessionId");
  if (prompt == value.end()) throw core::missing_field("prompt");
  return a;
}

}  // namespace tessa::agent
