// The records every model-provider client shares and the client interface itself:
//   ChatMessage    one conversation message, with its JSON form (object or 6-element array)
//   ToolCall       one tool call of a reply
//   TokenUsage     token counts of one call
//   ChatReply      the result of one `chat` call
//   StreamCallbacks  optional callbacks for answer text, reasoning text and finished tool calls
//   ProviderConfig what a client is built from (see registry.h for make_provider)
//   ChatProvider   the client interface with its one operation, `chat`
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "util/json.h"

namespace tessa::llm {

struct ChatMessage {
  std::string role;                               // "user", "assistant", "system", "tool", ...
  std::string content;                            // the message's text
  std::optional<std::vector<std::string>> images; // image data URLs; an empty list stays empty
  std::optional<std::string> tool_call_id;        // on a "tool" message: the call it answers
  std::optional<std::string> tool_name;           // on a "tool" message: the tool that ran
  std::optional<json> tool_calls;                 // on an "assistant" message: chat-completions tool calls
  // Opaque data of the provider that wrote this assistant message (copy it from
  // ChatReply::provider_state). Never part of the JSON form.
  json provider_state;
};

// Decodes a message from an object (keys as named above) or from an array of its six fields
// in declared order. Throws core::DecodeError with the JSON reader's texts ("missing field `role`",
// "invalid type: null, expected a string", "invalid type: ..., expected struct ChatMessage",
// "invalid length 2, expected struct ChatMessage with 6 elements").
ChatMessage chat_message_from_json(const json& value);

// The message's JSON object: the six keys in declared order, absent optionals as null.
ordered_json chat_message_to_json(const ChatMessage& message);

struct ToolCall {
  std::string id;
  std::string name;
  json arguments;  // normally an object
};

// {"id", "name", "arguments"}.
ordered_json tool_call_to_json(const ToolCall& call);

struct TokenUsage {
  std::uint64_t input = 0;   // prompt tokens not served from the provider's cache
  std::uint64_t output = 0;  // completion tokens
  std::uint64_t cache = 0;   // prompt tokens read from or written to the cache
  std::uint64_t total() const { return input + output + cache; }
  bool operator==(const TokenUsage&) const = default;
};

struct ChatReply {
  std::string content;              // answer text, all pieces joined
  std::string reasoning;            // reasoning text, all pieces joined
  std::vector<ToolCall> tool_calls; // in the provider's order
  std::string finish_reason;        // as the provider gave it (see each client for its default)
  TokenUsage usage;
  // Opaque data the next request must carry on the assistant message that records this reply
  // (Anthropic: its thinking blocks with their signatures; Gemini: the thought signatures of its
  // function calls). Null when there is none.
  json provider_state;
};

struct StreamCallbacks {
  std::function<void(const std::string&)> on_text;       // each piece of answer text
  std::function<void(const std::string&)> on_reasoning;  // each piece of reasoning text
  std::function<void(const ToolCall&)> on_tool_call;      // each completed tool call
};

struct ProviderConfig {
  std::string provider;                  // compared byte for byte
  std::string model;                     // handed to the client unchanged
  std::string reasoning_effort;          // "low", "medium", "high", "max" or anything
  std::optional<std::string> base_url;   // endpoint override
  std::optional<std::string> api_key;    // absent = empty key
  std::uint32_t max_iterations = 100;    // the run's step limit; the clients ignore it
};

class ChatProvider {
 public:
  virtual ~ChatProvider() = default;

  // Sends one conversation turn as exactly one HTTP request and returns the reply. `tools` is the
  // tool schema array or null. Callbacks run on the calling thread. Throws llm::Transient for a
  // failure worth retrying, tessa::Error("cancelled") within about 100 ms of `cancel` being set
  // (a null flag never cancels), and tessa::Error for every final failure.
  virtual ChatReply chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                         const core::CancelFlag& cancel) = 0;
};

}  // namespace tessa::llm
