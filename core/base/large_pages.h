// Large buffers that are filled once from start to end (a long list's answer, the records
// it is made from). Touching fresh memory costs one page fault per 4 KB page, which for
// tens of megabytes is most of the work; where the system offers 2 MB pages for memory
// that asks for them (Linux transparent huge pages in "madvise" mode), the same buffer
// takes a few dozen faults. Any thread.
#pragma once

#include <cstddef>

namespace kesta {

// Asks for large pages for the whole 2 MB blocks inside [data, data + bytes) when the
// range is large enough to hold several. Only advice: the memory stays as usable as
// before, and nothing happens where the system has no such pages.
void prefer_large_pages(void* data, std::size_t bytes);

}  // namespace kesta
