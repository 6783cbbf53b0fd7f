// The change log: for every book, collection and series that takes part in sync, the
// current value of each synced field with its stamp, and the names of the fields other
// devices do not know yet. Kept in sync_items, one row per thing; loaded whole for one
// database step, changed in memory, and the touched entries written back.
// A SyncLog lives for one step only. Callers hold the Library lock from load to save,
// as a rule inside a transaction of their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json.h"
#include "core/store/library.h"

namespace kesta::sync {

inline constexpr std::string_view kKindBook = "book";
inline constexpr std::string_view kKindCollection = "collection";
inline constexpr std::string_view kKindSeries = "series";

// One field: its value (objects with their members in byte order of the names) and
// its stamp, milliseconds since 1970 on the corrected clock.
struct Stamped {
  Json value;
  std::int64_t stamp = 0;
};

// std::less<> on std::string compares bytes as unsigned, so these maps and sets keep
// byte order, a text before every longer text that begins with it.
using LogFields = std::map<std::string, Stamped, std::less<>>;
using DirtyNames = std::set<std::string, std::less<>>;

struct LogEntry {
  LogFields fields;
  DirtyNames dirty;
  // Written back by save_sync_log.
  bool touched = false;
};

using LogKey = std::pair<std::string, std::string>;  // (kind, key)

struct SyncLog {
  // A copy of the library folder at load time; absent for a library without one.
  OptionalFolder folder;
  // Kind first, then key, each in byte order.
  std::map<LogKey, LogEntry> entries;
};

// Reads every sync_items row of the kinds book, collection and series (others are
// skipped unread). A fields or dirty text that breaks the row rules fails with Json.
CoreResult<SyncLog> load_sync_log(Library& library);
// Writes every touched entry with one upsert, in map order, and clears its touched mark.
// Nothing else is written.
CoreResult<void> save_sync_log(SyncLog& log, Library& library);
// The same for a step that knows the entries it touched: those alone are looked at.
CoreResult<void> save_sync_entries(SyncLog& log, Library& library, const std::vector<LogKey>& touched);

// Records a local change: the new stamp is max(time, old stamp + 1), or time for a new
// field; the name becomes dirty and the entry touched, even when the value is equal.
void stamp_field(LogEntry& entry, std::string_view name, Json value, std::int64_t time);

const Stamped* find_field(const LogFields& fields, std::string_view name);

// Calls visit(sha256) for each file a book entry lists (its fields "f:" + SHA-256), in the
// order of the field names, without looking at the other fields.
template <class Visit>
void for_each_listed_file(const LogFields& fields, Visit&& visit) {
  for (auto field = fields.lower_bound("f:"); field != fields.end() && field->first.starts_with("f:"); ++field)
    visit(std::string_view(field->first).substr(2));
}

// Same kind and equal value; integers never equal floating-point numbers, and
// non-negative integers compare alike however they were made.
bool json_equal(const Json& a, const Json& b);
// Neither merged into another book ("into" a text) nor removed ("deleted" true).
bool is_live_book(const LogFields& fields);

// The two column readers; every reader of sync_items uses them.
CoreResult<LogFields> parse_log_fields(std::string_view text);
CoreResult<DirtyNames> parse_dirty_names(std::string_view text);
// The two column writers (compact, byte order of the names).
std::string log_fields_text(const LogFields& fields);
std::string dirty_names_text(const DirtyNames& dirty);

// The entry under (kind, key), created empty (and untouched) when missing.
LogEntry& log_entry(SyncLog& log, std::string_view kind, std::string_view key);
const LogEntry* find_entry(const SyncLog& log, std::string_view kind, std::string_view key);
// Follows "into" links from key and answers the key where they end; key itself when
// they lead round in a circle (break_merge_circles leaves none behind).
std::string merge_target(const SyncLog& log, std::string_view kind, std::string_view key);
// Breaks every circle of "into" links among books and among collections, which other
// devices can send when each merged one of the things into the other. Walked from its
// first key in byte order, the link that leads back to that key closes the circle: it
// is set aside and its entry stays itself, the rest of the circle merging into it. The
// link's value becomes null with its stamp kept, so the same link sent again does not
// win over it while a newer merge still does; every device that holds the circle sets
// aside the same link. Answers the (kind, key) of each entry whose link was set aside.
std::vector<LogKey> break_merge_circles(SyncLog& log);

// A copy of the value with the members of every object in byte order of their names,
// the order in which the log keeps and writes values.
Json canonical_json(const Json& value);

}  // namespace kesta::sync
