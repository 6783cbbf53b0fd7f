// One budget of memory for every picture decoded at once. A cover of 8000 by 8000
// pixels is a quarter of a gigabyte once decoded; the shelf asks for many covers at
// once, and a library's first start scales all of them, so without a shared bound ten
// such covers decoded side by side would take the program past a gigabyte and a half.
// Each decode takes what its pixels need before it decodes and gives it back when it
// ends; a decode that does not fit waits until enough is given back. A request never
// exceeds the whole budget (the scaler refuses images over its pixel limit first), so
// every request is granted in time.
// Thread-safe; take() blocks, so never call it on the window's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/concurrency/byte_budget.h"

namespace kesta::platform {

// A ByteBudget waited on: take() blocks its thread until the bytes are granted, in the
// order requests came.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t limit) : budget_(limit) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Waits until `bytes` fit beside what is held, then holds them until the grant goes.
  // A request larger than the whole budget waits until nothing else is held.
  ByteBudget::Grant take(std::uint64_t bytes);

  std::uint64_t limit() const { return budget_.capacity(); }
  std::uint64_t held() const { return budget_.held(); }
  // The most ever held at once since the last reset_peak().
  std::uint64_t peak() const { return peak_.load(); }
  void reset_peak() { peak_.store(budget_.held()); }

 private:
  ByteBudget budget_;
  std::atomic<std::uint64_t> peak_{0};
};

// The budget every cover decode of the program shares: 256 MB of decoded pixels, one
// cover at the scaler's pixel limit at a time, or many ordinary ones side by side.
inline constexpr std::uint64_t kCoverDecodeBudget = std::uint64_t{256} * 1000 * 1000;
DecodeBudget& cover_decode_budget();

// The budget of the cover files being read at once, taken before a file is read and
// held until its picture is made: a shelf asking for hundreds of the largest covers at
// once holds 64 MB of their bytes, not gigabytes. Taken before the decode budget and
// never while waiting for it, so the two never wait on each other.
inline constexpr std::uint64_t kCoverInputBudget = std::uint64_t{64} << 20;
DecodeBudget& cover_input_budget();

}  // namespace kesta::platform
