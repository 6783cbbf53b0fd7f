// Keys and signatures made by Debian's minisign (the tool releases are signed with), in
// a folder of the test's. Tests only; one thread; each call runs minisign and waits.
#pragma once

#include <filesystem>
#include <string>

namespace kesta::test {

struct MinisignKeyFiles {
  std::filesystem::path public_key;  // "untrusted comment: …" and the key line
  std::filesystem::path secret_key;  // without a password
  std::string public_key_text() const;
  // Base64 of the public key file: the form the updater's setting takes.
  std::string public_key_setting() const;
};

// A new key pair in folder/<name>.pub and folder/<name>.key.
MinisignKeyFiles make_minisign_key(const std::filesystem::path& folder, const std::string& name);

// The text of the signature file minisign writes for the file: prehashed ("ED", its
// default) or, with legacy, over the whole file ("Ed").
std::string minisign_signature(const MinisignKeyFiles& key, const std::filesystem::path& file, bool legacy = false,
                               const std::string& trusted_comment = "timestamp:1 file:package");

}  // namespace kesta::test
