// Decoding typed records from JSON with the messages users and the page meet:
//   missing field `x`            duplicate field `x`
//   invalid type: <found>, expected <what>
//   invalid value: <found>, expected <what>
//   invalid length <n>, expected <what>
//   unknown variant `x`, expected one of `a`, `b`, `c`
// each followed by " at line L column C" when the value came from a text read with
// read_json_doc. A value built in memory, or read with read_json, has no places; its
// records are then read in ascending byte order of their keys, as a key-sorted map is.
//
// Usage:
//   CoreResult<void> decode(JsonValue v, Position& p) {
//     return RecordReader("ReadingPosition")
//         .required("chapter", p.chapter).required("offset", p.offset)
//         .required("progress", p.progress).read(v);
//   }
//   auto position = decode_json_text<Position>(text);
// Pure functions over read-only values; any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/json.h"
#include "core/json/json_doc.h"

namespace kesta {

// How a null that was not expected is named: "null" (the reader of texts) or
// "unit value" (the reader some plug-in replies are quoted with).
enum class NullWording { Null, UnitValue };

// One value being decoded, with the places of its text when it has them. A view: the
// tree (and document) it points into must outlive it.
class JsonValue {
 public:
  JsonValue(const Json& json) : json_(&json) {}                              // NOLINT: a tree without places
  JsonValue(const JsonDoc& doc) : json_(&doc.root), pos_(&doc.positions) {}  // NOLINT
  JsonValue(const Json& json, const JsonPosNode* pos, NullWording wording)
      : json_(&json), pos_(pos), wording_(wording) {}

  const Json& json() const { return *json_; }
  const Json* operator->() const { return json_; }
  bool has_places() const { return pos_ != nullptr; }
  JsonValue with_null_wording(NullWording wording) const { return {*json_, pos_, wording}; }

  // Arrays: the element at `index`. Objects: the member at `index`, in stored order.
  std::size_t size() const { return json_->size(); }
  JsonValue element(std::size_t index) const;
  const std::string& member_key(std::size_t index) const;
  JsonValue member_value(std::size_t index) const;

  // "integer `5`", "floating point `600.0`", "boolean `true`", "string \"x\"",
  // "null" (or "unit value"), "sequence", "map".
  std::string describe() const;

  // Errors about this value, placed where the reader found them.
  CoreError invalid_type(std::string_view expected) const;
  CoreError invalid_value(std::string_view expected) const;
  CoreError error(std::string message) const;         // where the value was met
  CoreError error_at_end(std::string message) const;  // past the value (a container's closing bracket)
  CoreError error_at_key(std::size_t member, std::string message) const;
  CoreError error_at_element(std::size_t index, std::string message) const;  // at an element's first character

 private:
  JsonPos value_place() const;

  const Json* json_;
  const JsonPosNode* pos_ = nullptr;
  NullWording wording_ = NullWording::Null;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);
std::string missing_field_message(std::string_view key);    // missing field `key`
std::string duplicate_field_message(std::string_view key);  // duplicate field `key`
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);

// ---- primitives --------------------------------------------------------------
CoreResult<void> decode(JsonValue v, std::string& out);  // expected "a string"
CoreResult<void> decode(JsonValue v, bool& out);         // expected "a boolean"
CoreResult<void> decode(JsonValue v, double& out);       // any number; expected "f64"
CoreResult<void> decode(JsonValue v, Json& out);         // any value, copied

// Integers: a JSON integer in range; "u32", "i64", ... name the expectation. A number
// with a fraction or exponent is the wrong type; an integer out of range an invalid value.
CoreResult<std::int64_t> decode_signed(JsonValue v, std::int64_t min, std::int64_t max, std::string_view name);
CoreResult<std::uint64_t> decode_unsigned(JsonValue v, std::uint64_t max, std::string_view name);

template <class Int>
requires(std::integral<Int> && !std::same_as<Int, bool> &&
         !std::same_as<Int, char>) CoreResult<void> decode(JsonValue v, Int& out) {
  constexpr int bits = std::numeric_limits<Int>::digits + (std::is_signed_v<Int> ? 1 : 0);
  static const std::string name = (std::is_signed_v<Int> ? "i" : "u") + std::to_string(bits);
  if constexpr (std::is_signed_v<Int>) {
    auto value = decode_signed(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), name);
    if (!value.ok()) return fail(std::move(value).error());
    out = static_cast<Int>(*value);
  } else {
    auto value = decode_unsigned(v, std::numeric_limits<Int>::max(), name);
    if (!value.ok()) return fail(std::move(value).error());
    out = static_cast<Int>(*value);
  }
  return {};
}

// null gives nothing; anything else is decoded as T.
template <class T>
CoreResult<void> decode(JsonValue v, std::optional<T>& out) {
  if (v->is_null()) {
    out.reset();
    return {};
  }
  T value{};
  auto result = decode(v, value);
  if (!result.ok()) return result;
  out = std::move(value);
  return {};
}

// An array of T; expected "a sequence".
template <class T>
CoreResult<void> decode(JsonValue v, std::vector<T>& out) {
  if (!v->is_array()) return fail(v.invalid_type("a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    auto result = decode(v.element(i), item);
    if (!result.ok()) return result;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// ---- value sets ----------------------------------------------------------------
// A member of a value set: a string holding its name, or an object with exactly one
// key, the name, whose value is null. Answers the name's index in `names`.
CoreResult<std::size_t> decode_unit_variant(JsonValue v, std::span<const std::string_view> names);

// ---- records -------------------------------------------------------------------
// A record: an object read key by key (unknown keys skipped, a known key twice
// refused, required keys missing reported after the last key in declared order), or an
// array of its fields in declared order. Anything else is the wrong type, expected
// "struct Name".
class RecordReader {
 public:
  using FieldReader = std::function<CoreResult<void>(JsonValue)>;
  enum class Presence {
    Required,     // missing: "missing field"
    Optional,     // missing from an object: left as it is; the array form still needs it
    WithDefault,  // missing from either form: left as it is
  };

  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  template <class T>
  RecordReader& required(std::string key, T& out) {
    return field(std::move(key), Presence::Required, [&out](JsonValue v) { return decode(v, out); });
  }
  template <class T>
  RecordReader& optional(std::string key, T& out) {
    return field(std::move(key), Presence::Optional, [&out](JsonValue v) { return decode(v, out); });
  }
  template <class T>
  RecordReader& with_default(std::string key, T& out) {
    return field(std::move(key), Presence::WithDefault, [&out](JsonValue v) { return decode(v, out); });
  }
  RecordReader& field(std::string key, Presence presence, FieldReader read);

  CoreResult<void> read(JsonValue v) const;

 private:
  struct Field {
    std::string key;
    Presence presence;
    FieldReader read;
  };
  CoreResult<void> read_object(JsonValue v) const;
  CoreResult<void> read_array(JsonValue v) const;

  std::string name_;
  std::vector<Field> fields_;
};

// Reads `text` with read_json_doc and decodes one T from it.
template <class T>
CoreResult<T> decode_json_text(std::string_view text, JsonReadOptions options = {}) {
  auto doc = read_json_doc(text, options);
  if (!doc.ok()) return fail(std::move(doc).error());
  T out{};
  auto result = decode(JsonValue(*doc), out);
  if (!result.ok()) return fail(std::move(result).error());
  return out;
}

// Decodes one T from a value without places.
template <class T>
CoreResult<T> decode_json_value(const Json& value, NullWording wording = NullWording::Null) {
  T out{};
  auto result = decode(JsonValue(value, nullptr, wording), out);
  if (!result.ok()) return fail(std::move(result).error());
  return out;
}

}  // namespace kesta
