// The mail account's password in the credential store: service "Kesta: Send to Kindle",
// user "{user name} at {host}", so each pair of user name and server keeps its own. The
// password never goes into kindle.json, a sentence or a log.
// Blocking (the credential store): call from the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace kesta::app {

inline constexpr std::string_view kMailPasswordService = "Kesta: Send to Kindle";

// "{username} at {host}", exactly as stored (no trimming).
std::string mail_password_user(std::string_view username, std::string_view host);

// The stored password: "Enter the password for this mail account." when there is none,
// the store's sentence (keyring_sentence) when it fails.
Result<std::string, std::string> read_mail_password(std::string_view username, std::string_view host);

// Whether a password is kept for this pair, as far as the keyring tells without asking
// the user anything (nothing is created or unlocked, so no prompt appears): the settings
// ask it only to show the password field. `unknown` when it lies in a locked keyring or
// the store cannot be reached.
enum class KeptPassword { kept, absent, unknown };
KeptPassword kept_mail_password(std::string_view username, std::string_view host);
// "kept", "absent", "unknown".
std::string_view kept_password_name(KeptPassword kept);

// Stores the password in place of any earlier one for this pair; a failure of the
// store is its sentence (keyring_sentence).
Result<void, std::string> store_mail_password(std::string_view username, std::string_view host,
                                              std::string_view password);

}  // namespace kesta::app
