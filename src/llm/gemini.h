// The Gemini generate-content client (one JSON reply per call, no streaming):
//   GeminiClient     the ChatProvider; the key travels in the x-goog-api-key header
//   gemini_contents  the conversation in the generate-content shape
//   gemini_reply     the reply document as a ChatReply
#pragma once

#include <string>
#include <vector>

#include "llm/provider.h"

namespace tessa::llm {

inline constexpr const char* kGeminiEndpoint = "https://generativelanguage.googleapis.com";

class GeminiClient : public ChatProvider {
 public:
  // `endpoint` is the service's scheme and host; only tests pass another one.
  explicit GeminiClient(const ProviderConfig& config, std::string endpoint = kGeminiEndpoint);

  ChatReply chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                 const core::CancelFlag& cancel) override;

  std::string url() const;  // "{endpoint}/v1beta/models/{model}:generateContent"
  json request_body(const std::vector<ChatMessage>& messages, const json& tools) const;

 private:
  std::string api_key_;
  std::string model_;
  std::string endpoint_;
};

// Consecutive tool messages become one entry holding all their responses, as the service
// expects for parallel calls.
json gemini_contents(const std::vector<ChatMessage>& messages);

ChatReply gemini_reply(const json& reply, StreamCallbacks& callbacks);

}  // namespace tessa::llm
