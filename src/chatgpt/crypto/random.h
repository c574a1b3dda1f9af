#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::chatgpt::crypto {

inline constexpr std::string_view kRandomSource = "/dev/urandom";

// `count` bytes read from `source` (opened for this call only). Fails with
// "Failed to read /dev/urandom: {}" when it cannot be opened and "Failed to
// fill random bytes: {}" when a read fails or it ends early.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> random_bytes(
    std::size_t count, std::string_view source = kRandomSource);

}  // namespace quillora::chatgpt::crypto
