/*
 * Lays the given values over the stored mark of a series, or over a fresh one, and writes the
 * whole mark back.
 */
#include "app/commands/library_series_marks.h"

#include "core/store/metadata_limits.h"
#include "core/text/unicode.h"
#include "core/text/xml_text.h"

namespace kesta::app {

CoreResult<SeriesMark> mark_series(Library& library, std::string_view name, std::optional<bool> starred,
                                   std::optional<ReadingStatus> status) {
  // The name as books keep their series, so that a mark finds its books.
  std::string kept = kept_text(name);
  // This is a view into kept, so kept has to stay alive and unchanged until the last use of
  // trimmed.
  std::string_view trimmed = trim(kept);
  if (trimmed.empty()) return fail(CoreError::invalid("Series name cannot be empty"));
  TRY(check_series_name_limit(trimmed));

  std::optional<SeriesMark> stored = TRY(series_mark_named(library, trimmed));
  // A stored mark keeps its own spelling: marking "dune" when "Dune" is stored updates and answers
  // "Dune".
  SeriesMark mark = stored ? std::move(*stored) : SeriesMark{std::string(trimmed), false, ReadingStatus::none};
  if (starred) mark.starred = *starred;
  if (status) mark.status = *status;
  TRY(write_series_mark(library, mark));
  return mark;
}

Json series_mark_json(const SeriesMark& mark) {
  return Json{{"name", mark.name}, {"starred", mark.starred}, {"status", std::string(to_text(mark.status))}};
}

}  // namespace kesta::app
