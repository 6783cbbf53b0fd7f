// Delivery to Kindles through Kesta's service: the check of the Kindle addresses the
// service mails to, the sending of one book file, and the service's sender address
// that the user approves at Amazon. The service knows the device by its delivery token
// (made on first use) and the account by its session, when one is signed in.
//
// Blocking: call from the blocking pool. Nothing is shared between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::app {

// The Kindle service's mail domain; Kindle addresses end in "@kindle.com".
inline constexpr std::string_view kKindleMailDomain = "kindle.com";
// Books larger than this are refused before they travel.
inline constexpr std::uint64_t kServiceDeliveryLimit = 29'360'128;

// Nothing when the list is one to three Kindle addresses; else the one sentence for the
// first fault: "Enter your Kindle's email address.", "Kesta can send to three Kindles at
// most.", or "{address} is not a Kindle address. It should end in @kindle.com."
std::optional<std::string> check_kindle_addresses(const std::vector<std::string>& addresses);

// "{address} is not a Kindle address. It should end in @kindle.com."
std::string not_a_kindle_address(std::string_view address);

// Sends the file to the Kindles through the service; `test` marks a test delivery.
// Answers nothing or one sentence (the address checks, the keychain, the file, the
// service's refusals, "Kesta's server could not be reached: {}").
Result<void, std::string> send_by_server(const std::vector<std::string>& addresses, const std::filesystem::path& file,
                                         bool test);

struct Delivery {
  std::string sender;  // the address the service mails books from
};

// The service's sender address for this device.
Result<Delivery, std::string> fetch_delivery_status();

}  // namespace kesta::app
