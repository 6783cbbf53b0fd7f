/*
 * Merges a received copy of a log entry into the local one, and joins two entries that stand for
 * one thing. merge_fields passes each received value through normalize_value, lets the stamps
 * decide, and breaks a tie with value_text and text_greater. merge_books feeds the losing entry's
 * fields through that same merge into the survivor.
 */
#include "core/sync/field_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesta::sync {

namespace {

// Above this magnitude a double no longer tells every integer apart reliably on every
// device, so such numbers are kept as rounded doubles.
constexpr double kLargestInteger = 9'000'000'000'000'000.0;
constexpr double kDecimals = 1'000'000.0;

double as_double(const Json& number) {
  if (number.is_number_unsigned()) return static_cast<double>(number.get<std::uint64_t>());
  if (number.is_number_integer()) return static_cast<double>(number.get<std::int64_t>());
  return number.get<double>();
}

Json normalize_number(const Json& number) {
  double value = as_double(number);
  // NaN and infinity fail this test and fall through to the rounding; the bound also keeps both
  // casts in range. A fraction that merely rounds to a whole number stays a double: 2.9999999
  // becomes 3.0, while 3.0 becomes the integer 3.
  if (std::fabs(value) < kLargestInteger && std::trunc(value) == value) {
    if (value >= 0) return Json(static_cast<std::uint64_t>(value));  // -0.0 lands here as 0
    return Json(static_cast<std::int64_t>(value));
  }
  // std::round rounds halves away from zero.
  double rounded = std::round(value * kDecimals) / kDecimals;
  // A finite input can overflow in the multiplication: 1e303 times 1e6 is infinite, so it ends as
  // null.
  if (!std::isfinite(rounded)) return Json(nullptr);
  return Json(rounded);
}

}  // namespace

Json normalize_value(const Json& value) {
  if (value.is_number()) return normalize_number(value);
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& element : value) copy.push_back(normalize_value(element));
    return copy;
  }
  if (value.is_object()) {
    Json copy = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) copy[it.key()] = normalize_value(it.value());
    return canonical_json(copy);
  }
  return value;
}

std::string value_text(const Json& value) { return write_json(canonical_json(value)); }

bool text_greater(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given.
  int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order > 0;
  return a.size() > b.size();
}

bool merge_fields(LogEntry& entry, const LogFields& received, bool mark_dirty) {
  bool changed = false;
  for (const auto& [name, remote] : received) {
    Json value = normalize_value(remote.value);
    auto local = entry.fields.find(name);
    if (local != entry.fields.end()) {
      const Stamped& kept = local->second;
      if (remote.stamp < kept.stamp) continue;
      // The local value is compared in its stored form, not normalized again.
      if (remote.stamp == kept.stamp && !text_greater(value_text(value), value_text(kept.value))) continue;
      // kept refers to the field overwritten next, so the comparison must come first. A newer
      // stamp on an equal value is stored without counting as a change.
      if (!json_equal(kept.value, value)) changed = true;
      local->second = Stamped{std::move(value), remote.stamp};
    } else {
      changed = true;
      entry.fields.emplace(name, Stamped{std::move(value), remote.stamp});
    }
    // Only taken fields get here; a local value that won keeps its dirty state.
    if (mark_dirty)
      entry.dirty.insert(name);
    else
      entry.dirty.erase(name);
    entry.touched = true;
  }
  return changed;
}

std::pair<std::string, std::string> merge_books(SyncLog& log, std::string_view kind, std::string_view a,
                                                std::string_view b, std::int64_t now) {
  // std::string_view compares like memcmp, the shorter first on a common prefix.
  std::string survivor(a < b ? a : b);
  std::string loser(a < b ? b : a);
  // Copied before "into" is stamped below, so that link does not reach the survivor.
  LogFields copy = log_entry(log, kind, loser).fields;
  merge_fields(log_entry(log, kind, survivor), copy, true);
  stamp_field(log_entry(log, kind, loser), "into", Json(survivor), now);
  return {std::move(survivor), std::move(loser)};
}

}  // namespace kesta::sync
