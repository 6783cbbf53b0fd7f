// What the tests of the picture room watch: the children making pictures now (none once
// every call has returned), and how many were started since the program started. Nothing
// in the program reads these.
#pragma once

#include <cstdint>

namespace kesta::picture {

int pictures_being_made();
std::uint64_t pictures_started();

}  // namespace kesta::picture
