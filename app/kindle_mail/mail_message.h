// The e-mail that carries one book to a Kindle: multipart/mixed with a short UTF-8 text
// part and the book as a Base64 attachment. Built by us byte for byte, so that the same
// book and settings always give the same message apart from the Date and Message-ID,
// which the caller passes in. Lines end in CRLF. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/kindle_mail/mailbox.h"

namespace kesta::app {

struct MailAttachment {
  std::string file_name;     // UTF-8; written in the RFC 2231 form when not plain ASCII
  std::string content_type;  // such as "application/epub+zip"
  std::string bytes;
};

struct MailMessage {
  Mailbox from;
  std::vector<Mailbox> to;  // one message for all of them
  std::string subject;      // UTF-8; RFC 2047 encoded words when not plain ASCII
  std::string text;         // the text part, UTF-8
  MailAttachment attachment;
};

// The message's headers and body. `date` is an RFC 5322 date ("Mon, 14 Dec 2026
// 01:02:03 +0000") and `message_id` the text between the angle brackets.
std::string render_message(const MailMessage& message, std::string_view date, std::string_view message_id);

// The current time as an RFC 5322 date in UTC, and a new unique message id at `domain`.
std::string mail_date_now();
std::string new_message_id(std::string_view domain);

}  // namespace kesta::app
