// Series marks: a star and a reading status kept for a whole series, addressed by the
// series name. The reader of every mark, used by the library commands and the backup.
// Reads only; called with the Library lock held.
#pragma once

#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/store/library.h"

namespace kesta {

struct SeriesMark {
  std::string name;
  bool starred = false;
  ReadingStatus status = ReadingStatus::none;

  bool operator==(const SeriesMark&) const = default;
};

// Every mark, ordered by name ignoring ASCII case only. A stored status text that the
// lenient parse refuses reads as none.
CoreResult<std::vector<SeriesMark>> all_series_marks(Library& library);

}  // namespace kesta
