// Splits "<think>...</think>" reasoning out of streamed answer text, also when a tag is cut
// across pieces:
//   ThinkSegment      one piece of output: text, and whether it is reasoning
//   ThinkTagSplitter  push() each piece of answer text (push_plain() first for the usual piece, which
//                     needs no list), flush() once at the end
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::llm {

struct ThinkSegment {
  std::string text;
  bool is_reasoning = false;
  bool operator==(const ThinkSegment&) const = default;
};

class ThinkTagSplitter {
 public:
  // Appends `text` and returns everything that can be decided now, in order. At most the
  // beginning of a tag (up to 7 bytes) is held back.
  std::vector<ThinkSegment> push(std::string_view text);
  // The usual piece, decided without building a list: when nothing is held back and `text` holds no
  // "<", push(text) would give `text` whole as one segment of the current kind (nothing for empty
  // text) and change no state. Then returns that kind (true: reasoning), and the caller takes `text`
  // as it stands; none otherwise (use push).
  std::optional<bool> push_plain(std::string_view text) const {
    if (!pending_.empty() || text.find('<') != std::string_view::npos) return std::nullopt;
    return in_think_;
  }
  // The held-back text as one segment of the current kind, if any.
  std::optional<ThinkSegment> flush();

 private:
  std::string pending_;
  bool in_think_ = false;
};

}  // namespace tessa::llm
