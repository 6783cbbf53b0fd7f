#include "app/commands/kindle_settings_save.h"

#include "app/account/credentials.h"
#include "app/kindle_mail/kindle_mail.h"
#include "core/ereader/kindle_addresses.h"

namespace kesta::app {

Result<void, std::string> check_mail_delivery(const KindleSettings& settings, const std::string& password) {
  if (!settings.mail) return fail(std::string("Enter your email settings first."));
  if (settings.mail->kindle.empty()) return fail(std::string("Enter your Kindle's email address."));
  return prove_mail_account(*settings.mail, password);
}

Result<void, std::string> save_kindle_settings_task(const std::filesystem::path& folder, const KindleSettings& settings,
                                                    const std::string& password) {
  if (settings.reader == ReaderKind::kindle) {
    if (settings.method == DeliveryMethod::kesta) {
      if (auto problem = check_kindle_addresses(settings.kesta)) return fail(std::move(*problem));
      // Every book sent this way carries the token the keyring keeps: a keyring that
      // cannot be reached is said now, not as "Saved" beside a failure. Only looked at,
      // so no prompt appears.
      TRY(known_delivery_token());
    } else if (settings.method == DeliveryMethod::email) {
      TRY(check_mail_delivery(settings, password));
    }
  }
  auto written = write_kindle_settings(folder, settings);
  if (!written.ok()) return fail(written.error().display());
  return {};
}

}  // namespace kesta::app
