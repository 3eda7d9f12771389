#include "llm/text_envelope.h"

#include "util/text.h"

namespace tessa::llm {
namespace {

// The usual event is a few hundred bytes; a larger one is not learned (nor searched for its text).
constexpr std::size_t kMaxLearnedEvent = 4096;

// Text that a JSON string holds byte for byte: no quote, backslash or control character, valid UTF-8.
bool plain(std::string_view text) {
  unsigned char all = 0;  // every byte or-ed: below 0x80 when the text is ASCII
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') return false;
    all |= c;
  }
  return all < 0x80 || util::is_valid_utf8(text);
}

// Where `text` begins in its last occurrence between two quotes in `event`; npos when there is none.
std::size_t last_quoted(std::string_view event, std::string_view text) {
  for (std::size_t at = event.size(); (at = event.rfind(text, at)) != std::string_view::npos; --at) {
    if (at > 0 && at + text.size() < event.size() && event[at - 1] == '"' && event[at + text.size()] == '"') return at;
    if (at == 0) break;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> TextEnvelope::inside(std::string_view event) const {
  if (head_.empty() || event.size() < head_.size() + tail_.size() || !event.starts_with(head_) ||
      !event.ends_with(tail_))
    return std::nullopt;
  return event.substr(head_.size(), event.size() - head_.size() - tail_.size());
}

std::optional<std::string_view> TextEnvelope::text_of(std::string_view event) const {
  if (!proven_) return std::nullopt;
  const auto text = inside(event);
  if (!text || !plain(*text)) return std::nullopt;
  return text;
}

void TextEnvelope::learn(std::string_view event, std::optional<std::string_view> text) {
  if (!text) return;
  if (const auto between = inside(event)) {
    if (proven_) return;  // text the fast path does not take (an escape, say) in a known envelope
    if (*between == *text && plain(*between)) {
      proven_ = *text != learned_text_;
      return;
    }
  }
  if (event.size() > kMaxLearnedEvent || event.find('\\') != std::string_view::npos) return;
  const std::size_t at = last_quoted(event, *text);
  if (at == std::string_view::npos) return;
  head_.assign(event.substr(0, at));
  tail_.assign(event.substr(at + text->size()));
  learned_text_.assign(*text);
  proven_ = false;
}

}  // namespace tessa::llm
