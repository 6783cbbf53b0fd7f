/*
 * Reads and writes the series_marks table, one row per series name. Reads ignore ASCII case while
 * the table's key compares bytes, so "Dune" and "dune" can both be stored, and the functions here
 * have to cope with such pairs.
 */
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

CoreResult<std::optional<SeriesMark>> series_mark_named(Library& library, std::string_view name) {
  // The comparison in ORDER BY is 1 for the exact name and 0 for others, so with "Dune" and "dune"
  // stored, asking for "dune" returns the latter.
  db::Statement query =
      TRY(library.conn.prepare("SELECT name, starred, status FROM series_marks WHERE name = ?1 COLLATE NOCASE\n"
                               "                 ORDER BY name = ?1 DESC LIMIT 1"));
  TRY(query.bind(1, name));
  if (!TRY(query.step())) return std::optional<SeriesMark>();
  SeriesMark mark;
  mark.name = TRY(query.get<std::string>(0));
  mark.starred = TRY(query.get<std::int64_t>(1)) != 0;
  mark.status = parse_reading_status(TRY(query.get<std::string_view>(2))).value_or(ReadingStatus::none);
  return std::optional<SeriesMark>(std::move(mark));
}

// The conflict is on exact bytes: writing "dune" when only "Dune" is stored adds a second row and
// leaves the first unchanged.
CoreResult<void> write_series_mark(Library& library, const SeriesMark& mark) {
  TRY(
      library.conn.execute("INSERT INTO series_marks (name, starred, status) VALUES (?1, ?2, ?3)\n"
                           "             ON CONFLICT(name) DO UPDATE SET starred = ?2, status = ?3",
                           mark.name, mark.starred, to_text(mark.status)));
  return {};
}

}  // namespace kesta
