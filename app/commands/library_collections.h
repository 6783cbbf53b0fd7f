// Collections: named, hand-picked sets of books. Saving creates a collection or
// replaces the name and the whole member list of one, in one transaction of its own;
// deleting removes it with its member links (the books stay), one statement. Run with
// the Library lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/json/json_decode.h"
#include "core/store/collection_records.h"
#include "core/store/library.h"

namespace kesta::app {

// What the collection dialog sends: the name as typed and the ticked book ids (order
// and repetitions do not matter).
struct CollectionDetails {
  std::string name;
  std::vector<std::int64_t> book_ids;
};

CoreResult<void> decode(JsonValue value, CollectionDetails& out);

// Names are unique by their trimmed, fully lower-cased form. Every check (name, then
// books in ascending id) runs before the first write.
CoreResult<CollectionRecord> save_collection(Library& library, std::optional<std::int64_t> id,
                                             const CollectionDetails& details);
CoreResult<void> delete_collection(Library& library, std::int64_t id);

Json collection_record_json(const CollectionRecord& record);

}  // namespace kesta::app
