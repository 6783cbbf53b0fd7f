// The Kindle addresses that Kesta's delivery service sends to: at most three, each an
// address at Amazon's Kindle mail domain (or a sub-domain of it). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta {

// The mail domain of Kindle devices' personal document addresses.
inline constexpr std::string_view kKindleMailDomain = "kindle.com";

// Nothing when the list passes, else the sentence for the first fault: "Enter your
// Kindle's email address." (none), "Kesta can send to three Kindles at most." (more than
// three), or "{address} is not a Kindle address. It should end in @kindle.com." for the
// first address whose domain (after its last at sign, lower-cased) is not the Kindle
// domain or one below it, that has nothing before that at sign, or that holds a comma
// (the service reads the list joined by commas). Nothing is trimmed.
std::optional<std::string> check_kindle_addresses(const std::vector<std::string>& addresses);

// "{address} is not a Kindle address. It should end in @kindle.com."
std::string not_a_kindle_address(std::string_view address);

}  // namespace kesta
