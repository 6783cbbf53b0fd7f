// A local file or cover the account does not hold yet, as the file exchange offers it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::sync {

struct UploadCandidate {
  std::string sha256;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct UploadCandidates {
  // Smallest first, equal sizes by SHA-256; each SHA-256 once.
  std::vector<UploadCandidate> candidates;
  // Distinct local files larger than the limit.
  std::uint64_t too_large = 0;
};

}  // namespace kesta::sync
