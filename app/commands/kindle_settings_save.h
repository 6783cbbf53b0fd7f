// Saving the Kindle settings from the settings page or the setup dialog: the checks that
// the reader and delivery method call for, then kindle.json (through its write lock).
// Runs on a blocking-pool thread without the Library lock: the e-mail checks may wait on
// a mail server.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/ereader/kindle_settings.h"

namespace kesta::app {

// Checks by reader and method, then writes `folder`/kindle.json. A Kindle with method
// kesta must have one to three Kindle addresses and a keyring that can be used (looked at
// without a prompt: a locked one passes); with method email the mail account is
// proved (check_mail_delivery); every other combination is saved unchecked. The password
// is used only on the e-mail path. The answer is the first failing check's sentence or
// the writing's.
Result<void, std::string> save_kindle_settings_task(const std::filesystem::path& folder, const KindleSettings& settings,
                                                    const std::string& password);

// The e-mail path's checks before the settings are written: mail settings present, at
// least one Kindle address, and then the proof of the mail account with the password
// (the given one, else the one kept for that account), storing a new password once the
// account accepted it. The answer is the first failure's sentence.
Result<void, std::string> check_mail_delivery(const KindleSettings& settings, const std::string& password);

}  // namespace kesta::app
