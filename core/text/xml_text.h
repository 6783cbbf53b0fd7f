// The characters a book's texts may hold: those an XML 1.0 document can carry and read
// back unchanged, so that whatever the library keeps can be written into a package
// document and found there again. The store keeps texts in this form where they enter
// it, and the package writer and the test book write by the same rule. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kesta {

// Whether the character stays in a kept text: XML 1.0's characters without the control
// characters (tab and line feed stay), U+007F..U+009F, U+FFFE and U+FFFF. Carriage
// returns are not kept either; kept_text turns them into line feeds.
bool is_kept_character(char32_t c);

// The text in that form: every byte that is not UTF-8 becomes U+FFFD, a carriage return
// (alone or before a line feed) becomes one line feed, as an XML reader reads it, and
// every other character that is not kept is dropped.
std::string kept_text(std::string_view text);
// Whether kept_text would change the text (a quick scan, nothing copied).
bool needs_keeping(std::string_view text);

}  // namespace kesta
