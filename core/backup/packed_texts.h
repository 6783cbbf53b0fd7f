// Many texts kept in little memory: appended one after another and deflated in blocks of
// about 256 KiB, then read back once, in the order they were added. A backup keeps its
// books' manifest records so between collecting and writing them. Any thread; one user
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"

namespace kesta {

class PackedTexts {
 public:
  // Zip on a deflate failure (out of memory).
  CoreResult<void> add(std::string_view text);
  // Ends the adding; the texts are read from the first on.
  CoreResult<void> seal();
  // The next text, valid until the next call; Zip when a block does not inflate back.
  CoreResult<std::string_view> next();
  std::size_t size() const { return count_; }

 private:
  struct Block {
    std::vector<std::uint8_t> deflated;
    std::size_t size = 0;  // of the texts with their length prefixes
  };
  CoreResult<void> pack();

  std::vector<Block> blocks_;
  std::string open_;  // the block being filled, or the one being read
  std::size_t count_ = 0;
  std::size_t read_block_ = 0;
  std::size_t read_at_ = 0;
};

}  // namespace kesta
