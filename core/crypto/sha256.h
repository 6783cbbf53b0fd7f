// SHA-256 as the library names files and covers by it: 64 lower-case hex digits.
// A Sha256 object is one running digest, used by one thread at a time; the free
// functions are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Ends the digest; the object starts a new one afterwards.
  std::array<std::uint8_t, 32> finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// Reads the file in blocks; an unreadable file is CoreError::Io.
CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace kesta
