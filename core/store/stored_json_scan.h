// A quick reader of the stored metadata and position texts, for listing large
// libraries: it reads the usual shapes straight into the records, without building a
// JSON tree. Whatever it is not sure of (an unknown or repeated key, the array form, a
// lone surrogate, a value of the wrong type, anything malformed) it leaves to the
// strict reader, which decides and words the error; so it never accepts a text the
// strict reader refuses, and reads what it accepts to the same values. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/store/metadata.h"

namespace kesta::stored_json {

std::optional<Metadata> scan_metadata(std::string_view text);
std::optional<ReadingPosition> scan_position(std::string_view text);

// True when the text is exactly what append_metadata_json writes for the record
// scan_metadata reads from it: all ten keys in order, no blanks, every string escaped
// as append_json_string escapes it, the series index in append_json_double's form. The
// store writes metadata so, and such a text can be copied out as it stands; false for
// every other text, readable or not.
bool is_written_metadata(std::string_view text);

// Room written_metadata reuses from one text to the next.
struct MetadataScratch {
  std::string values;
  std::string decoded;
  std::string written;
};
// What append_metadata_json writes for the record scan_metadata reads from the text,
// made without building the record: the text itself when it is in that form already,
// else a text in `scratch` (valid until its next use). None when scan_metadata would
// not read the text.
std::optional<std::string_view> written_metadata(std::string_view text, MetadataScratch& scratch);

}  // namespace kesta::stored_json
