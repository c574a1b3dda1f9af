#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quillora::base {

// Which step of reading the random source failed, with the system's reason
// ("No such file or directory", "unexpected end of file").
struct RandomSourceError {
  enum class Step { kOpen, kRead };
  Step step = Step::kOpen;
  std::string reason;
};

// Fills `out` from `source` (normally /dev/urandom; tests point it
// elsewhere), opened for this call only.
std::expected<void, RandomSourceError> fill_random_from(const std::filesystem::path& source,
                                                        std::span<std::uint8_t> out);

// Fills `out` from /dev/urandom (short reads and EINTR retried). The error
// names the step and the system's reason.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

// `count` bytes from /dev/urandom.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

}  // namespace quillora::base
