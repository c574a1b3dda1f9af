#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <nlohmann/json.hpp>

#include "speech/reply_buffer.h"

namespace quillora::speech::reply_buffer {

// Parses a reply on a thread of its own while it is still being read, so
// that reading and parsing use two cores. The reader says how much has
// arrived, then either that no more will come or that the parse is
// abandoned. A short reply, or one where no thread can be started, is
// parsed when the value is asked for: a thread costs more than its parse.
class ParseAlongside final : private Source {
 public:
  // Parses the reply that arrives at `reply`, which stays where it is
  // until this ends.
  explicit ParseAlongside(const char* reply);
  ParseAlongside(const ParseAlongside&) = delete;
  ParseAlongside& operator=(const ParseAlongside&) = delete;
  ~ParseAlongside() { abandon(); }

  // The first `size` bytes of the reply are there to read.
  void arrived(std::size_t size);

  // No more arrives: the value of all that did (discarded when that is no
  // single JSON value).
  [[nodiscard]] nlohmann::ordered_json value();

  // The parse stops where it is; its value is no longer wanted.
  void abandon();

 private:
  // The size that has arrived and how the reply ended share one word, so
  // that one wait sees either.
  static constexpr std::uint64_t kComplete = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kAbandoned = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kSize = kAbandoned - 1;

  void start();
  void end(std::uint64_t how);
  void parse();
  std::size_t more(std::size_t have) override;

  const char* reply_;
  std::atomic<std::uint64_t> state_{0};
  bool started_ = false;
  bool ended_ = false;
  nlohmann::ordered_json value_{};
  std::thread thread_{};
};

}  // namespace quillora::speech::reply_buffer
