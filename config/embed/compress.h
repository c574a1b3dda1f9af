#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quillora::config::embed {

// One complete Brotli stream holding `bytes`. Quality 11 is what the packer
// uses; tests may ask for less to stay fast.
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality = 11);

}  // namespace quillora::config::embed
