/*
 * Texts gather in one buffer, each behind an eight-byte length, and full buffers become deflated
 * blocks. Reading inflates the blocks one by one into that same buffer, so seal must come between
 * the last add and the first next.
 */
#include "core/backup/packed_texts.h"

#include <zlib.h>

#include <cstring>

namespace kesta {

namespace {

constexpr std::size_t kBlockBytes = 256 * 1024;

}  // namespace

CoreResult<void> PackedTexts::pack() {
  // An empty block would make next report damage, so none is stored.
  if (open_.empty()) return {};
  Block block;
  block.size = open_.size();
  uLongf size = compressBound(static_cast<uLong>(open_.size()));
  block.deflated.resize(size);
  if (compress2(block.deflated.data(), &size, reinterpret_cast<const Bytef*>(open_.data()),
                static_cast<uLong>(open_.size()), 1) != Z_OK) {
    return fail(CoreError::zip("a backup's records could not be packed"));
  }
  block.deflated.resize(size);
  block.deflated.shrink_to_fit();
  blocks_.push_back(std::move(block));
  open_.clear();
  return {};
}

CoreResult<void> PackedTexts::add(std::string_view text) {
  const std::uint64_t length = text.size();
  open_.append(reinterpret_cast<const char*>(&length), sizeof length);
  open_.append(text);
  ++count_;
  // Checked only after the whole text is in, so no text spans two blocks: one of 300 KiB makes a
  // single larger block.
  if (open_.size() >= kBlockBytes) TRY(pack());
  return {};
}

CoreResult<void> PackedTexts::seal() {
  TRY(pack());
  // Swapping frees the capacity, which clear would keep; the empty buffer makes the first next
  // load block 0.
  std::string().swap(open_);
  read_block_ = 0;
  read_at_ = 0;
  return {};
}

CoreResult<std::string_view> PackedTexts::next() {
  if (read_at_ >= open_.size()) {
    if (read_block_ >= blocks_.size()) return fail(CoreError::zip("a backup's records ended early"));
    Block& block = blocks_[read_block_++];
    open_.resize(block.size);
    uLongf size = static_cast<uLongf>(block.size);
    if (uncompress(reinterpret_cast<Bytef*>(open_.data()), &size, block.deflated.data(),
                   static_cast<uLong>(block.deflated.size())) != Z_OK ||
        size != block.size) {
      return fail(CoreError::zip("a backup's records could not be unpacked"));
    }
    // The deflated bytes go once inflated, so a second pass is impossible.
    std::vector<std::uint8_t>().swap(block.deflated);
    read_at_ = 0;
  }
  std::uint64_t length = 0;
  if (open_.size() - read_at_ < sizeof length) return fail(CoreError::zip("a backup's records are damaged"));
  std::memcpy(&length, open_.data() + read_at_, sizeof length);
  read_at_ += sizeof length;
  // Comparing with what remains avoids the overflow that adding a huge length to read_at_ could
  // cause.
  if (open_.size() - read_at_ < length) return fail(CoreError::zip("a backup's records are damaged"));
  std::string_view text(open_.data() + read_at_, length);
  read_at_ += length;
  return text;
}

}  // namespace kesta
