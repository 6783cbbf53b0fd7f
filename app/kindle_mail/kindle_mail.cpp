/*
 * Proves mail settings by a real login and delivers a book's Kindle copy, either as an attachment
 * through the user's mail server or through the service. Sending a book first writes its copy into
 * a work folder, then passes that file to one of the two routes, so the folder has to outlive the
 * delivery. Both the proof and the mailing parse addresses with the same helper and take a stored
 * password by user name and host, so what was proved is what is later used. Each step returns at
 * its first failure.
 */
#include "app/kindle_mail/kindle_mail.h"

#include <system_error>

#include "app/account/delivery.h"
#include "app/kindle_mail/mail_message.h"
#include "app/kindle_mail/mail_password.h"
#include "app/kindle_mail/mailbox.h"
#include "app/kindle_mail/smtp_client.h"
#include "core/ereader/kindle_addresses.h"
#include "core/export/kindle_copy.h"
#include "core/files/work_folder.h"
#include "core/files/read_file.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/text/debug_quote.h"

namespace kesta::app {
namespace {

namespace fs = std::filesystem;

std::string not_an_address(std::string_view text) { return "\"" + input_excerpt(text) + "\" is not an email address."; }

Result<Mailbox, std::string> mailbox_of(std::string_view text) {
  auto parsed = parse_mailbox(text);
  if (!parsed) return fail(not_an_address(text));
  return std::move(*parsed);
}

std::string content_type_of(std::string_view file_name) {
  std::optional<std::string_view> extension = file_extension(file_name);
  if (extension == "pdf") return "application/pdf";
  if (extension == "epub") return "application/epub+zip";
  // Other extensions end here, and so does a name without one, since an empty optional equals
  // neither string.
  return "text/plain; charset=utf-8";
}

// Without an '@', rfind gives npos and adding 1 wraps to 0, so the whole text comes back.
std::string domain_of(std::string_view address) { return std::string(address.substr(address.rfind('@') + 1)); }

}  // namespace

bool looks_like_kindle_mail(std::string_view entry) {
  std::string lower = to_lower(entry);
  std::string domain(kKindleMailDomain);
  std::string label = domain.substr(0, domain.find('.'));
  return lower.find("@" + label + ".") != std::string::npos || lower.ends_with("." + domain);
}

Result<void, std::string> prove_mail_account(const MailSettings& mail, const std::string& password) {
  for (const std::string& entry : mail.kindle) {
    // Parsed first, so that text which is no address at all gets that sentence and not the one
    // about Kindle addresses.
    TRY(mailbox_of(entry));
    if (!looks_like_kindle_mail(entry)) return fail(not_a_kindle_address(entry));
  }
  TRY(mailbox_of(mail.from));
  if (trim(mail.host).empty() || trim(mail.username).empty())
    return fail(std::string("Enter the mail server and user name."));
  std::string secret = !password.empty() ? password : TRY(read_mail_password(mail.username, mail.host));
  auto tested = smtp_login_test(smtp_server(mail.host, mail.port, mail.username, std::move(secret)));
  if (!tested.ok()) return fail(smtp_error_message(tested.error()));
  // Stored only after the login succeeded, so a mistyped password cannot replace a working one.
  if (!password.empty()) TRY(store_mail_password(mail.username, mail.host, password));
  return {};
}

Result<void, std::string> email_book(const MailSettings& mail, const fs::path& file) {
  std::string name = file.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return fail(std::string("the book has no usable file name"));
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  if (error) return fail(io_error(error).text);
  // Checked before the file is read, so an oversized book is never loaded into memory; exactly
  // 52,428,800 bytes still passes.
  if (size > kMailDeliveryLimit) return fail(std::string("is larger than 50 MB, Amazon's limit for email."));
  auto bytes = read_whole_file(file);
  if (!bytes.ok()) return fail(std::move(bytes).error().text);

  MailMessage message;
  message.from = TRY(mailbox_of(mail.from));
  // Everything before the last dot, a leading one included: the work folder's copies
  // are named "{title} - {author}.{extension}".
  std::optional<NameAtDot> split = split_at_last_dot(name);
  // "Dune - Herbert.epub" gives the subject "Dune - Herbert"; a name without a dot is used whole.
  message.subject = split ? std::string(split->before) : name;
  for (const std::string& entry : mail.kindle) message.to.push_back(TRY(mailbox_of(entry)));
  if (message.to.empty()) return fail(std::string("the message has no recipient"));
  message.text = "Sent from Kesta.";
  message.attachment = MailAttachment{name, content_type_of(name), std::move(bytes).value()};
  std::string rendered = render_message(message, mail_date_now(), new_message_id(domain_of(message.from.address)));

  std::string password = TRY(read_mail_password(mail.username, mail.host));
  std::vector<std::string> recipients;
  // The server is given bare addresses, without any display names the mailboxes carry.
  for (const Mailbox& to : message.to) recipients.push_back(to.address);
  auto sent = smtp_send(smtp_server(mail.host, mail.port, mail.username, std::move(password)), message.from.address,
                        recipients, rendered);
  if (!sent.ok()) return fail(smtp_error_message(sent.error()));
  return {};
}

Result<std::optional<std::string>, std::string> send_kindle_mail(const BookRecord& book,
                                                                 const KindleSettings& settings) {
  auto folder = WorkFolder::create(kKindleWorkFolderPrefix);
  if (!folder.ok()) return fail(folder.error().display());
  auto copies = write_kindle_copy({book}, folder->path());
  if (!copies.ok()) return fail(copies.error().display());
  if (copies->files.empty()) return fail(joined_warnings(*copies));
  // A reference into copies, naming a file inside folder; both must stay in scope until the
  // delivery below has returned.
  const fs::path& file = copies->files.front();
  // The email method without mail settings also takes the service route.
  auto sent = settings.method == DeliveryMethod::email && settings.mail ? email_book(*settings.mail, file)
                                                                        : send_by_server(settings.kesta, file, false);
  if (!sent.ok()) return fail("\"" + book.metadata.title + "\": " + sent.error());
  // Notes count only once the delivery succeeded; an empty optional means sent with nothing to
  // tell.
  if (copies->notes.empty()) return std::optional<std::string>();
  return std::optional<std::string>(copies->notes.front());
}

}  // namespace kesta::app
