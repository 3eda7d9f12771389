// The glob matcher of the glob tool: "?", "*", "**" as a whole component, bracket sets
// ("[abc]", "[a-z]", "[!x]"), everything else literal and case-sensitive; "/" separates.
// Matching takes time linear in the text for each "**"-free run of the pattern, however many
// wildcards it holds: a pattern from a model cannot stall a walk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessa::tools {

class GlobPattern {
 public:
  // Throws tessa::Error "Pattern syntax error near position {}: {}".
  explicit GlobPattern(std::string_view pattern);

  // Whether the whole `text` matches.
  bool matches(std::string_view text) const;

 private:
  enum class Kind { Char, AnyChar, AnySequence, AnyRecursive, Set };
  struct Token {
    Kind kind;
    char32_t ch = 0;                                 // Char
    bool negated = false;                            // Set
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Set
  };
  // The tokens between two "**" (or an end of the pattern): they match a stretch of text that
  // holds exactly as many "/" as they hold literal "/" tokens.
  struct Segment {
    std::size_t begin;
    std::size_t end;
    std::size_t separators;
  };
  bool match_segment(const Segment& segment, std::string_view text) const;
  bool match_component(std::size_t begin, std::size_t end, std::string_view text) const;

  std::vector<Token> tokens_;
  std::vector<Segment> segments_;  // one more than the "**" tokens
};

}  // namespace tessa::tools
