#include "plugin/plugin_manifest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <utility>

#include "core/text/utf8.h"

namespace kesta::plugin {

namespace {

// A manifest is a few hundred bytes, but its lines, keys and values can be of any length
// up to the file's cap: a sentence quotes at most this many bytes of any of them.
constexpr std::size_t kQuotedText = 80;

// A fault and where in the text it lies (1-based; end is one past the last column).
struct Fault {
  std::string reason;
  bool placed = false;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t end_line = 0;
  std::size_t end_column = 0;
};

std::string_view line_of(std::string_view text, std::size_t wanted) {
  std::size_t line = 1;
  std::size_t start = 0;
  while (line < wanted) {
    std::size_t next = text.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
    ++line;
  }
  std::size_t end = text.find('\n', start);
  std::string_view found = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
  return found;
}

// The reader's message: the heading with the place, the offending line behind its
// number and a gutter, a caret line under the faulty span, then the reason.
std::string format_fault(std::string_view text, const Fault& fault) {
  if (!fault.placed) return fault.reason + "\n";
  std::string number = std::to_string(fault.line);
  std::string gutter(number.size(), ' ');
  std::string_view line = line_of(text, fault.line);
  std::size_t width = 1;
  if (fault.end_line == fault.line && fault.end_column > fault.column) width = fault.end_column - fault.column;
  std::size_t caret = fault.column > 0 ? fault.column - 1 : 0;
  // A long line is shown as the stretch of it around the fault, "…" marking the cuts.
  std::string shown(line);
  if (line.size() > kQuotedText) {
    std::size_t start = std::min(caret > kQuotedText / 2 ? caret - kQuotedText / 2 : 0, line.size());
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    shown = (start > 0 ? "\u2026" : "") + quotable_utf8(line.substr(start), kQuotedText);
    caret = caret - start + (start > 0 ? 1 : 0);
    width = std::max<std::size_t>(1, std::min(width, kQuotedText + 1 - std::min(caret, kQuotedText)));
  }
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(fault.column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + shown + "\n";
  out += gutter + " | " + std::string(caret, ' ') + std::string(width, '^') + "\n";
  out += fault.reason + "\n";
  return out;
}

Fault at(const toml::node& node, std::string reason) {
  const toml::source_region& where = node.source();
  return Fault{std::move(reason),  where.begin.line > 0, where.begin.line,
               where.begin.column, where.end.line,       where.end.column};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : quotable_utf8(text, kQuotedText)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string float_text(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// How the reader names a value it did not expect.
std::string describe(const toml::node& node) {
  if (auto text = node.as_string()) return "string " + quoted(text->get());
  if (auto number = node.as_integer()) return "integer `" + std::to_string(number->get()) + "`";
  if (auto number = node.as_floating_point()) return "floating point `" + float_text(number->get()) + "`";
  if (auto flag = node.as_boolean()) return std::string("boolean `") + (flag->get() ? "true" : "false") + "`";
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  return "datetime";
}

Fault invalid_type(const toml::node& node, std::string_view expected) {
  return at(node, "invalid type: " + describe(node) + ", expected " + std::string(expected));
}

std::string or_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

Result<std::string, Fault> read_text(const toml::node& node) {
  if (auto text = node.as_string()) return text->get();
  return fail(invalid_type(node, "a string"));
}

Result<std::vector<std::string>, Fault> read_texts(const toml::node& node) {
  const toml::array* items = node.as_array();
  if (items == nullptr) return fail(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  for (const toml::node& item : *items) out.push_back(TRY(read_text(item)));
  return out;
}

Result<PluginRuntime, Fault> read_runtime(const toml::node& node) {
  std::string name = TRY(read_text(node));
  for (std::size_t i = 0; i < kRuntimeNames.size(); ++i) {
    if (kRuntimeNames[i] == name) return static_cast<PluginRuntime>(i);
  }
  return fail(
      at(node, "unknown variant `" + quotable_utf8(name, kQuotedText) + "`, expected " + or_list(kRuntimeNames)));
}

Result<std::vector<Capability>, Fault> read_capabilities(const toml::node& node) {
  const toml::array* items = node.as_array();
  if (items == nullptr) return fail(invalid_type(node, "a sequence"));
  std::vector<bool> present(kCapabilityNames.size(), false);
  for (const toml::node& item : *items) {
    std::string name = TRY(read_text(item));
    std::optional<Capability> capability = capability_from_manifest_name(name);
    if (!capability)
      return fail(at(
          item, "unknown variant `" + quotable_utf8(name, kQuotedText) + "`, expected " + or_list(kCapabilityNames)));
    present[static_cast<std::size_t>(*capability)] = true;
  }
  std::vector<Capability> set;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (present[i]) set.push_back(static_cast<Capability>(i));
  }
  return set;
}

// "Error while parsing key-value pair: cannot redefine existing string 'id'" is the
// reader's way of saying that a key was given twice.
std::string syntax_reason(std::string_view text, const toml::parse_error& error) {
  std::string description(error.description());
  constexpr std::string_view kRedefine = "cannot redefine existing ";
  std::size_t redefine = description.find(kRedefine);
  if (redefine != std::string::npos) {
    std::size_t open = description.find('\'', redefine);
    std::size_t close = description.rfind('\'');
    if (open != std::string::npos && close > open) {
      std::string key = quotable_utf8(std::string_view(description).substr(open + 1, close - open - 1), kQuotedText);
      // A table header given twice names a key of the root; a key given twice lies in
      // the table of the last header above it, else in the document root.
      std::string table;
      bool header = description.rfind("Error while parsing table header", 0) == 0;
      for (std::size_t line = 1; !header && line < error.source().begin.line; ++line) {
        std::string_view content = line_of(text, line);
        std::size_t first = content.find_first_not_of(" \t");
        if (first == std::string_view::npos || content[first] != '[') continue;
        std::size_t last = content.find(']', first);
        std::string_view name = content.substr(first, last == std::string_view::npos ? content.size() : last - first);
        while (!name.empty() && (name.front() == '[' || name.front() == ' ')) name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        table = std::string(name);
      }
      if (table.empty()) return "duplicate key `" + key + "` in document root";
      return "duplicate key `" + key + "` in table `" + table + "`";
    }
  }
  std::size_t colon = description.find(": ");
  if (description.rfind("Error while parsing", 0) == 0 && colon != std::string::npos) {
    description.erase(0, colon + 2);
  }
  // The reader's own words may quote a key or a stretch of the text.
  return quotable_utf8(description, 2 * kQuotedText);
}

Result<PluginManifest, Fault> read_manifest(const toml::table& root) {
  // The keys in the order the document gives them, so the first fault is reported.
  std::vector<std::pair<std::string_view, const toml::node*>> keys;
  for (const auto& [key, node] : root) keys.emplace_back(key.str(), &node);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });

  PluginManifest manifest;
  bool seen[5] = {false, false, false, false, false};  // id, name, version, runtime, entry
  for (const auto& [key, node] : keys) {
    if (key == "id") {
      manifest.id = TRY(read_text(*node));
      seen[0] = true;
    } else if (key == "name") {
      manifest.name = TRY(read_text(*node));
      seen[1] = true;
    } else if (key == "version") {
      manifest.version = TRY(read_text(*node));
      seen[2] = true;
    } else if (key == "author") {
      manifest.author = TRY(read_text(*node));
    } else if (key == "description") {
      manifest.description = TRY(read_text(*node));
    } else if (key == "runtime") {
      manifest.runtime = TRY(read_runtime(*node));
      seen[3] = true;
    } else if (key == "entry") {
      manifest.entry = TRY(read_text(*node));
      seen[4] = true;
    } else if (key == "capabilities") {
      manifest.capabilities = TRY(read_capabilities(*node));
    } else if (key == "network_allow") {
      manifest.network_allow = TRY(read_texts(*node));
    }
  }
  constexpr std::string_view kRequired[] = {"id", "name", "version", "runtime", "entry"};
  for (std::size_t i = 0; i < 5; ++i) {
    if (!seen[i]) return fail(Fault{"missing field `" + std::string(kRequired[i]) + "`"});
  }
  return manifest;
}

}  // namespace

bool PluginManifest::has(Capability capability) const {
  return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

Result<PluginManifest, PluginError> parse_manifest(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_region& where = error.source();
    Fault fault{syntax_reason(text, error), where.begin.line > 0, where.begin.line,
                where.begin.column,         where.end.line,       where.end.column};
    return fail(PluginError::manifest(format_fault(text, fault)));
  }
  Result<PluginManifest, Fault> manifest = read_manifest(root);
  if (!manifest) return fail(PluginError::manifest(format_fault(text, manifest.error())));
  return std::move(manifest).value();
}

}  // namespace kesta::plugin
