#include "core/ereader/kindle_addresses.h"

#include "core/text/unicode.h"

namespace kesta {

std::string not_a_kindle_address(std::string_view address) {
  static_assert(kKindleMailDomain == "kindle.com", "the sentence names the domain");
  return std::string(address) + " is not a Kindle address. It should end in @kindle.com.";
}

std::optional<std::string> check_kindle_addresses(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return "Enter your Kindle's email address.";
  if (addresses.size() > 3) return "Kesta can send to three Kindles at most.";
  const std::string sub_domain = "." + std::string(kKindleMailDomain);
  for (const std::string& address : addresses) {
    // The service reads the list joined by commas, so a comma inside one entry would
    // hand it an address this check never saw.
    if (address.find(',') != std::string::npos) return not_a_kindle_address(address);
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos || at == 0) return not_a_kindle_address(address);
    const std::string domain = to_lower(std::string_view(address).substr(at + 1));
    if (domain != kKindleMailDomain && !domain.ends_with(sub_domain)) return not_a_kindle_address(address);
  }
  return std::nullopt;
}

}  // namespace kesta
