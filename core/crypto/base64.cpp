/*
 * Encoding goes through OpenSSL's block encoder, and the URL-safe form is made from its output by
 * swapping two symbols and cutting the padding. Decoding is done here with a table built at
 * compile time, so that a fault can be named with its offset. The decoder ends at the first fault
 * it meets, and the bytes decoded so far are dropped.
 */
#include "core/crypto/base64.h"

#include <openssl/evp.h>

#include <array>

namespace kesta {

namespace {
// Symbol values run from 0 to 63, so this can't be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes
  // after them: 4 bytes need 4 * 2 + 1 = 9, and the resize below keeps 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

// Whole groups first, then the last group of up to four characters with its padding:
// this order decides which fault is named when a text has several.
Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  const std::size_t length = text.size();
  if (length == 0) return out;
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };

  const std::size_t remainder = length % 4;
  // A stray last character (a line break, say) is named before anything else.
  if (remainder == 1) {
    const unsigned char last = byte_at(length - 1);
    // A stray '=' is left to the last loop, so a fault in an earlier group is named before it.
    if (last != '=' && kTable[last] == kInvalid) return fail(invalid_symbol(length - 1, last));
  }
  // A text of full groups still leaves its last four characters to the last loop, as only they may
  // hold padding: lengths 7 and 8 both give 4.
  const std::size_t body = remainder == 0 ? length - 4 : length - remainder;
  out.reserve(length / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const unsigned char c = byte_at(i + j);
      const std::uint8_t value = kTable[c];
      if (value == kInvalid) return fail(invalid_symbol(i + j, c));
      group = (group << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    out.push_back(static_cast<std::uint8_t>(group));
  }

  std::uint32_t bits = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < length; ++k) {
    const unsigned char c = byte_at(body + k);
    if (c == '=') {
      // A byte needs at least two symbols, so '=' in the first two places is itself the fault.
      if (k < 2) return fail(invalid_symbol(body + k, c));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // A symbol after padding puts the blame on the first '=': "AA=A" names offset 2.
    if (padding > 0) return fail(invalid_symbol(body + first_padding, '='));
    const std::uint8_t value = kTable[c];
    if (value == kInvalid) return fail(invalid_symbol(body + k, c));
    last_symbol = c;
    bits = (bits << 6) | value;
    ++symbols;
  }
  // Only a single leftover symbol gets here, since earlier padding has already failed.
  if (symbols < 2) return fail("Invalid input length: " + std::to_string(body + symbols));
  if ((symbols + padding) % 4 != 0) return fail(std::string("Invalid padding"));

  const std::size_t tail_bytes = symbols * 6 / 8;
  // Two symbols hold 12 bits, one byte and 4 unused; three hold 18, two bytes and 2 unused; four
  // leave none. "QQ==" gives 0x410, whose low four bits are zero, and so the byte 0x41; "QR=="
  // gives 0x411 and fails.
  const std::size_t unused_bits = symbols * 6 - tail_bytes * 8;
  if ((bits & ((1u << unused_bits) - 1)) != 0)
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + symbols - 1) + ".");
  bits >>= unused_bits;
  for (std::size_t b = tail_bytes; b > 0; --b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * (b - 1))));
  return out;
}

}  // namespace kesta
