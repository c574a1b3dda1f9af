#include "git/diff_result.h"

#include "base/text.h"

namespace quillora::git {

namespace {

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

GitDiffResult build_diff_result(std::string path, const std::optional<std::string>& before,
                                const std::optional<std::string>& after) {
  GitDiffResult result;
  result.path = std::move(path);
  result.before_bytes = size_of(before);
  result.after_bytes = size_of(after);
  result.is_binary = looks_binary(before) || looks_binary(after);
  if (!result.is_binary) {
    result.before = before.value_or("");
    result.after = after.value_or("");
  }
  return result;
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
