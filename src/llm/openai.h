// The OpenAI-compatible chat-completions client (streamed replies):
//   OpenAiClient        the ChatProvider: builds the request, sends it, reads the event stream
//   OpenAiStreamReader  turns the bytes of a chat-completions event stream into a ChatReply
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/provider.h"
#include "llm/text_envelope.h"
#include "llm/think_tags.h"

namespace tessa::llm {

class OpenAiClient : public ChatProvider {
 public:
  explicit OpenAiClient(const ProviderConfig& config);

  ChatReply chat(const std::vector<ChatMessage>& messages, const json& tools, StreamCallbacks callbacks,
                 const core::CancelFlag& cancel) override;

  // The request of one call: "{base_url without trailing /}/chat/completions" and its JSON body.
  std::string url() const;
  json request_body(const std::vector<ChatMessage>& messages, const json& tools) const;

 private:
  std::string provider_;
  std::string base_url_;
  std::string api_key_;
  std::string model_;
  std::string reasoning_effort_;
};

// Whether the "reasoning_effort" word is sent, and which: none, "low", "medium", "high" or "max".
std::optional<std::string> openai_effort(const std::string& provider, const std::string& model,
                                         const std::string& effort);

class OpenAiStreamReader {
 public:
  OpenAiStreamReader(StreamCallbacks& callbacks);
  ~OpenAiStreamReader();
  OpenAiStreamReader(const OpenAiStreamReader&) = delete;
  OpenAiStreamReader& operator=(const OpenAiStreamReader&) = delete;

  // Feeds body bytes as they arrive; true once "[DONE]" has been read (ignore the rest).
  // Throws tessa::Error for an "error" event or an out-of-range tool-call index, and
  // HttpFailure (Transport) for a line longer than kMaxSseLine.
  bool feed(std::string_view bytes);
  // Ends the stream: flushes held-back text, settles tool-call arguments and ids.
  ChatReply finish();
  // Whether any answer text, reasoning or tool call has been collected so far.
  bool collected() const;

 private:
  struct PartialCall {
    std::string id;
    std::string name;
    std::optional<std::string> arguments;
  };
  void handle_line(std::string_view line);
  // Each event is read through a view of the parser that took it (see the stream reader's source).
  // Returns the event's answer text when that is all it gave (see TextEnvelope::learn).
  template <typename View>
  std::optional<std::string_view> handle_event(const typename View::Node& event);
  template <typename View>
  void apply_tool_delta(const typename View::Node& piece);
  void push_text(std::string_view text);  // answer text, through the think-tag splitter
  void emit(std::string_view text, bool is_reasoning);
  void add_reasoning(std::string_view text);

  StreamCallbacks& callbacks_;
  std::string held_;   // the start of a line cut by the end of a chunk
  std::string piece_;  // the text handed to a callback, reused
  bool done_ = false;
  ChatReply reply_;
  std::vector<PartialCall> calls_;
  ThinkTagSplitter splitter_;
  TextEnvelope envelope_;
  struct EventParser;
  std::unique_ptr<EventParser> event_parser_;  // reused for every event, so its buffers are too
};

}  // namespace tessa::llm
