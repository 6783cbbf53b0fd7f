/*
 * Checks a calendar moment field by field, leap years included, then packs it into the two 16-bit
 * words of a DOS timestamp.
 */
#include "core/zip/zip_entry.h"

namespace kesta::zip {

std::optional<DosDateTime> dos_date_time(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int month_days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > month_days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  DosDateTime out;
  // 2024-02-29 gives 44 * 512 + 2 * 32 + 29 = 22621; the year limit keeps the sum within 16 bits.
  out.date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  out.time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  return out;
}

}  // namespace kesta::zip
