// The three small value sets of books and files: FileFormat, Protection and
// ReadingStatus, with their one text each (the same in the database and in JSON) and
// the rules by which a text becomes a member again:
//   - stored texts are read leniently (format_from_text, protection_from_text: other
//     texts are `unknown`; parse_reading_status: nothing, the caller decides);
//   - JSON values are read strictly (format_from_value, protection_from_value,
//     reading_status_from_value: "unknown variant `x`, expected one of ...").
// Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/json/json_decode.h"

namespace kesta {

enum class FileFormat { epub, pdf, mobi, azw3, cbz, cbr, txt, unknown };
enum class Protection { none, drm, unknown };
enum class ReadingStatus { none, want_to_read, reading, finished };

// Member texts in member order.
inline constexpr std::array<std::string_view, 8> kFileFormatTexts = {"epub", "pdf", "mobi", "azw3",
                                                                     "cbz",  "cbr", "txt",  "unknown"};
inline constexpr std::array<std::string_view, 3> kProtectionTexts = {"none", "drm", "unknown"};
inline constexpr std::array<std::string_view, 4> kReadingStatusTexts = {"none", "want_to_read", "reading", "finished"};

std::string_view to_text(FileFormat format);
std::string_view to_text(Protection protection);
std::string_view to_text(ReadingStatus status);

// Stored texts: exact, case-sensitive; anything else is `unknown`.
FileFormat format_from_text(std::string_view text);
Protection protection_from_text(std::string_view text);

// A member as a JSON string value, and back to a database text: the text inside a
// JSON string, "unknown" for any other value.
Json format_to_value(FileFormat format);
Json protection_to_value(Protection protection);
std::string value_text_or_unknown(const Json& value);

// JSON values, strictly: a string holding a member text, or an object whose one key
// is a member text and whose value is null.
CoreResult<FileFormat> format_from_value(JsonValue value);
CoreResult<Protection> protection_from_value(JsonValue value);
CoreResult<ReadingStatus> reading_status_from_value(JsonValue value);

// A status text from the database or a command's plain text argument: the four texts
// plus "want-to-read", "wtr" and "read"; exact and case-sensitive, no trimming.
std::optional<ReadingStatus> parse_reading_status(std::string_view text);

// So that records holding members can be read with RecordReader.
CoreResult<void> decode(JsonValue value, FileFormat& out);
CoreResult<void> decode(JsonValue value, Protection& out);
CoreResult<void> decode(JsonValue value, ReadingStatus& out);

}  // namespace kesta
