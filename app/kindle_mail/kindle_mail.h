// Delivery to a Kindle from the user's own mail account: proving the account
// before the settings are saved (the addresses, the server and a real login),
// and sending one book as an e-mail attachment; and the delivery of one library
// book by the method of the Kindle settings (the user's mail or Kesta's service). The password is the one the
// user just typed or the one the credential store keeps for the user name and
// server; it never reaches a sentence.
//
// Blocking (mail server, credential store, files): call from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/ereader/kindle_settings.h"
#include "core/store/book_record.h"

namespace kesta::app {

// The most a book may weigh by e-mail: Amazon takes no larger attachment.
inline constexpr std::uint64_t kMailDeliveryLimit = 52'428'800;

// Whether an entry of the mail settings' Kindle list looks like a Kindle's
// address: the whole entry, lower-cased, holds "@kindle." or ends in
// ".kindle.com".
bool looks_like_kindle_mail(std::string_view entry);

// The checks of the mail settings before they are saved, in order: every Kindle
// entry a mailbox and a Kindle address, the sender a mailbox, a server and a
// user name, the password (`password` when not empty, else the stored one), a
// login that the server accepts; then a new password is stored. The answer is
// the first failure's sentence. The caller has already made sure there are mail
// settings and at least one address.
Result<void, std::string> prove_mail_account(const MailSettings& mail, const std::string& password);

// Mails the book file to every Kindle of the settings in one message, from the
// settings' sender, through their server. The answer is the first failure's
// sentence (without the book's title, which the caller puts in front).
Result<void, std::string> email_book(const MailSettings& mail, const std::filesystem::path& file);

// Sends one book (a snapshot read under the library lock) by the settings'
// method: its Kindle copy is made in a private working folder, then mailed (method
// email with mail settings) or handed to Kesta's service, and the folder goes
// whatever happened. Answers the copy's first note, if any, or the sentence:
// the copy step's own text, the warning of a book without a file to send, or
// "\"{title}\": {sentence}" when the delivery failed.
Result<std::optional<std::string>, std::string> send_kindle_mail(const BookRecord& book,
                                                                 const KindleSettings& settings);

}  // namespace kesta::app
