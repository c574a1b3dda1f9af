#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillora::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH", optionally followed by "-pre.release" and "+build".
// Numbers have no leading zeros; identifiers are non-empty [0-9A-Za-z-].
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The package information of this build, from the product name and version.
std::expected<PackageInfo, std::string> package_info(std::string_view product_name, std::string_view version);

}  // namespace quillora::config
