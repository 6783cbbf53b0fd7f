// The metadata record as older writers wrote it (backup manifests of earlier versions):
// the store's record, read by the store's own reader, except that its array form may
// also leave out its last value, the publication date. Pure; any thread.
#pragma once

#include "core/base/core_error.h"
#include "core/json/json_decode.h"
#include "core/store/metadata.h"

namespace kesta {

CoreResult<void> decode_metadata_date_optional(JsonValue v, Metadata& out);

}  // namespace kesta
