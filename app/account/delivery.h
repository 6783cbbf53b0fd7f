// Delivery to Kindles through Kesta's service (the Kindle addresses are checked by
// core/ereader/kindle_addresses.h): the sending of one book file, and the service's sender address
// that the user approves at Amazon. The service knows the device by its delivery token
// (made on first use) and the account by its session, when one is signed in.
//
// Blocking: call from the blocking pool. Nothing is shared between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::app {

// Books larger than this are refused before they travel.
inline constexpr std::uint64_t kServiceDeliveryLimit = 29'360'128;

// Sends the file to the Kindles through the service; `test` marks a test delivery.
// Answers nothing or one sentence (the address checks, the keyring, the file, the
// service's refusals, the sentence of a request that got no reply).
Result<void, std::string> send_by_server(const std::vector<std::string>& addresses, const std::filesystem::path& file,
                                         bool test);

struct Delivery {
  std::string sender;  // the address the service mails books from
};

// The service's sender address for this device; makes the delivery token when there is
// none yet, which may make the desktop ask for its keyring.
Result<Delivery, std::string> fetch_delivery_status();

// The same for a view that only shows it: asks the service only with a token the
// credential store gives without asking the user (known_delivery_token), and answers
// none, having asked nothing, when there is no such token; a store that cannot be used
// is its sentence.
Result<std::optional<Delivery>, std::string> fetch_known_delivery_status();

}  // namespace kesta::app
