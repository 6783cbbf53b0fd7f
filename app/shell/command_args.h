// The arguments of one command: its JSON object, read key by key. A parameter is read
// under its name in lower camel case (`id`, `bookId`); a missing required key or a value
// of the wrong shape gives the window host's argument error, naming the command and the
// key:
//   invalid args `bookId` for command `set_cover`: command set_cover missing required key bookId
//   invalid args `id` for command `get_book`: invalid type: string "7", expected i64
// Values are decoded with the JSON kit's decode() overloads, so any type with one (the
// records of the commands too) can be read. Read-only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/json.h"
#include "core/json/json_decode.h"

namespace kesta::app {

class CommandArgs {
 public:
  CommandArgs(std::string command, Json object) : command_(std::move(command)), object_(std::move(object)) {}

  const std::string& command() const { return command_; }
  const Json& json() const { return object_; }

  // The value under `key`; absent is the missing-key error.
  template <class T>
  Result<T, std::string> required(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return fail(missing_key(key));
    T out{};
    auto decoded = decode(JsonValue(*value), out);
    if (!decoded.ok()) return fail(wrong_shape(key, decoded.error().text));
    return out;
  }

  // The value under `key`, or nothing when it is absent or null.
  template <class T>
  Result<std::optional<T>, std::string> optional(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    T out{};
    auto decoded = decode(JsonValue(*value), out);
    if (!decoded.ok()) return fail(wrong_shape(key, decoded.error().text));
    return std::optional<T>(std::move(out));
  }

  std::string missing_key(std::string_view key) const;
  std::string wrong_shape(std::string_view key, std::string_view reader_message) const;

 private:
  const Json* find(std::string_view key) const;

  std::string command_;
  Json object_;
};

}  // namespace kesta::app
