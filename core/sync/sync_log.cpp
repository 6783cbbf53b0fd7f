/*
 * Loads the sync_items rows into an in-memory log, lets callers stamp fields and follow merge
 * links, and writes changed entries back. Column texts are parsed into canonical values on the way
 * in and written compactly on the way out. Entries live in a map whose nodes never move, so
 * setting an entry's touch mark can record the node's address in the log's shared LogChanges.
 * Saves and the search for dirty entries work from those records, so code that edits an entry in
 * place must set its mark afterwards.
 */
#include "core/sync/sync_log.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/db/statement.h"
#include "core/text/debug_quote.h"

namespace kesta::sync {

namespace {

// How the JSON reader names a value it did not expect.
std::string found_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + write_json(value) + "`";
    case Json::value_t::string:
      return "string " + write_json(Json(input_excerpt(value.get_ref<const std::string&>())));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

CoreError invalid_type(const Json& found, std::string_view expected) {
  return CoreError::json("invalid type: " + found_text(found) + ", expected " + std::string(expected));
}

// A stamp is a JSON integer within the signed 64-bit range; fractions, exponents and
// larger integers are refused.
CoreResult<std::int64_t> read_stamp(const Json& value) {
  // is_number_integer also answers true for unsigned numbers, so those are left to the branch
  // below, which checks the range before casting.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    std::uint64_t stamp = value.get<std::uint64_t>();
    // 9223372036854775807 passes; one more would turn negative in the cast and is refused.
    if (stamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(stamp);
    return fail(CoreError::json("invalid value: integer `" + std::to_string(stamp) + "`, expected i64"));
  }
  return fail(invalid_type(value, "i64"));
}

enum class NumberKind { Unsigned, Negative, Float };

// Sorts integers by value, not by storage: a 5 held as signed and a 5 held as unsigned are both
// Unsigned, so json_equal can compare them.
NumberKind number_kind(const Json& value) {
  if (value.is_number_float()) return NumberKind::Float;
  if (value.is_number_unsigned()) return NumberKind::Unsigned;
  return value.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::Unsigned;
}

}  // namespace

// Rebuilds the value recursively: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
// Arrays keep their order, since it is part of the value; only objects inside them are sorted.
Json canonical_json(const Json& value) {
  if (value.is_object()) {
    std::vector<const std::string*> names;
    names.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) names.push_back(&it.key());
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json sorted = Json::object();
    for (const std::string* name : names) sorted[*name] = canonical_json(value.at(*name));
    return sorted;
  }
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& element : value) copy.push_back(canonical_json(element));
    return copy;
  }
  return value;
}

// Reads {"title":["A",5]} as the field title with value "A" and stamp 5. One malformed pair fails
// the whole text, so a caller never gets part of a row.
CoreResult<LogFields> parse_log_fields(std::string_view text) {
  // A name met twice keeps the later value.
  Json root = TRY(read_json(text, JsonReadOptions{.allow_duplicate_keys = true}));
  if (!root.is_object()) return fail(invalid_type(root, "a map"));
  LogFields fields;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const Json& pair = it.value();
    if (!pair.is_array()) return fail(invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      return fail(CoreError::json("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2"));
    std::int64_t stamp = TRY(read_stamp(pair[1]));
    fields.insert_or_assign(it.key(), Stamped{canonical_json(pair[0]), stamp});
  }
  return fields;
}

CoreResult<DirtyNames> parse_dirty_names(std::string_view text) {
  Json root = TRY(read_json(text));
  if (!root.is_array()) return fail(invalid_type(root, "a sequence"));
  DirtyNames names;
  for (const Json& name : root) {
    if (!name.is_string()) return fail(invalid_type(name, "a string"));
    names.insert(name.get<std::string>());
  }
  return names;
}

// The inverse of parse_log_fields. Field names come out in byte order because the map holds them
// so, but values are written as they stand: whoever sets one directly must have made it canonical.
std::string log_fields_text(const LogFields& fields) {
  std::string text = "{";
  bool first = true;
  for (const auto& [name, field] : fields) {
    if (!first) text += ',';
    first = false;
    append_json_string(text, name);
    text += ":[";
    write_json(field.value, text);
    text += ',';
    text += std::to_string(field.stamp);
    text += ']';
  }
  text += '}';
  return text;
}

std::string dirty_names_text(const DirtyNames& dirty) {
  std::string text = "[";
  bool first = true;
  for (const std::string& name : dirty) {
    if (!first) text += ',';
    first = false;
    append_json_string(text, name);
  }
  text += ']';
  return text;
}

CoreResult<SyncLog> load_sync_log(Library& library) {
  db::Statement rows = TRY(library.conn.prepare("SELECT kind, key, fields, dirty FROM sync_items"));
  SyncLog log;
  while (TRY(rows.step())) {
    std::string kind = TRY(rows.get<std::string>(0));
    // Skipped before its texts are parsed, so a row of another kind cannot fail the load, and with
    // no entry in the log it is not rewritten by a save.
    if (kind != kKindBook && kind != kKindCollection && kind != kKindSeries) continue;
    LogFields fields = TRY(parse_log_fields(TRY(rows.get<std::string_view>(2))));
    DirtyNames dirty = TRY(parse_dirty_names(TRY(rows.get<std::string_view>(3))));
    // A dirty name without a field would be sent as nothing and never acknowledged, so
    // the entry would stay pending for ever: it goes, and the entry is written back.
    bool pruned = std::erase_if(dirty, [&](const std::string& name) { return !fields.contains(name); }) > 0;
    std::string key = TRY(rows.get<std::string>(1));
    // The pruned flag becomes the touch mark. With the only field title and dirty names title and
    // x, x is dropped and the entry starts touched; a row that needed no pruning starts untouched.
    log.entries.insert_or_assign(LogKey{std::move(kind), std::move(key)},
                                 LogEntry{std::move(fields), std::move(dirty), pruned});
  }
  log.folder = library.folder;
  return log;
}

namespace {

// Writes one entry back and clears its touched mark.
CoreResult<void> write_entry(Library& library, const LogKey& id, LogEntry& entry) {
  TRY(
      library.conn.execute_cached("INSERT INTO sync_items (kind, key, fields, dirty) VALUES (?1, ?2, ?3, ?4)\n"
                                  "             ON CONFLICT (kind, key) DO UPDATE SET fields = ?3, dirty = ?4",
                                  id.first, id.second, log_fields_text(entry.fields), dirty_names_text(entry.dirty)));
  // Reached only when the statement succeeded, so a failed write leaves the mark set. A later
  // rollback does not set it again.
  entry.touched = false;
  return {};
}

}  // namespace

CoreResult<void> save_sync_log(SyncLog& log, Library& library) {
  // Taking the list empties the log's record, though the marks stay set. If B fails among A, B and
  // C, A is already cleared, and B and C have their marks set to true again, which looks idle but
  // puts them back on the record for the next save.
  std::vector<LogNode*> touched = log.entries.take_touched();
  for (std::size_t i = 0; i < touched.size(); ++i) {
    auto written = write_entry(library, touched[i]->first, touched[i]->second);
    if (!written.ok()) {
      // The entries not written yet stay touched for a later save.
      for (std::size_t j = i; j < touched.size(); ++j)
        if (touched[j]->second.touched) touched[j]->second.touched = true;
      return written;
    }
  }
  return {};
}

CoreResult<void> save_sync_entries(SyncLog& log, Library& library, const std::vector<LogKey>& touched) {
  // Keys without an entry and untouched entries are passed over, and a key listed twice is written
  // once, because the first write clears the mark. After a failure the remaining entries are still
  // marked and recorded.
  for (const LogKey& id : touched)
    if (auto found = log.entries.find(id); found != log.entries.end() && found->second.touched)
      TRY(write_entry(library, found->first, found->second));
  return {};
}

// Clearing the mark also asks for a recheck, because assigning a whole entry may change its dirty
// names even when the new mark is false. The links to log and node are the target's own and are
// not copied.
TouchMark& TouchMark::operator=(bool touched) {
  touched_ = touched;
  if (changes_ != nullptr) {
    changes_->recheck.push_back(node_);
    if (touched) changes_->touched.push_back(node_);
  }
  return *this;
}

LogEntries::LogEntries() : changes_(std::make_unique<LogChanges>()) {}

// Copied marks carry no links, so each node is adopted into this log's own record; otherwise
// changes to the copy would go unrecorded.
LogEntries::LogEntries(const LogEntries& other) : map_(other.map_), changes_(std::make_unique<LogChanges>()) {
  for (LogNode& node : map_) adopt(node);
}

// Moving the map keeps its nodes, and the record lives on the heap, so the pointers held by the
// marks and the record stay valid without adopting again.
LogEntries::LogEntries(LogEntries&& other) noexcept
    : map_(std::move(other.map_)), changes_(std::exchange(other.changes_, nullptr)) {
  other.map_.clear();
}

LogEntries& LogEntries::operator=(const LogEntries& other) {
  if (this != &other) *this = LogEntries(other);
  return *this;
}

LogEntries& LogEntries::operator=(LogEntries&& other) noexcept {
  // Without this check, a self-move would end with the clear below emptying the log itself.
  if (this != &other) {
    map_ = std::move(other.map_);
    changes_ = std::exchange(other.changes_, nullptr);
    other.map_.clear();
  }
  return *this;
}

LogEntries::~LogEntries() = default;

// Ties a node to this log. It must run once for each new node, after the node is in the map,
// because the address recorded is the one it keeps there.
void LogEntries::adopt(LogNode& node) {
  // A moved-from map starts its record again when something is put in.
  if (!changes_) changes_ = std::make_unique<LogChanges>();
  TouchMark& mark = node.second.touched;
  mark.changes_ = changes_.get();
  mark.node_ = &node;
  changes_->recheck.push_back(&node);
  if (mark) changes_->touched.push_back(&node);
}

std::pair<LogEntries::iterator, bool> LogEntries::try_emplace(LogKey key) {
  auto placed = map_.try_emplace(std::move(key));
  if (placed.second) adopt(*placed.first);
  return placed;
}

std::pair<LogEntries::iterator, bool> LogEntries::insert_or_assign(LogKey key, LogEntry entry) {
  if (auto found = map_.find(key); found != map_.end()) {
    found->second = std::move(entry);  // the entry's mark tells of the change
    return {found, false};
  }
  auto placed = map_.emplace(std::move(key), std::move(entry));
  adopt(*placed.first);
  return placed;
}

std::vector<LogNode*> LogEntries::take_touched() {
  if (!changes_) return {};
  std::vector<LogNode*> touched = std::exchange(changes_->touched, {});
  // Sorting by key brings repeats of a node together, so unique can drop them by address.
  std::sort(touched.begin(), touched.end(), LogChanges::ByKey{});
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  return touched;
}

// Brings the dirty set up to date from the recorded nodes only. Changing dirty names without
// setting the mark afterwards leaves the set stale. As marks only queue a recheck, setting one
// during for_each_dirty does not alter the set being walked.
void LogEntries::recheck_dirty() {
  if (!changes_) return;
  for (LogNode* node : changes_->recheck) {
    if (node->second.dirty.empty()) {
      changes_->dirty.erase(node);
    } else {
      changes_->dirty.insert(node);
    }
  }
  changes_->recheck.clear();
}

void stamp_field(LogEntry& entry, std::string_view name, Json value, std::int64_t time) {
  auto existing = entry.fields.find(name);
  if (existing != entry.fields.end()) {
    std::int64_t old = existing->second.stamp;
    // With old stamp 1000, a time of 900 gives 1001 and a time of 1500 gives 1500, so a clock set
    // back cannot lower a stamp. At the largest value the stamp stays, as adding one would
    // overflow.
    std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
    existing->second = Stamped{canonical_json(value), std::max(time, next)};
  } else {
    entry.fields.emplace(std::string(name), Stamped{canonical_json(value), time});
  }
  entry.dirty.emplace(name);
  entry.touched = true;
}

const Stamped* find_field(const LogFields& fields, std::string_view name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::Float:
        return a.get<double>() == b.get<double>();
      case NumberKind::Negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberKind::Unsigned:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes and unique names, finding each member of a in b is enough; no second pass
      // from b is needed.
      if (a.size() != b.size()) return false;
      // Members compare by name, whatever order each object holds them in.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// An "into" that is null, as break_merge_circles leaves it, does not count as merged, and only the
// JSON value true counts as deleted, not 1 or "true".
bool is_live_book(const LogFields& fields) {
  if (const Stamped* into = find_field(fields, "into"); into && into->value.is_string()) return false;
  if (const Stamped* deleted = find_field(fields, "deleted"); deleted && json_equal(deleted->value, Json(true)))
    return false;
  return true;
}

// The reference stays valid while the log grows, since map nodes do not move.
LogEntry& log_entry(SyncLog& log, std::string_view kind, std::string_view key) {
  return log.entries.try_emplace(LogKey{std::string(kind), std::string(key)}).first->second;
}

const LogEntry* find_entry(const SyncLog& log, std::string_view kind, std::string_view key) {
  auto it = log.entries.find(LogKey{std::string(kind), std::string(key)});
  return it == log.entries.end() ? nullptr : &it->second;
}

namespace {

// The pointer leads into the log's own value and must not be used after that field changes.
const std::string* into_link(const SyncLog& log, std::string_view kind, std::string_view key) {
  const LogEntry* entry = find_entry(log, kind, key);
  if (!entry) return nullptr;
  const Stamped* into = find_field(entry->fields, "into");
  if (!into || !into->value.is_string()) return nullptr;
  return &into->value.get_ref<const std::string&>();
}

}  // namespace

// For a to b to c the answer is c, even if c has no entry. For a to b to c and back to b, the
// answer is a, though a itself is outside the circle.
std::string merge_target(const SyncLog& log, std::string_view kind, std::string_view key) {
  std::set<std::string, std::less<>> seen{std::string(key)};
  std::string current(key);
  while (const std::string* into = into_link(log, kind, current)) {
    // Links that lead round in a circle have no end to follow.
    if (!seen.insert(*into).second) return std::string(key);
    current = *into;
  }
  return current;
}

namespace {

// Walks the "into" links from each start in turn (books and collections only) and sets
// aside the closing link of every circle a walk runs into.
std::vector<LogKey> break_circles_from(SyncLog& log, const std::vector<LogKey>& starts) {
  std::vector<LogKey> broken;
  // Each key is walked once: a walk stops at a key an earlier walk already proved to end.
  std::set<LogKey> ends;
  for (const auto& [kind, key] : starts) {
    if (kind != kKindBook && kind != kKindCollection) continue;
    if (!into_link(log, kind, key)) continue;  // most entries: no link to walk
    std::vector<std::string> path;
    std::map<std::string, std::size_t, std::less<>> at;  // key -> its place in path
    std::string current = key;
    // Meeting a key from an earlier walk ends this one without a circle; only a key already in
    // this walk's own path shows one.
    while (!ends.contains(LogKey{kind, current})) {
      if (auto seen = at.find(current); seen != at.end()) {
        // The walk came back to a key: the keys from there on form the circle. The
        // link that leads back to its smallest key is set aside.
        std::size_t first = seen->second;
        std::size_t smallest = first;
        for (std::size_t i = first; i < path.size(); ++i)
          if (path[i] < path[smallest]) smallest = i;
        // The link into the smallest key belongs to the key before it in the path, or to the last
        // one if the smallest comes first. For the path d, c, a, b leading back to c, the smallest
        // is a, so c loses its link, leaving a to b to c. The choice depends only on the circle's
        // keys, not on where the walk began.
        const std::string& closer = path[smallest == first ? path.size() - 1 : smallest - 1];
        LogEntry& closing = log_entry(log, kind, closer);
        // The find cannot miss, as the walk has just followed this entry's "into" field.
        closing.fields.find("into")->second.value = Json(nullptr);
        closing.touched = true;
        broken.emplace_back(kind, closer);
        break;
      }
      at.emplace(current, path.size());
      path.push_back(current);
      const std::string* into = into_link(log, kind, current);
      if (!into) break;
      current = *into;
    }
    // This holds for a broken circle too: with one link gone, every key on the path now leads to
    // an end.
    for (const std::string& step : path) ends.insert(LogKey{kind, step});
  }
  return broken;
}

}  // namespace

std::vector<LogKey> break_merge_circles(SyncLog& log) {
  std::vector<LogKey> starts;
  for (const auto& [id, entry] : log.entries) {
    if (id.first != kKindBook && id.first != kKindCollection) continue;
    const Stamped* into = find_field(entry.fields, "into");
    if (into && into->value.is_string()) starts.push_back(id);
  }
  return break_circles_from(log, starts);
}

std::vector<LogKey> break_merge_circles(SyncLog& log, std::vector<LogKey> changed) {
  // In log order, as the walk over every entry meets them.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return break_circles_from(log, changed);
}

}  // namespace kesta::sync
