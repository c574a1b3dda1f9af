/*
 * Builds the before-and-after record of one changed file and its JSON form. Both ways in lead to
 * the same rule: if either side is binary or was too large to read, neither text is passed on, but
 * the known sizes are.
 */
#include "git/diff_result.h"

#include "base/text.h"

namespace quillora::git {

namespace {

// An absent side is not binary, so an added or deleted text file still shows its text.
bool looks_binary(const std::optional<std::string>& side) {
  return side && (side->find('\0') != std::string::npos || !base::is_valid_utf8(*side));
}

std::optional<std::uint64_t> size_of(const std::optional<std::string>& side) {
  if (!side) return std::nullopt;
  return side->size();
}

nlohmann::ordered_json size_json(const std::optional<std::uint64_t>& size) {
  if (!size) return nullptr;
  return *size;
}

}  // namespace

GitDiffResult build_diff_result(std::string path, const DiffSide& before, const DiffSide& after) {
  GitDiffResult result;
  result.path = std::move(path);
  // Whether a side was too large is told by the presence of the size, not by its value. A 9 MiB
  // side against 120 read bytes gives 9437184 and 120, marked binary with empty texts.
  result.before_bytes = before.too_large ? before.too_large : size_of(before.bytes);
  result.after_bytes = after.too_large ? after.too_large : size_of(after.bytes);
  result.is_binary = before.too_large || after.too_large || looks_binary(before.bytes) || looks_binary(after.bytes);
  if (!result.is_binary) {
    // An absent side and an empty file both give an empty text here; only the size, null or 0,
    // tells them apart.
    result.before = before.bytes.value_or("");
    result.after = after.bytes.value_or("");
  }
  return result;
}

GitDiffResult build_diff_result(std::string path, const std::optional<std::string>& before,
                                const std::optional<std::string>& after) {
  return build_diff_result(std::move(path), DiffSide{before, std::nullopt}, DiffSide{after, std::nullopt});
}

nlohmann::ordered_json to_json(const GitDiffResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = result.path;
  out["before"] = result.before;
  out["after"] = result.after;
  out["isBinary"] = result.is_binary;
  out["beforeBytes"] = size_json(result.before_bytes);
  out["afterBytes"] = size_json(result.after_bytes);
  return out;
}

}  // namespace quillora::git
