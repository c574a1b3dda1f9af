/*
 * Fills fixed-size blocks in order and walks them again; block boundaries follow from the total
 * size alone, as every block before the last is full.
 */
#include "speech/reply_blocks.h"

#include <algorithm>

namespace quillora::speech::reply_blocks {

std::span<char> ReplyBlocks::space() {
  // With blocks of 4 bytes and size 6, two blocks give 6 - 4 = 2 used. A new block nothing was
  // committed to gives 0 and is offered again.
  const std::size_t used = size_ - (blocks_.empty() ? 0 : (blocks_.size() - 1) * block_size_);
  if (blocks_.empty() || used == block_size_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size_));
    return {blocks_.back().get(), block_size_};
  }
  return {blocks_.back().get() + used, block_size_ - used};
}

void ReplyBlocks::commit(std::size_t count) { size_ += count; }

void ReplyBlocks::clear() {
  // The first block stays for the next reading.
  blocks_.resize(std::min<std::size_t>(blocks_.size(), 1));
  size_ = 0;
}

std::size_t ReplyBlocks::used_in(std::size_t index) const {
  const std::size_t before = index * block_size_;
  return size_ <= before ? 0 : std::min(block_size_, size_ - before);
}

void ReplyBlocks::Iterator::enter(std::size_t block) {
  block_ = block;
  // An empty last block counts as the end too, so the iterator then equals end().
  const std::size_t used = block < owner_->blocks_.size() ? owner_->used_in(block) : 0;
  if (used == 0) {
    at_ = nullptr;
    stop_ = nullptr;
    return;
  }
  at_ = owner_->blocks_[block].get();
  stop_ = at_ + used;
}

}  // namespace quillora::speech::reply_blocks
