// "%XX" escapes in paths and addresses, decoded to the bytes they stand for. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta {

// The text with its escapes decoded; nothing when a '%' is not followed by two hex
// digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

// The text with its escapes decoded; a '%' not followed by two hex digits stays as it
// is written.
std::string percent_decode_lenient(std::string_view text);

// The text with every byte that `keep` refuses written as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace kesta
