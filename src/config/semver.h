// Semantic versions ("1.2.3", "1.2.3-beta.2", "1.2.3+build") and their precedence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessa::config {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// Parses a version; a leading "v" is accepted, build metadata is ignored. None when it does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tessa::config
