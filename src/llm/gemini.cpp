/*
 * Translates a conversation into a generate-content request, posts it and translates the JSON
 * reply back. Thought signatures make a round trip: gemini_reply stores them in provider_state as
 * an array parallel to the tool calls, and gemini_contents later puts each one back on the call
 * with the same index. That works only while a message keeps its tool_calls and provider_state
 * together and in order. System messages travel apart from the contents, as the system
 * instruction.
 */
#include "llm/gemini.h"

#include <set>

#include <fmt/format.h>

#include "llm/data_url.h"
#include "llm/http_client.h"
#include "llm/json_exchange.h"
#include "llm/request_shapes.h"

namespace tessa::llm {
namespace {

constexpr const char* kDisplayName = "Gemini";
constexpr const char* kSignaturesKey = "gemini_signatures";

// Builds a part even from a malformed call, with an empty name and empty arguments, so that the
// parts stay one to one with the message's tool calls. The signature is attached only when it is a
// string; null stands for none.
json function_call_part(const json& call, const json& signature) {
  json name = "";
  json args = json::object();
  if (call.is_object()) {
    auto function = call.find("function");
    if (function != call.end() && function->is_object()) {
      if (auto n = function->find("name"); n != function->end() && n->is_string()) name = *n;
      args = tool_arguments_value(*function);
    }
  }
  json part = {{"functionCall", {{"name", name}, {"args", args}}}};
  if (signature.is_string()) part["thoughtSignature"] = signature;
  return part;
}

json text_part(const std::string& text) { return {{"text", text}}; }

}  // namespace

// Tool results are grouped by looking one message back: tool, tool, user gives one "function"
// entry with two parts and then the user entry. A system message adds nothing here, since
// request_body sends its text separately, but it does end a run of tool messages.
json gemini_contents(const std::vector<ChatMessage>& messages) {
  json contents = json::array();
  bool last_was_tool = false;
  for (const auto& m : messages) {
    const bool is_tool = m.role == "tool";
    if (m.role == "system") {
      last_was_tool = false;
      continue;
    }
    if (is_tool) {
      json part = {{"functionResponse",
                    {{"name", m.tool_name ? json(*m.tool_name) : json(nullptr)}, {"response", {{"result", m.content}}}}}};
      if (last_was_tool) {
        // last_was_tool holds only when the previous message pushed or extended a "function"
        // entry, so back() exists and is that entry.
        contents.back()["parts"].push_back(std::move(part));
      } else {
        contents.push_back({{"role", "function"}, {"parts", json::array({std::move(part)})}});
      }
    } else if (m.role == "assistant") {
      json parts = json::array();
      if (!m.content.empty()) parts.push_back(text_part(m.content));
      if (m.tool_calls && m.tool_calls->is_array()) {
        const json* signatures = nullptr;
        if (m.provider_state.is_object())
          if (auto it = m.provider_state.find(kSignaturesKey); it != m.provider_state.end() && it->is_array())
            signatures = &*it;
        for (std::size_t i = 0; i < m.tool_calls->size(); ++i) {
          const json none;
          // The stored array may be shorter than the call list; calls past its end go out without
          // a signature.
          const json& signature = signatures && i < signatures->size() ? (*signatures)[i] : none;
          parts.push_back(function_call_part((*m.tool_calls)[i], signature));
        }
      }
      contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
    } else {
      json parts = json::array();
      // With images, an empty text is left out and an image that is not a data URL is skipped.
      // Without images the text part is sent even when empty, so the entry still has one part.
      if (m.images && !m.images->empty()) {
        if (!m.content.empty()) parts.push_back(text_part(m.content));
        for (const auto& image : *m.images) {
          auto parsed = parse_data_url(image);
          if (!parsed) continue;
          parts.push_back({{"inlineData", {{"mimeType", parsed->media_type}, {"data", parsed->payload}}}});
        }
      } else {
        parts.push_back(text_part(m.content));
      }
      contents.push_back({{"role", m.role}, {"parts", std::move(parts)}});
    }
    last_was_tool = is_tool;
  }
  return contents;
}

// Walks the first candidate's parts in order, so the callbacks see text and calls in the order the
// service gave them. A missing or misshapen candidate gives an empty reply with finish reason
// "STOP" instead of an error.
ChatReply gemini_reply(const json& reply, StreamCallbacks& callbacks) {
  ChatReply out;
  static const json::json_pointer kParts("/candidates/0/content/parts");
  static const json::json_pointer kFinish("/candidates/0/finishReason");
  const json* parts = nullptr;
  try {
    if (reply.contains(kParts) && reply.at(kParts).is_array()) parts = &reply.at(kParts);
  } catch (const json::exception&) {
    parts = nullptr;  // a path through a non-container
  }
  json signatures = json::array();
  bool any_signature = false;
  std::set<std::string> used_ids;
  if (parts) {
    for (const auto& part : *parts) {
      if (!part.is_object()) continue;
      if (auto text = part.find("text"); text != part.end() && text->is_string()) {
        out.content += text->get_ref<const std::string&>();
        if (callbacks.on_text) callbacks.on_text(text->get_ref<const std::string&>());
      }
      auto fc = part.find("functionCall");
      if (fc == part.end()) continue;
      // Defaults stand for whatever the part lacks, so a functionCall of the wrong type still
      // yields a call with an empty name and an empty argument object.
      ToolCall call{"", "", json::object()};
      if (fc->is_object()) {
        if (auto n = fc->find("name"); n != fc->end() && n->is_string()) call.name = *n;
        if (auto a = fc->find("args"); a != fc->end()) call.arguments = *a;
      }
      // Two calls of one function must still be told apart by their results.
      call.id = "gemini_" + call.name;
      // Two calls of "search" become "gemini_search" and "gemini_search_2". The ids are unique
      // within one reply only; the same name in a later reply starts again without a suffix.
      for (int k = 2; used_ids.count(call.id); ++k) call.id = fmt::format("gemini_{}_{}", call.name, k);
      used_ids.insert(call.id);
      auto sig = part.find("thoughtSignature");
      const bool has_sig = sig != part.end() && sig->is_string();
      any_signature = any_signature || has_sig;
      // A call without a signature stores null to hold its place; skipping it would shift later
      // signatures onto the wrong calls.
      signatures.push_back(has_sig ? *sig : json(nullptr));
      out.tool_calls.push_back(call);
      if (callbacks.on_tool_call) callbacks.on_tool_call(call);
    }
  }
  out.finish_reason = "STOP";
  try {
    if (reply.contains(kFinish) && reply.at(kFinish).is_string()) out.finish_reason = reply.at(kFinish);
  } catch (const json::exception&) {
  }
  // Without any signature provider_state is left at its default, rather than holding an array of
  // nulls.
  if (any_signature) out.provider_state = {{kSignaturesKey, std::move(signatures)}};
  return out;
}

// A missing key becomes an empty string here, so its absence does not throw at construction.
GeminiClient::GeminiClient(const ProviderConfig& config, std::string endpoint)
    : api_key_(config.api_key.value_or("")), model_(config.model), endpoint_(std::move(endpoint)) {}

std::string GeminiClient::url() const { return fmt::format("{}/v1beta/models/{}:generateContent", endpoint_, model_); }

json GeminiClient::request_body(const std::vector<ChatMessage>& messages, const json& tools) const {
  const std::string system = system_text(messages);
  json declarations = json::array();
  for (const auto& d : tool_declarations(tools))
    declarations.push_back({{"name", d.name}, {"description", d.description}, {"parameters", d.parameters}});
  // The system instruction and the tools entry are present even when the text or the declaration
  // list is empty.
  return {{"contents", gemini_contents(messages)},
          {"systemInstruction", {{"parts", json::array({text_part(system)})}}},
          {"tools", json::array({{{"functionDeclarations", std::move(declarations)}}})}};
}

ChatReply GeminiClient::chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                             const core::CancelFlag& cancel) {
  // The key goes in a header, never in the URL, so no error text or log can show it.
  const json body = request_body(messages, tools);
  auto exchange = post_json({url(), {{"x-goog-api-key", api_key_}}, body, false, false}, cancel, kDisplayName);
  return gemini_reply(read_json_reply(*exchange, kDisplayName), callbacks);
}

}  // namespace tessa::llm
