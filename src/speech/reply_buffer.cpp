#include "speech/reply_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillora::speech::reply_buffer {

std::expected<ReplyBuffer, int> ReplyBuffer::reserve(std::size_t capacity) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t mapped = (capacity + page - 1) / page * page;
  if (mapped == 0) return ReplyBuffer(nullptr, 0, 0);
  // No swap is set aside for the whole reservation: only what a reply
  // writes is ever committed.
  void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return std::unexpected(errno);
  return ReplyBuffer(static_cast<char*>(base), mapped, capacity);
}

ReplyBuffer::ReplyBuffer(ReplyBuffer&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

ReplyBuffer& ReplyBuffer::operator=(ReplyBuffer&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReplyBuffer::~ReplyBuffer() { release(); }

void ReplyBuffer::release() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = capacity_ = size_ = 0;
}

bool PullIterator::refill() const {
  if (source_ == nullptr) return false;
  // The buffer never moves, so what was read stays where `at_` points.
  while (buffer_->data() + buffer_->size() <= at_) {
    if (!source_->more()) return false;
  }
  limit_ = buffer_->data() + buffer_->size();
  return true;
}

bool PullIterator::at_end_both(const PullIterator& other) const {
  if (refill()) return false;
  return other.at_ == other.limit_ && !other.refill();
}

}  // namespace quillora::speech::reply_buffer
