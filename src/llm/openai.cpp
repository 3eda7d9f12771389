/*
 * Builds a streamed chat-completions request from the conversation, posts it, and feeds the body's
 * pieces to an OpenAiStreamReader until the reader reports the end or the body runs out. The
 * reader calls back with text as it arrives, and its finish() yields the reply. A failure in
 * mid-stream is sorted by its kind and by whether the reader had already collected anything.
 */
#include "llm/openai.h"

#include <fmt/format.h>

#include "llm/http_client.h"
#include "llm/registry.h"
#include "llm/json_exchange.h"
#include "llm/request_shapes.h"
#include "util/text.h"

namespace tessa::llm {
namespace {

bool is_effort_word(const std::string& word) {
  return word == "low" || word == "medium" || word == "high" || word == "max";
}

// The order of the cases matters: a "tool" message, or an assistant message with tool calls, is
// sent without its images. The fields tool_name and provider_state are not sent at all.
json convert_message(const ChatMessage& m) {
  json out = json::object();
  out["role"] = m.role;
  if (m.role == "tool") {
    out["content"] = m.content;
    out["tool_call_id"] = m.tool_call_id ? json(*m.tool_call_id) : json(nullptr);
  } else if (m.role == "assistant" && m.tool_calls) {
    out["content"] = m.content.empty() ? json(nullptr) : json(m.content);
    out["tool_calls"] = *m.tool_calls;
  } else if (m.images && !m.images->empty()) {
    json parts = json::array();
    // Text goes first and is left out when empty, so "hi" with two images gives three parts, and
    // two images alone give two.
    if (!m.content.empty()) parts.push_back({{"type", "text"}, {"text", m.content}});
    for (const auto& image : *m.images) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", image}}}});
    out["content"] = std::move(parts);
  } else {
    out["content"] = m.content;
  }
  return out;
}

}  // namespace

// The word is checked before the provider, so an unknown one is not sent to anybody. For a
// provider not named below, " High " with model "openai/o3-mini" gives "high", because the family
// may stand anywhere in the name; "gpt-4" gives none.
std::optional<std::string> openai_effort(const std::string& provider, const std::string& model,
                                         const std::string& effort) {
  const std::string word = util::ascii_lower(util::trim(effort));
  if (!is_effort_word(word)) return std::nullopt;
  const std::string who = util::ascii_lower(provider);
  if (who == "zevuvozered") return word;
  if (who == "opencode") return std::nullopt;
  const std::string m = util::ascii_lower(model);
  for (const char* family : {"o1", "o3", "o4", "deepseek-r", "glm-5", "reasoner"})
    if (m.find(family) != std::string::npos) return word;
  return std::nullopt;
}

OpenAiClient::OpenAiClient(const ProviderConfig& config)
    : provider_(config.provider),
      base_url_(default_base_url(config.provider, config.base_url)),
      api_key_(config.api_key.value_or("")),
      model_(config.model),
      reasoning_effort_(config.reasoning_effort) {}

std::string OpenAiClient::url() const { return endpoint_url(base_url_, "/chat/completions"); }

json OpenAiClient::request_body(const std::vector<ChatMessage>& messages, const json& tools) const {
  json body = json::object();
  body["model"] = model_;
  json converted = json::array();
  for (const auto& m : messages) converted.push_back(convert_message(m));
  body["messages"] = std::move(converted);
  body["stream"] = true;
  // Asks for token counts inside the stream, where the reader picks them up as "usage".
  body["stream_options"] = {{"include_usage", true}};
  if (tools.is_array() && !tools.empty()) body["tools"] = tools;
  if (auto effort = openai_effort(provider_, model_, reasoning_effort_)) body["reasoning_effort"] = *effort;
  return body;
}

ChatReply OpenAiClient::chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                             const core::CancelFlag& cancel) {
  const std::string name = provider_display_name(provider_);
  const json body = request_body(messages, tools);
  // JsonPost keeps only a reference to the body, so it has to be a named local that outlives the
  // call.
  auto exchange = post_json({url(), {{"authorization", "Bearer " + api_key_}}, body, true}, cancel, name);

  OpenAiStreamReader reader(callbacks);
  std::string chunk;
  try {
    for (;;) {
      // read() appends, so without this the reader would be fed the earlier bytes again.
      chunk.clear();
      if (!exchange->read(chunk)) break;
      if (reader.feed(chunk)) break;
    }
  } catch (const HttpFailure& failure) {
    // A stall is Transient even after text has reached the callbacks. Any other HttpFailure, the
    // reader's own for an overlong line included, is Transient only while nothing has been
    // collected; after that it becomes a plain, final Error.
    if (failure.kind() == HttpFailure::Kind::Stalled)
      throw Transient(fmt::format("{} stream stalled: {}", name, failure.what()));
    if (!reader.collected()) throw Transient(fmt::format("{} stream dropped: {}", name, failure.what()));
    throw Error(failure.what());
  }
  return reader.finish();
}

}  // namespace tessa::llm
