// The conflict rule of the change log. A copy of an entry (from the server, or a
// second entry that turns out to describe the same thing) is merged field by field:
// the newer stamp wins, and between equal stamps the value whose compact JSON text is
// greater. Looking only at the two fields, every device reaches the same value in
// whatever order it sees the copies. Values are first brought into the log's normal
// form so that numbers print and compare alike everywhere.
// Pure functions on values and on a SyncLog in memory; the caller holds the Library
// lock while the log is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// Whole numbers of magnitude below 9e15 become integers (non-negative or negative),
// every other number a double rounded to six decimals (halves away from zero), or
// null when that is not finite. Arrays and objects are normalized member by member,
// objects with their members in byte order of the names.
Json normalize_value(const Json& value);

// The compact text the tie-break compares: objects in byte order of their names,
// doubles always with a fraction or an exponent.
std::string value_text(const Json& value);

// Whether text a is greater than text b: bytes over the shorter length, then length.
bool text_greater(std::string_view a, std::string_view b);

// Merges the received fields into the entry. A taken field gets the received stamp;
// with mark_dirty its name becomes dirty, without it the name leaves dirty; the entry
// is touched. True when a taken value was absent or differs from the local one.
bool merge_fields(LogEntry& entry, const LogFields& received, bool mark_dirty);

// Two entries of one kind that stand for one thing: the smaller uuid (byte order)
// survives and takes the other's fields (marked dirty, so the server hears of it); the
// other gets "into" the survivor, stamped at `now`. Answers (survivor, loser).
std::pair<std::string, std::string> merge_books(SyncLog& log, std::string_view kind, std::string_view a,
                                                std::string_view b, std::int64_t now);

}  // namespace kesta::sync
