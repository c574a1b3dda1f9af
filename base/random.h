#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quillora::base {

// Fills `out` from /dev/urandom (short reads and EINTR retried). The error
// names the step and the system's reason.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

// `count` bytes from /dev/urandom.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

}  // namespace quillora::base
