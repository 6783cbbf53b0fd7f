#include "core/base/core_error.h"

#include <locale.h>
#include <string.h>

#include <cstring>

#include "core/text/debug_quote.h"

namespace kesta {

namespace {
std::string_view prefix(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Io:
      return "io error: ";
    case CoreError::Kind::Db:
      return "database error: ";
    case CoreError::Kind::Zip:
      return "archive error: ";
    case CoreError::Kind::Xml:
      return "xml error: ";
    case CoreError::Kind::Json:
      return "json error: ";
    case CoreError::Kind::Unsupported:
      return "unsupported format: ";
    case CoreError::Kind::NotFound:
      return "not found: ";
    case CoreError::Kind::Invalid:
      return "";
  }
  return "";
}

std::string_view name(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Io:
      return "Io";
    case CoreError::Kind::Db:
      return "Db";
    case CoreError::Kind::Zip:
      return "Zip";
    case CoreError::Kind::Xml:
      return "Xml";
    case CoreError::Kind::Json:
      return "Json";
    case CoreError::Kind::Unsupported:
      return "Unsupported";
    case CoreError::Kind::NotFound:
      return "NotFound";
    case CoreError::Kind::Invalid:
      return "Invalid";
  }
  return "";
}
}  // namespace

std::string CoreError::display() const {
  std::string out(prefix(kind));
  out += text;
  return out;
}

std::string CoreError::debug() const {
  std::string out(name(kind));
  out += '(';
  out += debug_quoted(text);
  out += ')';
  return out;
}

bool CoreError::has_cause() const {
  return kind == Kind::Io || kind == Kind::Db || kind == Kind::Zip || kind == Kind::Json;
}

std::string os_error_text(int error_number) {
  // The page matches these texts word for word, in English, whatever language the
  // desktop speaks; the window's start-up switches the process to the user's locale, so
  // the text comes from a C locale of its own, made once and kept for the whole run.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const char* message = c_locale != locale_t{} ? strerror_l(error_number, c_locale) : nullptr;
  std::string text = message != nullptr ? message : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

CoreError io_error_from_errno(int error_number) { return CoreError::io(os_error_text(error_number)); }

CoreError io_error(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category())
    return io_error_from_errno(code.value());
  return CoreError::io(code.message());
}

}  // namespace kesta
