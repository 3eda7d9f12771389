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
}

bool GlobPattern::matches(std::string_view text) const { return match_from(0, text, 0); }

bool GlobPattern::match_from(std::size_t ti, std::string_view text, std::size_t pos) const {
  for (; ti < tokens_.size(); ++ti) {
    const Token& token = tokens_[ti];
    if (token.kind == Kind::AnySequence || token.kind == Kind::AnyRecursive) {
      if (match_from(ti + 1, text, pos)) return true;
      while (pos < text.size()) {
        const char32_t c = util::next_char(text, pos);
        const bool separator = c == kSeparator;
        if (token.kind == Kind::AnySequence && separator) return false;
        if (token.kind == Kind::AnyRecursive && !separator) continue;
        if (match_from(ti + 1, text, pos)) return true;
      }
      return false;
    }
    if (pos >= text.size()) return false;
    const char32_t c = util::next_char(text, pos);
    const bool separator = c == kSeparator;
    switch (token.kind) {
      case Kind::Char:
        if (c != token.ch) return false;
        break;
      case Kind::AnyChar:
        if (separator) return false;
        break;
      case Kind::Set: {
        if (separator) return false;
        bool in = false;
        for (const auto& [lo, hi] : token.ranges)
          if (lo <= c && c <= hi) in = true;
        if (in == token.negated) return false;
        break;
      }
      default:
        break;
    }
  }
  return pos == text.size();
}

}  // namespace tessa::tools
