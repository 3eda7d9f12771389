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
        const std::size_t lt = pending_.rfind('<');
        const std::string_view tail = lt == std::string::npos ? std::string_view() : std::string_view(pending_).substr(lt);
        if (lt != std::string::npos && (holds_tag_start(tail, kOpen) || holds_tag_start(tail, kClose))) {
          produced = emit(lt, false);
          pending_.erase(0, lt);
        } else {
          produced = emit(pending_.size(), false);
          pending_.clear();
        }
      }
    } else {
      const std::size_t close = pending_.find(kClose);
      if (close != std::string::npos) {
        produced = emit(close, true);
        pending_.erase(0, close + kClose.size());
        in_think_ = false;
      } else {
        const std::size_t lt = pending_.rfind('<');
        const std::string_view tail = lt == std::string::npos ? std::string_view() : std::string_view(pending_).substr(lt);
        if (lt != std::string::npos && holds_tag_start(tail, kClose)) {
          produced = emit(lt, true);
          pending_.erase(0, lt);
        } else {
          produced = emit(pending_.size(), true);
          pending_.clear();
        }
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
