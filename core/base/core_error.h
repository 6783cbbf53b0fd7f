// CoreError: the one error of the core library. Its display text is the sentence the
// page receives when a command fails, so the prefixes and texts here are an interface
// the page translates by exact wording. A plain value; any thread.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.h"

namespace kesta {

struct CoreError {
  enum class Kind { Io, Db, Zip, Xml, Json, Unsupported, NotFound, Invalid };

  Kind kind = Kind::Invalid;
  // The display text of what the variant carries (without the variant's prefix).
  std::string text;

  static CoreError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static CoreError db(std::string message) { return {Kind::Db, std::move(message)}; }
  static CoreError zip(std::string message) { return {Kind::Zip, std::move(message)}; }
  static CoreError xml(std::string message) { return {Kind::Xml, std::move(message)}; }
  static CoreError json(std::string message) { return {Kind::Json, std::move(message)}; }
  static CoreError unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }
  static CoreError not_found(std::string what) { return {Kind::NotFound, std::move(what)}; }
  static CoreError invalid(std::string sentence) { return {Kind::Invalid, std::move(sentence)}; }

  // "io error: …", "database error: …", …, or the sentence alone for Invalid.
  std::string display() const;
  // The variant's name and its content in debug form: Invalid("Title cannot be empty").
  std::string debug() const;
  // Io, Db, Zip and Json name an inner error as their cause; the others do not.
  bool has_cause() const;

  bool operator==(const CoreError&) const = default;
};

// The operating system's message for an error number followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// CoreError::Io from an error number (errno by default) or a std::error_code.
CoreError io_error_from_errno(int error_number = errno);
CoreError io_error(const std::error_code& code);

template <class T>
using CoreResult = Result<T, CoreError>;

}  // namespace kesta
