/*
 * Turns a parsed JSON tree into typed values, with errors that say what was found, what was
 * expected and where. A JsonValue joins a node of the tree with the matching node of an optional
 * tree of places, and stepping to an element or member moves down both together. The decode
 * functions check a value's kind and range before handing it out; RecordReader matches an object's
 * keys, or an array's positions, to its registered fields and lets each field's reader decode the
 * part. The first failure ends the reading, so the readers of earlier fields have already run.
 */
#include "core/json/json_decode.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/text/debug_quote.h"

namespace kesta {

namespace {
// A value from a tree built in memory has no place, and its message then goes out without a
// suffix.
CoreError placed(std::string message, JsonPos pos) {
  if (pos.known()) message += position_suffix(pos);
  return CoreError::json(std::move(message));
}

// An ordered_json object is a vector of pairs underneath, which lets members be reached by index
// and keeps repeated keys apart.
const Json::object_t::Container& members_of(const Json& json) { return json.get_ref<const Json::object_t&>(); }
}  // namespace

JsonValue JsonValue::element(std::size_t index) const {
  const JsonPosNode* child = pos_ ? &pos_->children.at(index) : nullptr;
  return {json_->get_ref<const Json::array_t&>().at(index), child, wording_};
}

const std::string& JsonValue::member_key(std::size_t index) const { return members_of(*json_).at(index).first; }

JsonValue JsonValue::member_value(std::size_t index) const {
  const JsonPosNode* child = pos_ ? &pos_->children.at(index) : nullptr;
  return {members_of(*json_).at(index).second, child, wording_};
}

std::string JsonValue::describe() const {
  switch (json_->type()) {
    case Json::value_t::null:
      return wording_ == NullWording::Null ? "null" : "unit value";
    case Json::value_t::boolean:
      return json_->get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(json_->get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(json_->get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      const double value = json_->get<double>();
      std::string text = "floating point `";
      // append_json_double writes null for these, so they are spelled out here; 1.0 comes out as
      // floating point `1.0`.
      if (std::isnan(value))
        text += "NaN";
      else if (std::isinf(value))
        text += value < 0 ? "-inf" : "inf";
      else
        append_json_double(text, value);
      return text + "`";
    }
    case Json::value_t::string:
      return "string " + debug_quoted(input_excerpt(json_->get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

// The reader tells a container by its opening bracket before taking it, and a scalar
// once it has taken it whole.
JsonPos JsonValue::value_place() const {
  if (!pos_) return {};
  return json_->is_structured() ? pos_->before : pos_->after;
}

CoreError JsonValue::invalid_type(std::string_view expected) const {
  return placed("invalid type: " + describe() + ", expected " + std::string(expected), value_place());
}

CoreError JsonValue::invalid_value(std::string_view expected) const {
  return placed("invalid value: " + describe() + ", expected " + std::string(expected), value_place());
}

CoreError JsonValue::error(std::string message) const { return placed(std::move(message), value_place()); }

// Points past the whole value: that a field is missing is known once the closing bracket has been
// reached.
CoreError JsonValue::error_at_end(std::string message) const {
  return placed(std::move(message), pos_ ? pos_->after : JsonPos{});
}

CoreError JsonValue::error_at_key(std::size_t member, std::string message) const {
  return placed(std::move(message), pos_ ? pos_->key_ends.at(member) : JsonPos{});
}

CoreError JsonValue::error_at_element(std::size_t index, std::string message) const {
  if (!pos_) return placed(std::move(message), {});
  // The stored place lies before the element, and the message names the column after it: 1:4
  // becomes 1:5.
  const JsonPos before = pos_->children.at(index).before;
  return placed(std::move(message), {before.line, before.column + 1});
}

// Two names give `a` or `b`, three give one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> names) {
  const auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += quoted(names[i]);
  }
  return text;
}

std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_message(std::string_view key) { return "duplicate field `" + input_excerpt(key) + "`"; }

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  if (names.empty()) return "unknown variant `" + input_excerpt(found) + "`, there are no variants";
  return "unknown variant `" + input_excerpt(found) + "`, expected " + one_of(names);
}

CoreResult<void> decode(JsonValue v, std::string& out) {
  if (!v->is_string()) return fail(v.invalid_type("a string"));
  out = v->get_ref<const std::string&>();
  return {};
}

CoreResult<void> decode(JsonValue v, bool& out) {
  if (!v->is_boolean()) return fail(v.invalid_type("a boolean"));
  out = v->get<bool>();
  return {};
}

CoreResult<void> decode(JsonValue v, double& out) {
  if (!v->is_number()) return fail(v.invalid_type("f64"));
  out = v->get<double>();
  return {};
}

CoreResult<void> decode(JsonValue v, Json& out) {
  out = v.json();
  return {};
}

// The unsigned form is tested first because is_number_integer is true for it as well. A float is
// refused as a type even when whole, such as 3.0, while an integer out of range is an invalid
// value.
CoreResult<std::int64_t> decode_signed(JsonValue v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (v->is_number_unsigned()) {
    const std::uint64_t value = v->get<std::uint64_t>();
    // A negative max cast to unsigned would become huge and let nearly everything through, so it
    // is tested before the cast.
    if (max < 0 || value > static_cast<std::uint64_t>(max)) return fail(v.invalid_value(name));
    return static_cast<std::int64_t>(value);
  }
  if (v->is_number_integer()) {
    const std::int64_t value = v->get<std::int64_t>();
    if (value < min || value > max) return fail(v.invalid_value(name));
    return value;
  }
  return fail(v.invalid_type(name));
}

CoreResult<std::uint64_t> decode_unsigned(JsonValue v, std::uint64_t max, std::string_view name) {
  if (v->is_number_unsigned()) {
    const std::uint64_t value = v->get<std::uint64_t>();
    if (value > max) return fail(v.invalid_value(name));
    return value;
  }
  if (v->is_number_integer()) {
    // A tree built in memory holds non-negative integers of signed types this way.
    const std::int64_t value = v->get<std::int64_t>();
    // The sign comes first: -1 cast to unsigned is 2^64 - 1, which a max of that size would
    // accept.
    if (value < 0 || static_cast<std::uint64_t>(value) > max) return fail(v.invalid_value(name));
    return static_cast<std::uint64_t>(value);
  }
  return fail(v.invalid_type(name));
}

// Takes "name" or {"name": null} and returns the name's index in names, so the order of names
// gives the result its meaning.
CoreResult<std::size_t> decode_unit_variant(JsonValue v, std::span<const std::string_view> names) {
  const auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::nullopt;
  };
  if (v->is_string()) {
    const std::string& name = v->get_ref<const std::string&>();
    if (auto index = index_of(name)) return *index;
    return fail(v.error(unknown_variant_message(name, names)));
  }
  if (v->is_object()) {
    // This must precede member_key(0), which throws on an empty map.
    if (v.size() != 1) return fail(v.invalid_value("map with a single key"));
    const std::string& name = v.member_key(0);
    const auto index = index_of(name);
    if (!index) return fail(v.error_at_key(0, unknown_variant_message(name, names)));
    const JsonValue content = v.member_value(0);
    if (!content->is_null()) return fail(content.invalid_type("unit"));
    return *index;
  }
  return fail(v.invalid_type("string or map"));
}

// The order of calls counts: it sets each field's position in an array and which missing field is
// reported first. Returning the reader lets calls be chained.
RecordReader& RecordReader::field(std::string key, Presence presence, FieldReader read) {
  fields_.push_back({std::move(key), presence, std::move(read)});
  return *this;
}

CoreResult<void> RecordReader::read(JsonValue v) const {
  if (v->is_object()) return read_object(v);
  if (v->is_array()) return read_array(v);
  return fail(v.invalid_type("struct " + name_));
}

CoreResult<void> RecordReader::read_object(JsonValue v) const {
  // A text's members are met in its order; a tree without places is a key-sorted map.
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!v.has_places())
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return v.member_key(a) < v.member_key(b); });

  // seen runs parallel to fields_. Keys without a field are skipped before the test for repeats,
  // so an unknown key may come twice; a known one is refused at its second key, before that value
  // is read.
  std::vector<bool> seen(fields_.size(), false);
  for (std::size_t member : order) {
    const std::string& key = v.member_key(member);
    const auto field = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.key == key; });
    if (field == fields_.end()) continue;
    const std::size_t index = static_cast<std::size_t>(field - fields_.begin());
    if (seen[index]) return fail(v.error_at_key(member, duplicate_field_message(key)));
    seen[index] = true;
    auto result = field->read(v.member_value(member));
    if (!result.ok()) return result;
  }
  // Missing fields are looked for after all members, so a bad value is reported before a missing
  // field. The reader of an absent field is not called.
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (!seen[i] && fields_[i].presence == Presence::Required)
      return fail(v.error_at_end(missing_field_message(fields_[i].key)));
  return {};
}

CoreResult<void> RecordReader::read_array(JsonValue v) const {
  const std::size_t count = fields_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // A short array is an error at the first required field it lacks: two elements for three
    // required fields give invalid length 2, expected 3 elements. A field with a default is passed
    // over, and later ones are still checked.
    if (i >= v.size()) {
      if (fields_[i].presence == Presence::WithDefault) continue;
      return fail(v.error_at_end("invalid length " + std::to_string(i) + ", expected struct " + name_ + " with " +
                                 std::to_string(count) + (count == 1 ? " element" : " elements")));
    }
    auto result = fields_[i].read(v.element(i));
    if (!result.ok()) return result;
  }
  // Surplus elements are looked at last, so an error in an earlier element wins. With two fields
  // and four elements a text is refused at the third element, a tree with invalid length 4.
  if (v.size() > count) {
    // A text's reader stops at the first element too many; a tree is measured whole.
    if (v.has_places()) return fail(v.error_at_element(count, "trailing characters"));
    return fail(v.error("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"));
  }
  return {};
}

}  // namespace kesta
