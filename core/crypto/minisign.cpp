/*
 * Turns minisign's key and signature texts into fixed-size structs and checks a signature with
 * them. Both parsers split the text into lines, decode the Base64 lines to an exact size, and only
 * then copy the fields out by offset. Verification makes two checks with the same key, first the
 * signature over the data or its hash, then the global signature, and succeeds only when both
 * hold.
 */
#include "core/crypto/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/crypto/base64.h"

namespace kesta {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a minisign file; a CR before a line break is dropped (files edited on
// Windows), and one last line break is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text` and are good only as long as it is.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this stop, npos + 1 would wrap to 0, remove nothing and loop forever. A text that
    // ends in a line break leaves the loop by being empty instead, so no empty last line is added.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bad Base64 and a wrong length both give nullopt, so callers may index up to `size` without
// further checks.
std::optional<std::vector<std::uint8_t>> decode(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

bool sodium_ready() {
  // sodium_init answers 1 when the library was already set up, so only a negative answer is a
  // failure. The static keeps the first answer, a failure too, for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignPublicKey, MinisignFailure> parse_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return fail(MinisignFailure::Malformed);
  }
  // 42 bytes: the algorithm at 0, the key id at 2 and the key at 10.
  auto bytes = decode(key_line, 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(MinisignFailure::Malformed);
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature, MinisignFailure> parse_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(MinisignFailure::Malformed);
  }
  auto first = decode(lines[1], 2 + 8 + 64);
  auto global = decode(lines[3], 64);
  if (!first || !global || (*first)[0] != 'E') return fail(MinisignFailure::Malformed);
  MinisignSignature signature;
  if ((*first)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*first)[1] != 'd') {
    return fail(MinisignFailure::Malformed);
  }
  std::copy_n(first->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(first->begin() + 10, 64, signature.signature.begin());
  // Copied, because the lines only view the caller's text.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

Result<void, MinisignFailure> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                              std::string_view data) {
  // The id only tells a different key from a signature that does not match; the proof lies in the
  // checks below.
  if (signature.key_id != key.key_id) return fail(MinisignFailure::OtherKey);
  if (!sodium_ready()) return fail(MinisignFailure::Invalid);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Declared outside the branch because `message` may point into it until the first check is done.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const unsigned char* message = bytes;
  unsigned long long message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
    return fail(MinisignFailure::Invalid);
  }
  // The trusted comment is signed together with the signature, so it cannot be changed.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  // The comment goes in without its "trusted comment: " prefix, which the parser has cut off; a
  // 10-character comment makes 74 signed bytes.
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(MinisignFailure::Invalid);
  }
  return {};
}

}  // namespace kesta
