// The change log: for every book, collection and series that takes part in sync, the
// current value of each synced field with its stamp, and the names of the fields other
// devices do not know yet. Kept in sync_items, one row per thing; loaded whole for one
// database step, changed in memory, and the touched entries written back.
// A SyncLog lives for one step only. Callers hold the Library lock from load to save,
// as a rule inside a transaction of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

using LogKey = std::pair<std::string, std::string>;  // (kind, key)

struct LogEntry;
using LogNode = std::pair<const LogKey, LogEntry>;
struct LogChanges;

// Whether an entry changed since it was last written back; it reads and is set like a
// bool. An entry held in a SyncLog tells the log of every change (a setting of the mark,
// or the whole entry assigned), so that the log's saves and its search for dirty
// entries look at the entries changed since, not at the whole log. A copy of an entry
// belongs to no log until it is put into one.
class TouchMark {
 public:
  TouchMark(bool touched = false) : touched_(touched) {}  // NOLINT: reads as a bool
  TouchMark(const TouchMark& other) : touched_(other.touched_) {}
  TouchMark& operator=(const TouchMark& other) { return *this = other.touched_; }
  TouchMark& operator=(bool touched);
  operator bool() const { return touched_; }  // NOLINT: reads as a bool

 private:
  friend class LogEntries;
  bool touched_;
  LogChanges* changes_ = nullptr;
  LogNode* node_ = nullptr;
};

struct LogEntry {
  LogFields fields;
  DirtyNames dirty;
  // Written back by save_sync_log.
  TouchMark touched = false;
};

// Entries of a log by (kind, key), kind first, then key, each in byte order: a map that
// keeps, beside the entries, which ones were touched and which hold dirty names. An
// entry put in stays (there is no erase).
class LogEntries {
 public:
  using Map = std::map<LogKey, LogEntry>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  LogEntries();
  LogEntries(const LogEntries& other);
  LogEntries(LogEntries&&) noexcept;
  LogEntries& operator=(const LogEntries& other);
  LogEntries& operator=(LogEntries&&) noexcept;
  ~LogEntries();

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  iterator find(const LogKey& key) { return map_.find(key); }
  const_iterator find(const LogKey& key) const { return map_.find(key); }
  iterator lower_bound(const LogKey& key) { return map_.lower_bound(key); }
  const_iterator lower_bound(const LogKey& key) const { return map_.lower_bound(key); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  std::size_t count(const LogKey& key) const { return map_.count(key); }
  bool contains(const LogKey& key) const { return map_.contains(key); }

  std::pair<iterator, bool> try_emplace(LogKey key);
  std::pair<iterator, bool> insert_or_assign(LogKey key, LogEntry entry);
  LogEntry& operator[](const LogKey& key) { return try_emplace(key).first->second; }

  // The entries touched since the last call, in key order (each once), for a save.
  std::vector<LogNode*> take_touched();
  // The entries that hold dirty names, in key order, until visit answers false.
  template <class Visit>
  void for_each_dirty(Visit&& visit);

 private:
  void adopt(LogNode& node);
  void recheck_dirty();

  Map map_;
  std::unique_ptr<LogChanges> changes_;
};

struct LogChanges {
  struct ByKey {
    bool operator()(const LogNode* a, const LogNode* b) const { return a->first < b->first; }
  };
  // Entries whose mark was set, since the last take_touched (repeats possible).
  std::vector<LogNode*> touched;
  // Entries changed since the dirty set was last brought up to date (repeats possible).
  std::vector<LogNode*> recheck;
  // The entries that held dirty names when last looked at.
  std::set<LogNode*, ByKey> dirty;
};

template <class Visit>
void LogEntries::for_each_dirty(Visit&& visit) {
  recheck_dirty();
  if (!changes_) return;
  for (LogNode* node : changes_->dirty)
    if (!visit(*node)) return;
}

struct SyncLog {
  // A copy of the library folder at load time; absent for a library without one.
  OptionalFolder folder;
  LogEntries entries;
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
// The same for a log that had no circle before these entries changed: a new circle
// runs through a changed link, so only the walks from them are made. The same links
// are set aside as by the walk over every entry.
std::vector<LogKey> break_merge_circles(SyncLog& log, std::vector<LogKey> changed);

// A copy of the value with the members of every object in byte order of their names,
// the order in which the log keeps and writes values.
Json canonical_json(const Json& value);

}  // namespace kesta::sync
