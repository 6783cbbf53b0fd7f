// Plain text from a fragment of HTML (a book description from calibre or a metadata
// plug-in): tags dropped, line and paragraph breaks kept, common character references
// decoded, blanks tidied. Never fails. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

std::string html_to_text(std::string_view html);

}  // namespace kesta
