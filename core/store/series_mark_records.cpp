#include "core/store/series_mark_records.h"

namespace kesta {

CoreResult<std::vector<SeriesMark>> all_series_marks(Library& library) {
  db::Statement rows =
      TRY(library.conn.prepare("SELECT name, starred, status FROM series_marks ORDER BY name COLLATE NOCASE"));
  std::vector<SeriesMark> marks;
  while (TRY(rows.step())) {
    SeriesMark mark;
    mark.name = TRY(rows.get<std::string>(0));
    mark.starred = TRY(rows.get<std::int64_t>(1)) != 0;
    mark.status = parse_reading_status(TRY(rows.get<std::string_view>(2))).value_or(ReadingStatus::none);
    marks.push_back(std::move(mark));
  }
  return marks;
}

}  // namespace kesta
