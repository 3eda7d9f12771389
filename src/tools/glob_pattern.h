// The glob matcher of the glob tool: "?", "*", "**" as a whole component, bracket sets
// ("[abc]", "[a-z]", "[!x]"), everything else literal and case-sensitive; "/" separates.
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
  bool match_from(std::size_t ti, std::string_view text, std::size_t pos) const;

  std::vector<Token> tokens_;
};

}  // namespace tessa::tools
