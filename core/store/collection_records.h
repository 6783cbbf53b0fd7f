// Collections as the library commands and the backup read them (every collection with
// the ids of its member books), and the statements that change them, each run inside
// its caller's transaction. Called with the Library lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"

namespace kesta {

struct CollectionRecord {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::int64_t> book_ids;  // ascending, each once

  bool operator==(const CollectionRecord&) const = default;
};

// Every collection in byte order of its name key, then id; members ascending. A
// collection without members has an empty list.
CoreResult<std::vector<CollectionRecord>> collections_with_books(Library& library);

CoreResult<bool> collection_exists(Library& library, std::int64_t id);
// The collection whose name key (trimmed, fully lower-cased name) this is.
CoreResult<std::optional<std::int64_t>> collection_by_name_key(Library& library, std::string_view name_key);
// Answers the new collection's id.
CoreResult<std::int64_t> insert_collection(Library& library, std::string_view name, std::string_view name_key);
// False when no collection has the id.
CoreResult<bool> rename_collection(Library& library, std::int64_t id, std::string_view name, std::string_view name_key);
// False when no collection has the id; its member links go with it.
CoreResult<bool> delete_collection_row(Library& library, std::int64_t id);
CoreResult<void> clear_collection_books(Library& library, std::int64_t id);
// A book already in the collection stays there once.
CoreResult<void> add_book_to_collection(Library& library, std::int64_t id, std::int64_t book_id);
CoreResult<void> remove_book_from_collection(Library& library, std::int64_t id, std::int64_t book_id);

}  // namespace kesta
