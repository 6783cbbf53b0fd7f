// Semantic versions ("1.4.0", "2.0.0-rc.1+build.5"): read strictly and compared by
// their precedence (build metadata does not count). A text that is not one is refused
// whole, so a version text that passed here holds only ASCII letters, digits, ".", "-"
// and "+": it can never name another folder or hold a control character.
// Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
  std::string build;                    // after "+"; ignored when comparing
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first; a pre-release is older than its release; pre-release
// identifiers compare numerically when both are numbers, numbers before words, and a
// shorter list is older when all shared identifiers are equal.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace kesta
