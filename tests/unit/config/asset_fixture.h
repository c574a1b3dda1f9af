#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/assets.h"
#include "config/embed/compress.h"

namespace quillora::config::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A table packed in memory the way the build packs web/: one Brotli stream
// per file, sorted by key. `raw` entries are stored as given (to plant
// streams that do not decode).
class PackedTable {
 public:
  PackedTable& add(std::string key, std::vector<std::uint8_t> bytes) {
    files_.emplace_back(std::move(key), embed::brotli_compress(bytes, 5));
    return *this;
  }
  PackedTable& add(std::string key, std::string_view text) { return add(std::move(key), bytes_of(text)); }
  PackedTable& add_raw(std::string key, std::vector<std::uint8_t> stored) {
    files_.emplace_back(std::move(key), std::move(stored));
    return *this;
  }

  AssetTable table() {
    std::ranges::sort(files_, {}, &std::pair<std::string, std::vector<std::uint8_t>>::first);
    entries_.clear();
    for (const auto& [key, stored] : files_) {
      entries_.push_back(AssetEntry{key, stored.data(), stored.size()});
    }
    return AssetTable(entries_);
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_;
  std::vector<AssetEntry> entries_;
};

}  // namespace quillora::config::testing
