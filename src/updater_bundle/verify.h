#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillora::updater_bundle {

// True when `bytes` contain the marker for `commit` at some position.
[[nodiscard]] bool contains_revision(std::string_view bytes, std::string_view commit);

// Checks that the bundle's executable was built from `commit`: its whole
// file contains the marker followed by the commit id.
[[nodiscard]] std::expected<void, std::string> verify_bundle_sha(const std::filesystem::path& bundle,
                                                                 std::string_view commit);

}  // namespace quillora::updater_bundle
