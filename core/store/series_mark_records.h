// Series marks: a star and a reading status kept for a whole series, addressed by the
// series name. The reader of every mark, used by the library commands and the backup,
// and the two statements of marking one series (no transaction of their own). Called
// with the Library lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The stored mark whose name equals this one ignoring ASCII case, one equal byte for
// byte first; none when there is none.
CoreResult<std::optional<SeriesMark>> series_mark_named(Library& library, std::string_view name);
// Inserts the mark, or replaces the star and status of the mark of that exact name.
CoreResult<void> write_series_mark(Library& library, const SeriesMark& mark);

}  // namespace kesta
