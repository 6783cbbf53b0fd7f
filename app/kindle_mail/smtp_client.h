// Talking to the user's mail server (libcurl's SMTP). Port 465 is TLS from the first
// byte; every other port starts in plain text and must switch to TLS with STARTTLS, or
// nothing is sent. The certificate and the host name are checked, except for a server
// named exactly "localhost", "127.0.0.1" or "::1", where a self-signed certificate is
// taken. No proxy is used, and the exchange is never traced (it carries the password).
//
// Blocking: call from the blocking pool. Each call makes its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace kesta::app {

struct SmtpServer {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool implicit_tls = false;  // TLS from the first byte; else STARTTLS, required
};

// The server as the mail settings name it: implicit TLS on port 465 and only there.
SmtpServer smtp_server(std::string host, std::uint16_t port, std::string username, std::string password);

struct SmtpFailure {
  std::string description;           // what went wrong, in the client's words
  std::optional<std::string> cause;  // the underlying reason: a network error or the server's reply
  std::optional<int> reply_code;     // the server's 4xx or 5xx reply that ended the exchange
};

// Whether certificate and host-name checks are relaxed for this host.
bool is_local_mail_host(std::string_view host);

// Connects, secures the connection, logs in and leaves. The login must be answered by
// the server's 235: a server that offers no login at all fails the test, since a wrong
// password would otherwise pass unnoticed.
Result<void, SmtpFailure> smtp_login_test(const SmtpServer& server);

// One finished message, sent once to every recipient. The sender and recipients are
// addresses that passed parse_mailbox.
Result<void, SmtpFailure> smtp_send(const SmtpServer& server, std::string_view from,
                                    const std::vector<std::string>& recipients, std::string_view message);

// The sentence the page shows for a failure: the app-password advice for the reply
// codes 530, 534 and 535, else "The mail server could not be used: ..." with the
// description and, when there is one, the cause.
std::string smtp_error_message(const SmtpFailure& failure);

}  // namespace kesta::app
