// Gzip streams in memory (RFC 1952, one member): a long answer packed for a reader that
// has a gzip decoder of its own (the web view's DecompressionStream, say). Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta::zip {

// The gzip stream of `data`. Level 1 packs a long JSON text several times smaller in a
// small part of the time the higher levels take. Failure: Zip (the compressor could
// not start or ran out of memory).
CoreResult<std::string> gzip(std::string_view data, int level = 1);

}  // namespace kesta::zip
