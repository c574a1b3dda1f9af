#pragma once

#include <cstddef>
#include <expected>
#include <iterator>
#include <span>

namespace quillora::speech::reply_buffer {

// An engine's reply as read: one stretch of address space reserved up to
// its capacity, whose pages are only committed as the reply is written
// into them (in large pages where the system allows: a fault per small
// page costs more than the parse of it), so the reply is never moved,
// copied or zero-filled, and the parser reads it through a plain pointer.
class ReplyBuffer {
 public:
  // Reserves room for `capacity` bytes; answers errno on a failure.
  [[nodiscard]] static std::expected<ReplyBuffer, int> reserve(std::size_t capacity);

  ReplyBuffer(ReplyBuffer&& other) noexcept;
  ReplyBuffer& operator=(ReplyBuffer&& other) noexcept;
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  ~ReplyBuffer();

  // Room to read into: all that is left of the capacity.
  [[nodiscard]] std::span<char> space() { return {base_ + size_, capacity_ - size_}; }
  // `count` bytes of the last `space()` now hold reply.
  void commit(std::size_t count) { size_ += count; }
  [[nodiscard]] const char* data() const { return base_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  // Forgets the reply; the pages it used stay for the next one.
  void clear() { size_ = 0; }

 private:
  ReplyBuffer(char* mapping, std::size_t mapped, char* base, std::size_t capacity)
      : mapping_(mapping), mapped_(mapped), base_(base), capacity_(capacity) {}
  void release();

  char* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Where a reply that is still arriving gets more of itself.
class Source {
 public:
  // Waits until more than `have` bytes of the reply can be read; answers
  // how many can be read now, `have` once no more will come.
  virtual std::size_t more(std::size_t have) = 0;

 protected:
  ~Source() = default;
};

// The parser's input over a reply that may still be arriving: a pointer
// and the end of what has arrived, so each character costs what it costs
// over a string in memory; only at that end is the source asked for more.
class PullIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The end of the reply.
  PullIterator() = default;
  // The start of the reply at `base`, which `source` fills.
  PullIterator(const char* base, Source& source) : at_(base), limit_(base), base_(base), source_(&source) {}

  reference operator*() const { return *at_; }
  PullIterator& operator++() {
    ++at_;
    return *this;
  }
  PullIterator operator++(int) {
    PullIterator before = *this;
    ++at_;
    return before;
  }
  // Two iterators are equal only when both are at the end of the reply:
  // the end is all an input iterator is compared with.
  bool operator==(const PullIterator& other) const { return at_ == limit_ && at_end_both(other); }

 private:
  // Asks for more once the arrived bytes are used up; false at the end.
  bool refill() const;
  bool at_end_both(const PullIterator& other) const;

  const char* at_ = nullptr;
  mutable const char* limit_ = nullptr;
  const char* base_ = nullptr;
  Source* source_ = nullptr;
};

}  // namespace quillora::speech::reply_buffer
