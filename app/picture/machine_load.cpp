/*
 * Sums the tick counters in /proc/stat and compares two such samples. processor_ticks() reads the
 * text and processor_ticks_of() adds it up; ran_on_a_quiet_machine() then works on the differences
 * between a sample from before the child and one from after. Nothing is kept between calls.
 */
#include "app/picture/machine_load.h"

#include <sched.h>

#include <charconv>
#include <string>

#include "core/files/read_file.h"

namespace kesta::picture {

std::optional<ProcessorTicks> processor_ticks_of(std::string_view proc_stat) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const bool known = ::sched_getaffinity(0, sizeof usable, &usable) == 0;
  ProcessorTicks ticks;
  bool any = false;
  while (!proc_stat.empty()) {
    std::size_t end = proc_stat.find('\n');
    std::string_view line = proc_stat.substr(0, end);
    proc_stat.remove_prefix(end == std::string_view::npos ? proc_stat.size() : end + 1);
    // "cpuN user nice system idle iowait irq softirq steal ..." (the line "cpu " is the sum)
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int number = 0;
    auto [after, error] = std::from_chars(line.data(), line.data() + line.size(), number);
    if (error != std::errc()) continue;
    // The range check comes first, as CPU_ISSET may only be asked about numbers the set can hold.
    // Without a known affinity every processor counts.
    if (known && (number >= CPU_SETSIZE || !CPU_ISSET(number, &usable))) continue;
    line.remove_prefix(static_cast<std::size_t>(after - line.data()));
    // Columns a line lacks stay 0. Guest time, after steal, is not read: the kernel already counts
    // it in user and nice.
    std::uint64_t fields[8] = {};
    for (std::uint64_t& field : fields) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      auto [next, failed] = std::from_chars(line.data(), line.data() + line.size(), field);
      if (failed != std::errc()) break;
      line.remove_prefix(static_cast<std::size_t>(next - line.data()));
    }
    std::uint64_t all = 0;
    for (std::uint64_t field : fields) all += field;
    ticks.total += all;
    ticks.busy += all - fields[3] - fields[4];  // less idle and iowait
    any = true;
  }
  if (!any) return std::nullopt;
  return ticks;
}

std::optional<ProcessorTicks> processor_ticks() {
  CoreResult<std::string> text = read_system_file("/proc/stat");
  if (!text) return std::nullopt;
  return processor_ticks_of(*text);
}

bool ran_on_a_quiet_machine(const ChildFailure& ended, const ProcessorTicks& before, const ProcessorTicks& after,
                            long ticks_per_second) {
  if (ticks_per_second <= 0) return false;
  // The counters are unsigned: a smaller later value would wrap to a huge difference.
  if (after.total <= before.total || after.busy < before.busy) return false;
  const double total = static_cast<double>(after.total - before.total) / static_cast<double>(ticks_per_second);
  // At 100 ticks a second, 800 more in total and 300 more busy are 8 s and 3 s; a child that used
  // 1.5 s leaves 1.5 s to others, within the 2 s allowed.
  const double others =
      static_cast<double>(after.busy - before.busy) / static_cast<double>(ticks_per_second) - ended.cpu_seconds;
  return others <= kQuietOthersShare * total;
}

}  // namespace kesta::picture
