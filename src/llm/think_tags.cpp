#include "llm/think_tags.h"

namespace tessa::llm {
namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// Whether the text from the last "<" to the end could still grow into `tag`.
bool holds_tag_start(std::string_view tail, std::string_view tag) {
  return !tail.empty() && tail.size() < tag.size() && tag.starts_with(tail);
}

}  // namespace

std::vector<ThinkSegment> ThinkTagSplitter::push(std::string_view text) {
  std::vector<ThinkSegment> out;
  pending_.append(text);
  auto emit = [&](std::size_t n, bool reasoning) {
    if (n > 0) out.push_back({pending_.substr(0, n), reasoning});
    return n > 0;
  };
  // Emits the pending text as one segment of the current kind, except a trailing beginning of a
  // tag that could still complete: "</think>" in either state, "<think>" only outside a block.
  auto emit_before_tag_start = [&](bool reasoning) {
    const std::size_t lt = pending_.rfind('<');
    const std::string_view tail = lt == std::string::npos ? std::string_view() : std::string_view(pending_).substr(lt);
    const bool held = lt != std::string::npos &&
                      (holds_tag_start(tail, kClose) || (!reasoning && holds_tag_start(tail, kOpen)));
    const std::size_t n = held ? lt : pending_.size();
    const bool produced = emit(n, reasoning);
    pending_.erase(0, n);
    return produced;
  };
  while (!pending_.empty()) {
    const std::size_t before = pending_.size();
    bool produced = false;
    if (!in_think_) {
      const std::size_t open = pending_.find(kOpen);
      const std::size_t close = pending_.find(kClose);
      if (close != std::string::npos && (open == std::string::npos || close < open)) {
        produced = emit(close, false);  // a stray closing tag is dropped
        pending_.erase(0, close + kClose.size());
      } else if (open != std::string::npos) {
        produced = emit(open, false);
        pending_.erase(0, open + kOpen.size());
        in_think_ = true;
      } else {
        produced = emit_before_tag_start(false);
      }
    } else {
      const std::size_t close = pending_.find(kClose);
      if (close != std::string::npos) {
        produced = emit(close, true);
        pending_.erase(0, close + kClose.size());
        in_think_ = false;
      } else {
        produced = emit_before_tag_start(true);
      }
    }
    if (!produced && !(pending_.size() < before)) break;
  }
  return out;
}

std::optional<ThinkSegment> ThinkTagSplitter::flush() {
  if (pending_.empty()) return std::nullopt;
  ThinkSegment segment{std::move(pending_), in_think_};
  pending_.clear();
  return segment;
}

}  // namespace tessa::llm
