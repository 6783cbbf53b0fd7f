/*
 * Grows a date from its year through month to day, keeping the longest part that holds up:
 * "2021-02-99" gives "2021-02" and "2021-13-05" only "2021".
 */
#include "core/text/date_prefix.h"

#include "core/text/unicode.h"

namespace kesta {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of the two digits at text[at], or -1.
int two_digits(std::string_view text, std::size_t at) {
  // The caller makes sure that at + 1 lies inside the text.
  if (!is_digit(text[at]) || !is_digit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}
}  // namespace

std::optional<std::string> date_prefix(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (!is_digit(trimmed[i])) return std::nullopt;
  if (trimmed[0] == '0') return std::nullopt;  // a year below 1000

  std::size_t length = 4;
  // The size test comes first so that two_digits stays in range; its -1 fails the month test,
  // leaving the year alone.
  if (trimmed.size() >= 7 && trimmed[4] == '-') {
    const int month = two_digits(trimmed, 5);
    if (month >= 1 && month <= 12) {
      length = 7;
      if (trimmed.size() >= 10 && trimmed[7] == '-') {
        const int day = two_digits(trimmed, 8);
        if (day >= 1 && day <= 31) length = 10;
      }
    }
  }
  return std::string(trimmed.substr(0, length));
}

}  // namespace kesta
