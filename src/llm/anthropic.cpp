#include "llm/anthropic.h"

#include <fmt/format.h>

#include "llm/data_url.h"
#include "llm/http_client.h"
#include "llm/registry.h"
#include "llm/json_exchange.h"
#include "llm/request_shapes.h"
#include "util/text.h"

namespace tessa::llm {
namespace {

constexpr const char* kThinkingKey = "anthropic_thinking";

json tool_use_block(const json& call) {
  json block = {{"type", "tool_use"}, {"id", ""}, {"name", ""}, {"input", json::object()}};
  if (!call.is_object()) return block;
  if (auto id = call.find("id"); id != call.end() && id->is_string()) block["id"] = *id;
  auto function = call.find("function");
  if (function == call.end() || !function->is_object()) return block;
  if (auto name = function->find("name"); name != function->end() && name->is_string()) block["name"] = *name;
  block["input"] = tool_arguments_value(*function);
  return block;
}

}  // namespace

json anthropic_messages(const std::vector<ChatMessage>& messages) {
  json out = json::array();
  for (const auto& m : messages) {
    if (m.role == "system") continue;
    if (m.role == "tool") {
      json result = {{"type", "tool_result"},
                     {"tool_use_id", m.tool_call_id ? json(*m.tool_call_id) : json(nullptr)},
                     {"content", m.content}};
      out.push_back({{"role", "user"}, {"content", json::array({result})}});
    } else if (m.role == "assistant") {
      json content = json::array();
      if (m.provider_state.is_object())
        if (auto thinking = m.provider_state.find(kThinkingKey); thinking != m.provider_state.end() && thinking->is_array())
          for (const auto& block : *thinking) content.push_back(block);
      if (m.tool_calls && m.tool_calls->is_array())
        for (const auto& call : *m.tool_calls) content.push_back(tool_use_block(call));
      if (!m.content.empty()) content.push_back({{"type", "text"}, {"text", m.content}});
      out.push_back({{"role", "assistant"}, {"content", std::move(content)}});
    } else if (m.images && !m.images->empty()) {
      json content = json::array();
      if (!m.content.empty()) content.push_back({{"type", "text"}, {"text", m.content}});
      for (const auto& image : *m.images) {
        auto parsed = parse_data_url(image);
        if (!parsed) continue;
        content.push_back({{"type", "image"},
                           {"source", {{"type", "base64"}, {"media_type", parsed->media_type}, {"data", parsed->payload}}}});
      }
      out.push_back({{"role", m.role}, {"content", std::move(content)}});
    } else {
      out.push_back({{"role", m.role}, {"content", m.content}});
    }
  }
  return out;
}

AnthropicClient::AnthropicClient(const ProviderConfig& config)
    : provider_(config.provider),
      api_key_(config.api_key.value_or("")),
      model_(config.model),
      base_url_(default_base_url(config.provider, config.base_url)),
      reasoning_effort_(config.reasoning_effort) {}

std::string AnthropicClient::url() const { return endpoint_url(base_url_, "/messages"); }

json AnthropicClient::request_body(const std::vector<ChatMessage>& messages, const json& tools) const {
  const std::string system = system_text(messages);
  json tool_list = json::array();
  for (const auto& declaration : tool_declarations(tools)) {
    tool_list.push_back({{"name", declaration.name},
                         {"description", declaration.description},
                         {"input_schema", declaration.parameters}});
  }
  json body = {{"model", model_},
               {"max_tokens", 16000},
               {"system", system},
               {"messages", anthropic_messages(messages)},
               {"tools", std::move(tool_list)}};
  const std::string word = util::ascii_lower(util::trim(reasoning_effort_));
  int budget = 0;
  if (word == "low") budget = 2000;
  if (word == "medium") budget = 8000;
  if (word == "high") budget = 16000;
  if (word == "max") budget = 32000;
  if (budget > 0) {
    if (base_url_.find("zevuvozered") != std::string::npos) {
      body["reasoning_effort"] = word;
    } else {
      body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
      body["max_tokens"] = 16000 + budget;
    }
  }
  return body;
}

ChatReply anthropic_reply(const json& reply, StreamCallbacks& callbacks) {
  ChatReply out;
  json thinking = json::array();
  const json* blocks = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("content"); it != reply.end() && it->is_array()) blocks = &*it;
  if (blocks) {
    for (const auto& block : *blocks) {
      if (!block.is_object()) continue;
      auto type_it = block.find("type");
      if (type_it == block.end() || !type_it->is_string()) continue;
      const std::string& type = type_it->get_ref<const std::string&>();
      auto text_of = [&](const char* key) {
        auto it = block.find(key);
        return it != block.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (type == "text") {
        std::string t = text_of("text");
        out.content += t;
        if (callbacks.on_text) callbacks.on_text(t);
      } else if (type == "thinking") {
        std::string t = text_of("thinking");
        out.reasoning += t;
        thinking.push_back(block);
        if (callbacks.on_reasoning) callbacks.on_reasoning(t);
      } else if (type == "redacted_thinking") {
        thinking.push_back(block);
      } else if (type == "tool_use") {
        auto input = block.find("input");
        ToolCall call{text_of("id"), text_of("name"), input != block.end() ? *input : json::object()};
        out.tool_calls.push_back(call);
        if (callbacks.on_tool_call) callbacks.on_tool_call(call);
      }
    }
  }
  out.finish_reason = "end_turn";
  if (reply.is_object())
    if (auto stop = reply.find("stop_reason"); stop != reply.end() && stop->is_string()) out.finish_reason = *stop;
  if (!thinking.empty()) out.provider_state = {{kThinkingKey, std::move(thinking)}};
  return out;
}

ChatReply AnthropicClient::chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                                const core::CancelFlag& cancel) {
  const std::string name = provider_display_name(provider_);
  const json body = request_body(messages, tools);
  auto exchange = post_json({url(), {{"x-api-key", api_key_}, {"anthropic-version", "2023-06-01"}}, body}, cancel, name);
  return anthropic_reply(read_json_reply(*exchange, name), callbacks);
}

}  // namespace tessa::llm
