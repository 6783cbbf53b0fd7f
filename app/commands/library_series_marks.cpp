#include "app/commands/library_series_marks.h"

#include "core/text/unicode.h"

namespace kesta::app {

CoreResult<SeriesMark> mark_series(Library& library, std::string_view name, std::optional<bool> starred,
                                   std::optional<ReadingStatus> status) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) return fail(CoreError::invalid("Series name cannot be empty"));

  std::optional<SeriesMark> stored = TRY(series_mark_named(library, trimmed));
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
