/*
 * Gives the rest of the program KESTA_VERSION as a string view.
 */
#include "core/version/version.h"

namespace kesta {

std::string_view kesta_version() { return KESTA_VERSION; }

}  // namespace kesta
