#include "core/crypto/random.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

namespace kesta {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // OpenSSL's generator takes at most INT_MAX bytes a call.
  while (done < out.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(out.size() - done, INT_MAX));
    if (RAND_bytes(out.data() + done, chunk) != 1) break;
    done += static_cast<std::size_t>(chunk);
  }
  // Should OpenSSL's generator ever refuse, the kernel's serves directly; it blocks
  // only until the system's pool is first seeded.
  while (done < out.size()) {
    const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got > 0)
      done += static_cast<std::size_t>(got);
    else if (got < 0 && errno != EINTR)
      break;
  }
}

std::array<std::uint8_t, 16> new_uuid_v4_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format_uuid(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string new_uuid_v4() { return format_uuid(new_uuid_v4_bytes()); }

}  // namespace kesta
