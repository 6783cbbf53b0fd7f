// Series marks: a star and a reading plan kept for a whole series, addressed by its
// name. Marking looks for a stored mark of the same name ignoring ASCII case and
// updates it in place, so a change of letter case or surrounding blanks never makes a
// second mark. Run with the Library lock held.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/core_error.h"
#include "core/base/value_sets.h"
#include "core/json/json.h"
#include "core/store/library.h"
#include "core/store/series_mark_records.h"

namespace kesta::app {

// A value left out keeps the stored one (or false / none for a new mark). Answers the
// mark as written.
CoreResult<SeriesMark> mark_series(Library& library, std::string_view name, std::optional<bool> starred,
                                   std::optional<ReadingStatus> status);

Json series_mark_json(const SeriesMark& mark);

}  // namespace kesta::app
