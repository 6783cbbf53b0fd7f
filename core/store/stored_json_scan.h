// A quick reader of the stored metadata and position texts, for listing large
// libraries: it reads the usual shapes straight into the records, without building a
// JSON tree. Whatever it is not sure of (an unknown or repeated key, the array form, a
// lone surrogate, a value of the wrong type, anything malformed) it leaves to the
// strict reader, which decides and words the error; so it never accepts a text the
// strict reader refuses, and reads what it accepts to the same values. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/store/metadata.h"

namespace kesta::stored_json {

std::optional<Metadata> scan_metadata(std::string_view text);
std::optional<ReadingPosition> scan_position(std::string_view text);

}  // namespace kesta::stored_json
