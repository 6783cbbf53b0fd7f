// The compact writer behind write_json and the append_json_* pieces.
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/json.h"
#include "core/json/json_plain_run.h"
#include "core/json/json_pretty.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Appends a run that needs no escape: whole when it is UTF-8, as it nearly always is;
// otherwise sequence by sequence, each byte that starts no well-formed sequence as
// U+FFFD.
void append_unescaped(std::string& out, std::string_view run, bool ascii) {
  if (ascii || is_valid_utf8(run)) {
    out += run;
    return;
  }
  for (std::size_t at = 0; at < run.size();) {
    const std::size_t length = utf8_sequence_length(run, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(run.data() + at, length);
      at += length;
    }
  }
}

template <class Int>
void append_integer(std::string& out, Int value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:  // never built by this program; null keeps the text valid
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      append_json_double(out, value.get<double>());
      return;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        write_value(member, out);
      }
      out += '}';
      return;
    }
  }
}
void write_pretty(const Json& value, std::size_t depth, std::string& out) {
  const bool array = value.is_array();
  if ((!array && !value.is_object()) || value.empty()) {
    write_value(value, out);
    return;
  }
  out += array ? '[' : '{';
  bool first = true;
  const auto next_line = [&](std::size_t level) {
    out += '\n';
    out.append(2 * level, ' ');
  };
  if (array) {
    for (const Json& element : value) {
      if (!first) out += ',';
      first = false;
      next_line(depth + 1);
      write_pretty(element, depth + 1, out);
    }
  } else {
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      if (!first) out += ',';
      first = false;
      next_line(depth + 1);
      append_json_string(out, key);
      out += ": ";
      write_pretty(member, depth + 1, out);
    }
  }
  next_line(depth);
  out += array ? ']' : '}';
}

}  // namespace

std::string write_json_pretty(const Json& value) {
  std::string out;
  write_pretty(value, 0, out);
  return out;
}

void append_json_pretty(std::string& out, const Json& value, std::size_t depth) { write_pretty(value, depth, out); }

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // Copy the longest run that needs no escape in one go.
    const JsonPlainRun run = json_plain_run(text, at);
    append_unescaped(out, text.substr(at, run.end - at), run.ascii);
    at = run.end;
    if (at >= text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++at;
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Whole numbers and eighths of modest size (series positions such as 3 or 2.5,
  // progress such as 0.25) are written from their exact decimal form, which is their
  // shortest too: below 2^20 neighbouring doubles lie far closer than the last digit's
  // unit, so no shorter text reads back the same.
  if (const double eighths = value * 8; std::abs(value) < 0x1p20 && eighths == std::trunc(eighths)) {
    constexpr std::string_view kEighths[] = {"0", "125", "25", "375", "5", "625", "75", "875"};
    const auto magnitude = static_cast<std::uint64_t>(std::abs(eighths));
    if (std::signbit(value)) out += '-';
    append_integer(out, magnitude / 8);
    out += '.';
    out += kEighths[magnitude % 8];
    return;
  }
  // The shortest digits that read back to the same double, as d.ddde±x.
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent10 = 0;  // value = d.ddd * 10^exponent10
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent10);

  const int length = static_cast<int>(digits.size());
  const int k = exponent10 - (length - 1);  // value = digits * 10^k
  const int point = length + k;             // digits before the decimal point
  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    append_integer(out, point - 1);
  }
}

std::string write_json(const Json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

void write_json(const Json& value, std::string& out) { write_value(value, out); }

}  // namespace kesta
