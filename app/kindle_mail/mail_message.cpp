/*
 * Renders a mail as one string in wire order: headers, a blank line, the text part, the attachment
 * and the closing boundary. render_message drives the file-local helpers, which choose the
 * encoding of each piece by its content. The clock and the random source are read only in
 * mail_date_now and new_message_id, whose results a caller can pass in.
 */
#include "app/kindle_mail/mail_message.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "app/kindle_mail/mail_header.h"
#include "core/crypto/base64.h"
#include "core/crypto/random.h"

namespace kesta::app {
namespace {

// The boundary holds "_" and ".", which Base64 lines never do, and the text part is
// written by us, so it cannot occur inside a part.
constexpr std::string_view kBoundary = "=_kesta.part_0";
// MIME allows at most 76 characters in an encoded line, the CRLF not counted.
constexpr std::size_t kBase64Line = 76;

// The last line may be short: 100 encoded characters become lines of 76 and 24, as append stops at
// the end of the string.
void base64_lines(std::string& out, std::string_view bytes) {
  std::string encoded = base64_encode(bytes);
  for (std::size_t at = 0; at < encoded.size(); at += kBase64Line) {
    out.append(encoded, at, kBase64Line);
    out += "\r\n";
  }
}

// Whether the text may travel as 7bit. A CR is refused because render_message puts one before
// every LF, so "\r\n" would become "\r\r\n"; such text goes out as Base64 instead.
bool seven_bit_lines(std::string_view text) {
  std::size_t line = 0;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == 0 || byte == '\r') return false;
    // The LF itself is not counted: a line of 998 characters passes, one of 999 fails.
    line = c == '\n' ? 0 : line + 1;
    if (line > 998) return false;
  }
  return true;
}

std::string header_text(std::string_view text) {
  return plain_header_text(text) ? std::string(text) : encoded_words(text);
}

}  // namespace

std::string render_message(const MailMessage& message, std::string_view date, std::string_view message_id) {
  std::string out;
  out += "Date: " + std::string(date) + "\r\n";
  out += "Message-ID: <" + std::string(message_id) + ">\r\n";
  out += "From: " + mailbox_header_text(message.from) + "\r\n";
  out += "To: ";
  // Each further address starts a new line with a blank, which marks it as a continuation of the
  // same header.
  for (std::size_t i = 0; i < message.to.size(); ++i) {
    if (i > 0) out += ",\r\n ";
    out += mailbox_header_text(message.to[i]);
  }
  out += "\r\n";
  out += "Subject: " + header_text(message.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + std::string(kBoundary) + "\"\r\n";
  out += "\r\n";

  out += "--" + std::string(kBoundary) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  if (seven_bit_lines(message.text)) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    for (char c : message.text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    // This CRLF counts as part of the boundary that follows, so the text "hi" reads back without
    // an added line break.
    out += "\r\n";
  } else {
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    base64_lines(out, message.text);
  }

  const MailAttachment& file = message.attachment;
  out += "--" + std::string(kBoundary) + "\r\n";
  out += "Content-Type: " + file.content_type + "\r\n";
  out += "Content-Disposition: attachment;\r\n " + header_parameter("filename", file.file_name) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  base64_lines(out, file.bytes);
  out += "--" + std::string(kBoundary) + "--\r\n";
  return out;
}

std::string mail_date_now() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Day and month names are English whatever the locale, so no strftime.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // tm_wday and tm_mon count from 0 and index the tables directly; tm_year counts from 1900, so
  // 126 prints as 2026. The fixed +0000 holds because gmtime_r gives UTC.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// The angle brackets are left out here, since render_message adds them.
std::string new_message_id(std::string_view domain) { return new_uuid_v4() + "@" + std::string(domain); }

}  // namespace kesta::app
