// The `filter` argument of list_books: a Filter as the page sends it, an object (text
// fields a string or null, starred_only a required boolean, status one of the four
// texts exactly) or an array of the six values in field order. Pure; any thread.
#pragma once

#include "core/json/json_decode.h"
#include "core/store/filter.h"

namespace kesta {

CoreResult<void> decode(JsonValue value, Filter& out);

}  // namespace kesta
