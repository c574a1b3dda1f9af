/*
 * Fills a buffer of the requested size from a random source and turns a failure into one of two
 * messages, depending on whether opening or reading went wrong.
 */
#include "chatgpt/crypto/random.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/random.h"

namespace quillora::chatgpt::crypto {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count, std::string_view source) {
  // Sized before the call, since the fill writes into existing elements.
  std::vector<std::uint8_t> bytes(count);
  auto filled = base::fill_random_from(std::filesystem::path(source), bytes);
  if (filled) return bytes;
  const auto& failure = filled.error();
  if (failure.step == base::RandomSourceError::Step::kOpen) {
    return std::unexpected(fmt::format("Failed to read /dev/urandom: {}", failure.reason));
  }
  return std::unexpected(fmt::format("Failed to fill random bytes: {}", failure.reason));
}

}  // namespace quillora::chatgpt::crypto
