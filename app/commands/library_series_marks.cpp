#include "app/commands/library_series_marks.h"

#include "core/text/unicode.h"

namespace kesta::app {

CoreResult<SeriesMark> mark_series(Library& library, std::string_view name, std::optional<bool> starred,
                                   std::optional<ReadingStatus> status) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(CoreError::invalid("Series name cannot be empty"));

  SeriesMark mark{std::string(trimmed), false, ReadingStatus::none};
  {
    // A stored name equal byte for byte comes before names equal in ASCII case only.
    db::Statement query =
        TRY(library.conn.prepare("SELECT name, starred, status FROM series_marks WHERE name = ?1 COLLATE NOCASE\n"
                                 "                 ORDER BY name = ?1 DESC LIMIT 1"));
    TRY(query.bind(1, trimmed));
    if (TRY(query.step())) {
      mark.name = TRY(query.get<std::string>(0));
      mark.starred = TRY(query.get<std::int64_t>(1)) != 0;
      mark.status = parse_reading_status(TRY(query.get<std::string_view>(2))).value_or(ReadingStatus::none);
    }
  }
  if (starred) mark.starred = *starred;
  if (status) mark.status = *status;

  TRY(
      library.conn.execute("INSERT INTO series_marks (name, starred, status) VALUES (?1, ?2, ?3)\n"
                           "             ON CONFLICT(name) DO UPDATE SET starred = ?2, status = ?3",
                           mark.name, mark.starred, to_text(mark.status)));
  return mark;
}

Json series_mark_json(const SeriesMark& mark) {
  return Json{{"name", mark.name}, {"starred", mark.starred}, {"status", std::string(to_text(mark.status))}};
}

}  // namespace kesta::app
