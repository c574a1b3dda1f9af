#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace quillora::speech::reply_blocks {

// An engine's reply as read: blocks filled one after the other, never
// moved, copied or zero-filled, and read in place by the parser through
// `begin()`/`end()`.
class ReplyBlocks {
 public:
  explicit ReplyBlocks(std::size_t block_size) : block_size_(block_size) {}

  // Room to read into: what is left of the last block, or a new block.
  std::span<char> space();
  // `count` bytes of the last `space()` now hold reply.
  void commit(std::size_t count);
  [[nodiscard]] std::size_t size() const { return size_; }
  void clear();

  // The reply's bytes in order, block after block.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    reference operator*() const { return *at_; }
    Iterator& operator++() {
      if (++at_ == stop_) enter(block_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    friend class ReplyBlocks;
    Iterator(const ReplyBlocks* owner, std::size_t block) : owner_(owner) { enter(block); }
    void enter(std::size_t block);

    const ReplyBlocks* owner_ = nullptr;
    std::size_t block_ = 0;
    const char* at_ = nullptr;  // null at the end
    const char* stop_ = nullptr;
  };
  [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(); }

 private:
  // Bytes of reply in block `index`.
  [[nodiscard]] std::size_t used_in(std::size_t index) const;

  std::size_t block_size_;
  std::vector<std::unique_ptr<char[]>> blocks_{};
  std::size_t size_ = 0;
};

}  // namespace quillora::speech::reply_blocks
