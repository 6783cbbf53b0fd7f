/*
 * Reads, looks up and writes one credential-store entry for each pair of user name and server. All
 * three operations name the entry through mail_password_user, so they agree on it only when given
 * the same two strings. A store failure becomes a sentence when reading or writing, but only
 * "unknown" when looking.
 */
#include "app/kindle_mail/mail_password.h"

#include "app/account/credentials.h"

namespace kesta::app {

// "kim" and "mail.example.com" give "kim at mail.example.com". Changing this form would leave
// passwords already stored under the old name unfound.
std::string mail_password_user(std::string_view username, std::string_view host) {
  return std::string(username) + " at " + std::string(host);
}

Result<std::string, std::string> read_mail_password(std::string_view username, std::string_view host) {
  auto stored = credential_store()->read(kMailPasswordService, mail_password_user(username, host));
  // Two different outcomes: the store failed, or it answered and holds no entry.
  if (!stored.ok()) return fail(keyring_sentence(stored.error()));
  if (!stored.value()) return fail(std::string("Enter the password for this mail account."));
  return std::move(*stored.value());
}

KeptPassword kept_mail_password(std::string_view username, std::string_view host) {
  auto look = credential_store()->read_quietly(kMailPasswordService, mail_password_user(username, host));
  if (!look.ok()) return KeptPassword::unknown;
  switch (look.value().state) {
    case platform::QuietRead::State::found:
      return KeptPassword::kept;
    case platform::QuietRead::State::absent:
      return KeptPassword::absent;
    // A locked keyring does not tell whether the entry exists, so this must not count as absent.
    case platform::QuietRead::State::locked:
      break;
  }
  return KeptPassword::unknown;
}

std::string_view kept_password_name(KeptPassword kept) {
  switch (kept) {
    case KeptPassword::kept:
      return "kept";
    case KeptPassword::absent:
      return "absent";
    case KeptPassword::unknown:
      break;
  }
  return "unknown";
}

Result<void, std::string> store_mail_password(std::string_view username, std::string_view host,
                                              std::string_view password) {
  auto written = credential_store()->write(kMailPasswordService, mail_password_user(username, host), password);
  if (!written.ok()) return fail(keyring_sentence(written.error()));
  return {};
}

}  // namespace kesta::app
