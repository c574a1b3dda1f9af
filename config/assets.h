#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillora::config {

// One file of the embedded web interface: its URL path ("/index.html") and
// one complete Brotli stream of its bytes.
struct AssetEntry {
  std::string_view key;
  const unsigned char* stored;
  std::size_t stored_size;

  std::span<const std::uint8_t> stored_bytes() const { return {stored, stored_size}; }
};

// Read-only view of a table of entries sorted by key in byte order. Cheap to
// copy; the entries must outlive it (the embedded table lives for the whole
// process). Safe to read from several threads at once.
class AssetTable {
 public:
  AssetTable() = default;
  // The packer writes an empty table as one placeholder entry without bytes.
  explicit AssetTable(std::span<const AssetEntry> sorted_entries)
      : entries_(sorted_entries.size() == 1 && sorted_entries.front().key.empty() ? sorted_entries.first(0)
                                                                                   : sorted_entries) {}

  // The entry of `key`; a key without a leading "/" is looked up with one.
  const AssetEntry* find(std::string_view key) const;

  // The decoded bytes of `key`, or nothing when the key is absent or its
  // stored bytes do not decode. Decodes anew on every call.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// Decodes one Brotli stream into a buffer that starts at the stored size and
// grows, feeding the decoder through 4,096-byte input and output windows.
// Truncated, corrupt or trailing-garbage input yields nothing.
std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stored);

// The web interface packed into this executable at build time.
AssetTable embedded_assets();

}  // namespace quillora::config
