#include "tools/glob_pattern.h"

#include <fmt/format.h>

#include "util/error.h"
#include "util/text.h"

namespace tessa::tools {
namespace {

constexpr char32_t kSeparator = U'/';

[[noreturn]] void syntax_error(std::size_t pos, const char* message) {
  fail(fmt::format("Pattern syntax error near position {}: {}", pos, message));
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < pattern.size();) chars.push_back(util::next_char(pattern, i));
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    if (c == U'?') {
      tokens_.push_back({Kind::AnyChar});
      ++i;
    } else if (c == U'*') {
      const std::size_t old = i;
      while (i < chars.size() && chars[i] == U'*') ++i;
      const std::size_t count = i - old;
      if (count > 2) syntax_error(old + 2, "wildcards are either regular `*` or recursive `**`");
      if (count == 1) {
        tokens_.push_back({Kind::AnySequence});
        continue;
      }
      // "**" is only valid as a whole path component.
      if (old != 0 && chars[old - 1] != kSeparator)
        syntax_error(old - 1, "recursive wildcards must form a single path component");
      if (i < chars.size()) {
        if (chars[i] != kSeparator) syntax_error(i, "recursive wildcards must form a single path component");
        ++i;  // the separator belongs to the recursive wildcard
      }
      if (tokens_.empty() || tokens_.back().kind != Kind::AnyRecursive) tokens_.push_back({Kind::AnyRecursive});
    } else if (c == U'[') {
      // "[!" + at least one member + "]", or "[" + at least one member + "]"; a "]" right
      // after the opening is a member.
      const bool negated = i + 1 < chars.size() && chars[i + 1] == U'!';
      const std::size_t first = i + (negated ? 2 : 1);
      std::size_t close = chars.size();
      for (std::size_t k = first + 1; k < chars.size(); ++k)
        if (chars[k] == U']') {
          close = k;
          break;
        }
      if (first >= chars.size() || close == chars.size()) syntax_error(i, "invalid range pattern");
      Token set{Kind::Set};
      set.negated = negated;
      for (std::size_t k = first; k < close;) {
        if (k + 2 < close && chars[k + 1] == U'-') {
          set.ranges.emplace_back(chars[k], chars[k + 2]);
          k += 3;
        } else {
          set.ranges.emplace_back(chars[k], chars[k]);
          k += 1;
        }
      }
      tokens_.push_back(std::move(set));
      i = close + 1;
    } else {
      Token t{Kind::Char};
      t.ch = c;
      tokens_.push_back(std::move(t));
      ++i;
    }
  }
  Segment segment{0, 0, 0};
  for (std::size_t k = 0; k < tokens_.size(); ++k) {
    if (tokens_[k].kind == Kind::AnyRecursive) {
      segment.end = k;
      segments_.push_back(segment);
      segment = Segment{k + 1, k + 1, 0};
    } else if (tokens_[k].kind == Kind::Char && tokens_[k].ch == kSeparator) {
      ++segment.separators;
    }
  }
  segment.end = tokens_.size();
  segments_.push_back(segment);
}

namespace {

// Where the text after the `count`-th "/" from `from` starts; npos when there are fewer.
std::size_t after_separators(std::string_view text, std::size_t from, std::size_t count) {
  for (; count > 0; --count) {
    const std::size_t slash = text.find('/', from);
    if (slash == std::string_view::npos) return std::string_view::npos;
    from = slash + 1;
  }
  return from;
}

}  // namespace

// Each "**" matches nothing or whole components ending in "/", and no other token matches a "/"
// but a literal one. So a segment matches a stretch holding a fixed number of "/": between two
// "**" the earliest place where a segment matches is the best one for the rest, and the last
// segment's place is fixed by the end of the text. Each segment is tried once per component
// start at most, and each try is linear in the stretch.
bool GlobPattern::matches(std::string_view text) const {
  if (segments_.size() == 1) return match_segment(segments_.front(), text);
  const Segment& first = segments_.front();
  std::size_t pos = after_separators(text, 0, first.separators);
  if (pos == std::string_view::npos || !match_segment(first, text.substr(0, pos))) return false;
  for (std::size_t s = 1; s + 1 < segments_.size(); ++s) {
    const Segment& segment = segments_[s];
    // The "**" before it lets the segment start at `pos` or after any later "/".
    for (std::size_t start = pos;;) {
      const std::size_t end = after_separators(text, start, segment.separators);
      if (end == std::string_view::npos) return false;  // fewer "/" left than the rest needs
      if (match_segment(segment, text.substr(start, end - start))) {
        pos = end;
        break;
      }
      const std::size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) return false;
      start = slash + 1;
    }
  }
  // The last segment ends the text: it starts after the (n+1)-th "/" from the end, n being its own.
  const Segment& last = segments_.back();
  std::size_t start = text.size();
  for (std::size_t seen = 0;; --start) {
    if (start == pos) break;
    if (text[start - 1] == '/' && ++seen > last.separators) break;
  }
  std::size_t slashes = 0;
  for (std::size_t i = start; i < text.size(); ++i) slashes += text[i] == '/';
  return slashes == last.separators && match_segment(last, text.substr(start));
}

// The segment's components (split at its literal "/" tokens) against the text's (split at "/").
bool GlobPattern::match_segment(const Segment& segment, std::string_view text) const {
  std::size_t token = segment.begin;
  std::size_t at = 0;
  for (;;) {
    std::size_t token_end = token;
    while (token_end < segment.end && !(tokens_[token_end].kind == Kind::Char && tokens_[token_end].ch == kSeparator))
      ++token_end;
    const std::size_t slash = text.find('/', at);
    const std::size_t text_end = slash == std::string_view::npos ? text.size() : slash;
    if (!match_component(token, token_end, text.substr(at, text_end - at))) return false;
    const bool tokens_done = token_end == segment.end;
    const bool text_done = slash == std::string_view::npos;
    if (tokens_done || text_done) return tokens_done && text_done;
    token = token_end + 1;
    at = slash + 1;
  }
}

// Tokens without "/" or "**" against one component: the single-backtrack loop, where only the
// latest "*" is ever resumed (an earlier one can only cover less than the latest can).
bool GlobPattern::match_component(std::size_t begin, std::size_t end, std::string_view text) const {
  std::size_t token = begin;
  std::size_t pos = 0;
  std::size_t star = end;  // the latest "*" seen: none yet
  std::size_t star_pos = 0;
  while (pos < text.size()) {
    if (token < end && tokens_[token].kind == Kind::AnySequence) {
      star = token++;
      star_pos = pos;
      continue;
    }
    if (token < end) {
      std::size_t next = pos;
      const char32_t c = util::next_char(text, next);
      const Token& t = tokens_[token];
      bool accepted = true;
      if (t.kind == Kind::Char) {
        accepted = c == t.ch;
      } else if (t.kind == Kind::Set) {
        bool in = false;
        for (const auto& [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
        accepted = in != t.negated;
      }
      if (accepted) {
        ++token;
        pos = next;
        continue;
      }
    }
    if (star == end) return false;
    // Let the latest "*" take one more character and try the rest again from there.
    token = star + 1;
    util::next_char(text, star_pos);
    pos = star_pos;
  }
  while (token < end && tokens_[token].kind == Kind::AnySequence) ++token;
  return token == end;
}

}  // namespace tessa::tools
