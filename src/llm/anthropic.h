// The Anthropic messages client (one JSON reply per call, no streaming):
//   AnthropicClient     the ChatProvider
//   anthropic_messages  the conversation in the messages protocol's shape
#pragma once

#include <string>
#include <vector>

#include "llm/provider.h"

namespace tessa::llm {

class AnthropicClient : public ChatProvider {
 public:
  explicit AnthropicClient(const ProviderConfig& config);

  ChatReply chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                 const core::CancelFlag& cancel) override;

  // "{base_url without trailing /}/messages" and the JSON body of one call.
  std::string url() const;
  json request_body(const std::vector<ChatMessage>& messages, const json& tools) const;

  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }

 private:
  std::string provider_;
  std::string api_key_;
  std::string model_;
  std::string base_url_;
  std::string reasoning_effort_;
};

// One output message per input message but the system ones. An assistant message whose
// provider_state holds thinking blocks sends them first, as the service requires with tool use.
json anthropic_messages(const std::vector<ChatMessage>& messages);

// The reply document as a ChatReply (thinking blocks kept in provider_state), calling the callbacks.
ChatReply anthropic_reply(const json& reply, StreamCallbacks& callbacks);

}  // namespace tessa::llm
