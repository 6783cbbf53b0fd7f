// A book's cover as the change log names it: {"sha": SHA-256 of the image, "ext": its
// extension}. Hashing every cover at every local scan would read every image again
// only to see whether it changed, so the SHA-256 is cached in sync_covers under the
// stored path and a stamp of the file's size and modification time; a cover is read
// again only when that stamp changes. A cover taken over from the account is stored
// under its own SHA-256, so its name alone is its fingerprint.
// Called with the Library lock held, inside the caller's transaction (the cache row is
// written in it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/db/connection.h"
#include "core/json/json.h"
#include "core/store/stored_paths.h"

namespace kesta::sync {

// The fingerprint of the cover at a stored path (resolved against the folder, or taken
// as it stands without one); null when the file does not exist or its attributes
// cannot be read. A file that exists but cannot be read is Io; a failing cache
// statement is Db.
CoreResult<Json> cover_fingerprint(db::Connection& conn, const OptionalFolder& folder, std::string_view stored_path);

// The stored path of a cover pulled from the account, "covers/{sha}.{ext}", when the
// value is an object with a 64-digit lower-case hex "sha" and an "ext" of jpg, png,
// gif, jpeg or webp; otherwise none.
std::optional<std::string> cover_file_path(const Json& cover);

// The file stamp the cache compares: the size and the modification time in 100 ns
// intervals since 1601. None when the file's attributes cannot be read.
std::optional<std::string> cover_file_stamp(const std::string& full_path);

}  // namespace kesta::sync
