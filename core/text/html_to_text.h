// Plain text from a fragment of HTML (a book description from calibre or a metadata
// plug-in): tags dropped, line and paragraph breaks kept, common character references
// decoded, blanks tidied. Never fails. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

std::string html_to_text(std::string_view html);

// Whether a text holds something that reads as an HTML tag or comment: "<" followed by
// an ASCII letter, "/" or "!". Plain text such as "a < b" or "<3" does not.
bool holds_markup(std::string_view text);

}  // namespace kesta
