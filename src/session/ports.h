#pragma once

#include <cstdint>
#include <filesystem>

// Which loopback ports a document's session host is tried on: 20 ports
// from 41000-48999, starting at one derived from the document's path, so a
// document usually gets the same port from one opening to the next.
namespace quillora::session::ports {

inline constexpr std::uint16_t kFirstPort = 41000;
inline constexpr std::uint32_t kPortCount = 8000;
inline constexpr std::uint32_t kCandidates = 20;

// FNV-1a (32 bit) of the path's text (invalid UTF-8 replaced), mod 8000.
[[nodiscard]] std::uint32_t base_of(const std::filesystem::path& document);

// The j-th candidate for a base: wraps from 48999 to 41000.
[[nodiscard]] constexpr std::uint16_t candidate(std::uint32_t base, std::uint32_t j) {
  return static_cast<std::uint16_t>(kFirstPort + (base + j) % kPortCount);
}

// True when a TCP listener can be bound to 127.0.0.1:port; it is closed at
// once (no connection is made).
[[nodiscard]] bool can_bind(std::uint16_t port);

}  // namespace quillora::session::ports
