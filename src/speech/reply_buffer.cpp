#include "speech/reply_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace quillora::speech::reply_buffer {

namespace {

// The size of a large page on the machines the application runs on; where
// it is another, the hint below only does less.
constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

std::expected<ReplyBuffer, int> ReplyBuffer::reserve(std::size_t capacity) {
  if (capacity == 0) return ReplyBuffer(nullptr, 0, nullptr, 0);
  // Room to start the reply on a large page's boundary.
  const std::size_t mapped = capacity + kLargePage;
  // No swap is set aside for the whole reservation: only what a reply
  // writes is ever committed.
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return std::unexpected(errno);
  const auto at = reinterpret_cast<std::uintptr_t>(mapping);
  char* base = static_cast<char*>(mapping) + ((kLargePage - at % kLargePage) % kLargePage);
  // Only a hint: without large pages the reply is read all the same. A
  // reply that fits in the first large page is most replies, and costs a
  // small page or two that way rather than the clearing of a large one.
  if (capacity > kLargePage) (void)::madvise(base + kLargePage, capacity - kLargePage, MADV_HUGEPAGE);
  return ReplyBuffer(static_cast<char*>(mapping), mapped, base, capacity);
}

ReplyBuffer::ReplyBuffer(ReplyBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReplyBuffer::~ReplyBuffer() { release(); }

void ReplyBuffer::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = base_ = nullptr;
  mapped_ = capacity_ = size_ = 0;
}

bool PullIterator::refill() const {
  if (source_ == nullptr) return false;
  // The reply never moves, so what was read stays where `at_` points.
  const auto have = static_cast<std::size_t>(limit_ - base_);
  const std::size_t now = source_->more(have);
  if (now <= have) return false;
  limit_ = base_ + now;
  return true;
}

bool PullIterator::at_end_both(const PullIterator& other) const {
  if (refill()) return false;
  return other.at_ == other.limit_ && !other.refill();
}

}  // namespace quillora::speech::reply_buffer
