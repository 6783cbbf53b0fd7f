// One budget of memory for every cover file read at once: the shelf asks for many covers
// at once, and a library's first start makes pictures of all of them, so without a
// shared bound hundreds of the largest covers would be held side by side. Each reader
// takes what its bytes need before it reads and gives it back when its picture is made;
// a reader that does not fit waits until enough is given back. (The pictures themselves
// are decoded in the drawing child, whose memory is its own.)
// Thread-safe; take() blocks, so never call it on the window's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/concurrency/byte_budget.h"

namespace kesta::picture {

// A ByteBudget waited on: take() blocks its thread until the bytes are granted, in the
// order requests came.
class BlockingByteBudget {
 public:
  explicit BlockingByteBudget(std::uint64_t limit) : budget_(limit) {}
  BlockingByteBudget(const BlockingByteBudget&) = delete;
  BlockingByteBudget& operator=(const BlockingByteBudget&) = delete;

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

// The budget of the cover files being read at once, taken before a file is read and
// held until its picture is made: a shelf asking for hundreds of the largest covers at
// once holds 64 MB of their bytes, not gigabytes.
inline constexpr std::uint64_t kCoverInputBudget = std::uint64_t{64} << 20;
BlockingByteBudget& cover_input_budget();

}  // namespace kesta::picture
