#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One file before and after, as the page shows a change.
namespace quillora::git {

struct GitDiffResult {
  std::string path;
  std::string before;
  std::string after;
  bool is_binary = false;
  std::optional<std::uint64_t> before_bytes;
  std::optional<std::uint64_t> after_bytes;

  bool operator==(const GitDiffResult&) const = default;
};

// The record for `path` from the two sides (absent when the file did not
// exist on that side or could not be read). A side with a zero byte or
// invalid UTF-8 makes the pair binary: both texts are then empty, while the
// sizes stay.
[[nodiscard]] GitDiffResult build_diff_result(std::string path, const std::optional<std::string>& before,
                                              const std::optional<std::string>& after);

// {"path", "before", "after", "isBinary", "beforeBytes", "afterBytes"}.
[[nodiscard]] nlohmann::ordered_json to_json(const GitDiffResult& result);

}  // namespace quillora::git
