// Mail addresses as the user types them: a bare address ("kim@example.com") or a display
// name with the address in angle brackets ("Kim Lee <kim@example.com>", the name may be
// quoted). Every address that reaches the mail server's envelope or a message header has
// passed through parse_mailbox first, so a text with a line break or another control
// character (say from a restored backup) can never add a command or a header.
//
// The address itself is ASCII: a dot-atom local part, "@", and a dot-atom domain or an
// address literal in square brackets. A display name may be any UTF-8 text.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

struct Mailbox {
  std::string name;     // the display name, unquoted; empty when none was given
  std::string address;  // local part, "@", domain
  bool operator==(const Mailbox&) const = default;
};

// The mailbox the text holds, white space at either end skipped; none when the text is
// not one mailbox or holds any control character (tab, CR and LF included).
std::optional<Mailbox> parse_mailbox(std::string_view text);

// The mailbox as a header writes it: the bare address, or the name (as it is when it is
// plain words between single blanks, quoted when it holds specials or other blanks, an
// RFC 2047 encoded word when it is not ASCII), a blank and the address in angle
// brackets.
std::string mailbox_header_text(const Mailbox& mailbox);

}  // namespace kesta::app
