// Collections as the library commands and the backup read them: every collection with
// the ids of its member books. Reads only; called with the Library lock held.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace kesta
