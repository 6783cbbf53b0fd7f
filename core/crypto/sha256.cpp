/*
 * Computes SHA-256 with OpenSSL's digest context, kept behind a pointer so that the header needs
 * no OpenSSL types. A context is set up on construction, takes bytes through the updates, and is
 * set up anew by finish. The free functions each run one such digest over a string, a span or a
 * file's blocks and return it as hex.
 */
#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/files/regular_file.h"

namespace kesta {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  State() : context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it.
Sha256::~Sha256() = default;
// A moved-from object has no state: it may be assigned to or destroyed, but not updated or
// finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(state_->context, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  // A finished context takes no more bytes until it is set up again.
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::finish_hex() { return hex_lower(finish()); }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xA5 gives "a5".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
  // Whatever stands in a regular file's place fails as the read of a file does.
  CoreResult<RegularFile> opened = open_regular_file(path);
  if (!opened.ok())
    return fail(opened.error().kind == CoreError::Kind::Io ? opened.error() : CoreError::io(opened.error().text));
  RegularFile file = std::move(opened).value();
  Sha256 digest;
  std::vector<char> block(1 << 16);
  for (;;) {
    const std::size_t read = TRY(read_measured(file, block));
    if (read == 0) break;
    // Only the bytes just read are added, as a block may come back partly filled.
    digest.update(std::string_view(block.data(), read));
  }
  return digest.finish_hex();
}

}  // namespace kesta
