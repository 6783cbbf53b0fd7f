// Whether a drawing child that ran out of its CPU time or wall clock did so on a quiet
// machine. Processor time grows with load (a large progressive JPEG that costs its child
// 1.5 s alone costs it 4 to 5 s when every processor is shared, as sibling hyperthreads
// and caches are), and a child kept waiting for a processor, or whose program was stopped,
// spends its wall clock doing nothing. Such an end says nothing about the cover; only one
// on a quiet machine does. Read from /proc/stat over the processors this program may run
// on, before and after the child. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/picture/bounded_child.h"

namespace kesta::picture {

// Clock ticks the usable processors spent, all of them and the busy ones (not idle, not
// waiting for a disk), since the machine started.
struct ProcessorTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// The ticks of the processors this process may run on, summed from /proc/stat's text.
std::optional<ProcessorTicks> processor_ticks_of(std::string_view proc_stat);
std::optional<ProcessorTicks> processor_ticks();

// On a quiet machine the rest of its work kept at most this share of the usable
// processors busy while the child ran.
inline constexpr double kQuietOthersShare = 0.25;

// Whether `ended` (a child's end by a clock) came on a quiet machine: the rest of the
// machine's work between `before` and `after` (the child's own processor time taken out)
// kept few of the usable processors busy. A child kept waiting for a processor was kept
// waiting by that work (busy loops, the other drawing children of a shelf's first start);
// one that spent its wall clock asleep on a quiet machine did so by itself.
bool ran_on_a_quiet_machine(const ChildFailure& ended, const ProcessorTicks& before, const ProcessorTicks& after,
                            long ticks_per_second);

}  // namespace kesta::picture
