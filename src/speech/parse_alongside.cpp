#include "speech/parse_alongside.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace quillora::speech::reply_buffer {

namespace {

// The most the parser takes in one go, so that it looks at an abandon
// often however far ahead the reading is.
constexpr std::size_t kParseWindow = 1 << 18;
// The size from which a parse on its own thread gains more than the thread
// costs.
constexpr std::size_t kAlongsideFrom = 1 << 18;

}  // namespace

ParseAlongside::ParseAlongside(const char* reply) : reply_(reply) {}

void ParseAlongside::start() {
  started_ = true;
  try {
    thread_ = std::thread([this] { parse(); });
  } catch (const std::system_error&) {
    // No thread to be had: `value()` parses instead.
  }
}

void ParseAlongside::arrived(std::size_t size) {
  if (ended_) return;
  state_.store(size, std::memory_order_release);
  if (!started_ && size >= kAlongsideFrom) start();
  if (thread_.joinable()) state_.notify_one();
}

nlohmann::ordered_json ParseAlongside::value() {
  const bool alongside = thread_.joinable();
  end(kComplete);
  if (!alongside) parse();
  return std::move(value_);
}

void ParseAlongside::abandon() { end(kAbandoned); }

void ParseAlongside::end(std::uint64_t how) {
  if (ended_) return;
  ended_ = true;
  state_.fetch_or(how, std::memory_order_release);
  if (thread_.joinable()) {
    state_.notify_one();
    thread_.join();
  }
}

void ParseAlongside::parse() {
  try {
    value_ = nlohmann::ordered_json::parse(PullIterator(reply_, *this), PullIterator(), nullptr, false);
  } catch (const std::exception&) {
    value_ = nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
}

std::size_t ParseAlongside::more(std::size_t have) {
  for (;;) {
    const std::uint64_t state = state_.load(std::memory_order_acquire);
    const auto now = static_cast<std::size_t>(state & kSize);
    if ((state & kAbandoned) != 0) return have;
    if (now > have) return std::min(now, have + kParseWindow);
    if ((state & kComplete) != 0) return have;
    state_.wait(state, std::memory_order_acquire);
  }
}

}  // namespace quillora::speech::reply_buffer
