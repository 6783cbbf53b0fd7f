// The six attributes that package metadata elements are read by (id, role, name,
// content, property, refines), shared by the metadata reader and the package model.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesta::epub {

struct MetaAttributes {
  std::optional<std::string> id;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> content;
  std::optional<std::string> property;
  std::optional<std::string> refines;

  bool operator==(const MetaAttributes&) const = default;
};

// Reads the attribute text of a tag by local name, so "opf:role" and "role" are one
// attribute and the later of the two counts. Values are unescaped, or kept as written
// when they hold a reference that cannot be decoded (such as "&nbsp;"). Malformed
// attributes and repeats of one written name are passed over.
MetaAttributes read_meta_attributes(std::string_view attribute_text);

}  // namespace kesta::epub
