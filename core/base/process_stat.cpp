#include "core/base/process_stat.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <charconv>

#include "core/base/retry_on_eintr.h"

namespace kesta {

namespace {

// Takes the next field (blank-separated) off the front of `rest`.
std::string_view next_field(std::string_view& rest) {
  std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  std::size_t end = rest.find_first_of(" \n");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

template <class Number>
bool number_of(std::string_view field, Number& value) {
  if (field.empty()) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

bool ProcessStat::ending() const {
  constexpr unsigned long kExiting = 0x4;  // the kernel's PF_EXITING
  return state == 'Z' || state == 'X' || (flags & kExiting) != 0;
}

std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  // "pid (name) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime vsize ...":
  // the start time is the 20th field after the name. The 21st must follow it, so that a
  // text cut inside the start time is not read as a smaller one.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStat stat;
  std::string_view head = text.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  if (!number_of(head, stat.pid)) return std::nullopt;
  stat.name = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  std::string_view fields[21];
  for (std::string_view& field : fields) {
    field = next_field(rest);
    if (field.empty()) return std::nullopt;
  }
  if (fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  if (!number_of(fields[1], stat.parent) || !number_of(fields[6], stat.flags) || !number_of(fields[19], stat.started))
    return std::nullopt;
  return stat;
}

std::optional<ProcessStat> read_process_stat(pid_t pid, std::span<char> buffer) {
  // The path is made by hand: no allocation, no locale.
  char path[32] = "/proc/";
  char digits[16];
  int count = 0;
  if (pid <= 0) return std::nullopt;
  for (pid_t rest = pid; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
  int length = 6;
  while (count > 0) path[length++] = digits[--count];
  for (char c : {'/', 's', 't', 'a', 't', '\0'}) path[length++] = c;
  const int fd = retry_on_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return std::nullopt;
  // The kernel writes the whole text in one read when the buffer holds it.
  const ssize_t got = retry_on_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
  ::close(fd);
  if (got <= 0) return std::nullopt;
  return parse_process_stat(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

std::optional<double> seconds_since_start(const ProcessStat& stat) {
  // Start times count from boot, suspended time included: the boot clock, not the
  // monotonic one.
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  const double since_boot = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  return since_boot - static_cast<double>(stat.started) / static_cast<double>(ticks);
}

std::optional<double> process_age(pid_t pid) {
  char buffer[512];
  std::optional<ProcessStat> stat = read_process_stat(pid, buffer);
  if (!stat) return std::nullopt;
  return seconds_since_start(*stat);
}

}  // namespace kesta
