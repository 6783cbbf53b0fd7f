// Books stored before the metadata limits (metadata_limits.h) may hold texts of any
// size: a title or a description of megabytes that every start sends to the page and
// every listing carries. Such a library is cut to the limits once, as a step of its
// opening, and each book cut says so in one line on standard error. Called with the
// connection of the library being opened (or a Library lock held); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta {

// The stored metadata text with its fields cut to the limits, or nothing when they are
// within them already or the text is no metadata the store can read (left as it is,
// for its readers to judge).
std::optional<std::string> metadata_text_cut_to_limits(std::string_view stored);

// Cuts every book's stored metadata to the limits in one transaction, which also marks
// the database (its user_version) so that later openings skip the step; an interrupted
// step changed nothing and runs again at the next opening. A new library is only marked.
CoreResult<void> cut_stored_metadata_once(db::Connection& conn);

}  // namespace kesta
