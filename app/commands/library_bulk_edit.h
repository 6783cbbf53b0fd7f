// One edit applied to many books at once (the page's selection toolbar): a star, a
// reading status, tags to add and to remove, a collection to join and one to leave.
// The whole edit is one transaction: every listed book changes, or none does.
// apply_bulk_edit runs with the Library lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/json/json_decode.h"
#include "core/store/library.h"

namespace kesta::app {

struct BulkEdit {
  std::optional<bool> starred;
  std::optional<ReadingStatus> status;  // the four texts exactly
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  std::optional<std::int64_t> add_to_collection;
  std::optional<std::int64_t> remove_from_collection;
};

// An object whose keys may all be left out (null meaning the same for the four
// optional ones; the tag lists must be arrays when present), or an array of at most
// six values in field order.
CoreResult<void> decode(JsonValue value, BulkEdit& out);

// Collections are looked up first (add, then remove), then the books in the order
// given; the first missing one fails the call and rolls everything back.
CoreResult<void> apply_bulk_edit(Library& library, const std::vector<std::int64_t>& ids, const BulkEdit& edit);

}  // namespace kesta::app
