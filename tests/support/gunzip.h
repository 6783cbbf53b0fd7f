// Reads a gzip stream back with zlib's own decoder, for tests of what we pack.
#pragma once

#include <optional>
#include <string>

namespace kesta::test {

// The text of a sound one-member gzip stream (header, data, CRC-32 and length checked,
// nothing after it); none otherwise.
std::optional<std::string> gunzip(const std::string& packed);

}  // namespace kesta::test
