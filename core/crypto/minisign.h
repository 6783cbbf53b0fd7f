// Signatures in minisign's file format, checked with libsodium: the public key file
// (an untrusted comment line, then Base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key) and the signature file (an untrusted comment line; Base64 of "Ed" or "ED",
// the key id and the 64-byte signature; the trusted comment line; Base64 of the 64-byte
// signature over the first signature and the trusted comment). "ED" signs the BLAKE2b-512
// hash of the file rather than the file itself, which minisign does for every file today.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace kesta {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over BLAKE2b-512 of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

enum class MinisignFailure {
  Malformed,  // the key or signature text is not in minisign's format
  OtherKey,   // signed with a key whose id is not the public key's
  Invalid,    // the signature does not match the data
};

// Reads a public key file's text, or the key line alone.
Result<MinisignPublicKey, MinisignFailure> parse_minisign_public_key(std::string_view text);
// Reads a signature file's text (four lines; a last line break is optional).
Result<MinisignSignature, MinisignFailure> parse_minisign_signature(std::string_view text);

// Whether the signature signs these bytes with this key, trusted comment included.
Result<void, MinisignFailure> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                              std::string_view data);

}  // namespace kesta
