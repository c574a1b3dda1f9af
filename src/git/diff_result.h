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

// The most a diff reads of one side. A larger side is only measured, and
// the pair answers as binary (empty texts, sizes kept): no window waits
// for, and no memory holds, a file of any size.
inline constexpr std::uint64_t kMaxDiffSideBytes = 8 * 1024 * 1024;

// One side of a change as it was read: absent, read whole, or too large to
// read and only measured.
struct DiffSide {
  std::optional<std::string> bytes;
  std::optional<std::uint64_t> too_large;  // the size of a side not read

  static DiffSide absent() { return {}; }
  static DiffSide of(std::string read) { return {std::move(read), std::nullopt}; }
  static DiffSide measured(std::uint64_t size) { return {std::nullopt, size}; }
};

[[nodiscard]] GitDiffResult build_diff_result(std::string path, const DiffSide& before, const DiffSide& after);

// The record for `path` from the two sides (absent when the file did not
// exist on that side or could not be read). A side with a zero byte or
// invalid UTF-8 makes the pair binary: both texts are then empty, while the
// sizes stay.
[[nodiscard]] GitDiffResult build_diff_result(std::string path, const std::optional<std::string>& before,
                                              const std::optional<std::string>& after);

// {"path", "before", "after", "isBinary", "beforeBytes", "afterBytes"}.
[[nodiscard]] nlohmann::ordered_json to_json(const GitDiffResult& result);

}  // namespace quillora::git
