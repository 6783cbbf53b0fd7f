// The test mail server (tests/server/mail_server.py, Debian's aiosmtpd) as a child
// process on 127.0.0.1: one listener that requires STARTTLS and one with TLS from the
// first byte, a self-signed certificate made when it starts, AUTH for one user, every
// message kept as a file. Its messages are read back with Python's email package
// (tests/server/read_mail.py), so what the program sent is judged by a reader we did
// not write. Tests only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/support/child_server.h"
#include "tests/support/temp_folder.h"

namespace kesta::test {

struct MailServerOptions {
  std::string user = "reader";
  std::string password = "letter-box";
  bool no_auth = false;              // offers no AUTH
  bool no_starttls = false;          // the plain listener offers no STARTTLS
  std::vector<std::string> replies;  // "VERB=LINE": the scripted answer to a command
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t closed_port();

class MailServer {
 public:
  explicit MailServer(MailServerOptions options = {});

  std::uint16_t starttls_port() const { return starttls_; }
  std::uint16_t implicit_port() const { return implicit_; }
  const MailServerOptions& options() const { return options_; }

  // The messages received so far, in order: each the read_mail.py report with its
  // envelope ("mail_from", "rcpt_tos") added; attachments are written to `out`.
  std::vector<Json> messages(const std::filesystem::path& out) const;
  // The raw bytes of message n (from 1).
  std::string raw_message(int n) const;

 private:
  MailServerOptions options_;
  TempFolder folder_;
  ChildServer child_;
  std::uint16_t starttls_ = 0, implicit_ = 0;
};

}  // namespace kesta::test
