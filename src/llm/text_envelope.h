// Reads the usual event of a chat-completions stream without parsing it. A stream sends event after
// event with the same bytes around a changing piece of answer text:
//   {"id":"x","choices":[{"index":0,"delta":{"content":"<piece>"},"finish_reason":null}]}
// TextEnvelope learns those bytes from events parsed in full, and once they are proven to hold the
// answer text, takes the text of a later event with the same envelope straight from its bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessa::llm {

class TextEnvelope {
 public:
  // The answer text of `event` (the JSON text of one event) when the envelope is proven, `event` is
  // the envelope around some text, and that text is plain: no quote, backslash or control character,
  // and valid UTF-8 (then parsing `event` would give the same event with that text). None otherwise.
  std::optional<std::string_view> text_of(std::string_view event) const;

  // Tells the envelope about an event parsed in full: `text` is its answer text when that text was a
  // string and the event did nothing else (no usage, reasoning, tool call or finish reason); none for
  // any other event, which leaves the envelope as it is.
  //
  // An event of at most 4 KiB without a backslash is split around the last quoted occurrence of its
  // text; the split is proven once a later event with the same envelope and other plain text between
  // gives that other text. Every byte outside the text is then the same in both, so the text sits
  // there.
  void learn(std::string_view event, std::optional<std::string_view> text);

 private:
  // The bytes between head_ and tail_ when `event` begins with head_ and ends with tail_.
  std::optional<std::string_view> inside(std::string_view event) const;

  std::string head_;  // up to and including the quote that opens the text; empty: nothing learned
  std::string tail_;  // from the quote that closes the text to the end
  std::string learned_text_;
  bool proven_ = false;
};

}  // namespace tessa::llm
