/*
 * Splits a version string into numbers and text parts, then joins them with the product name and
 * fixed texts into the package record. The parser peels the string from the right: build part
 * first, then pre-release, then the three numbers. A failure comes back as a text quoting the
 * whole input, which package_info() passes on unchanged.
 */
#include "config/package_info.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace quillora::config {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `text` serves only the error message. from_chars refuses signs for an unsigned type and reports
// overflow past 64 bits; the end check refuses "1x", and the last test refuses "01" but lets "0"
// through.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    return std::unexpected(fmt::format("invalid version \"{}\"", text));
  }
  return value;
}

bool valid_identifiers(std::string_view dotted) {
  if (dotted.empty()) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = dotted.find('.', start);
    // Without a further dot the length is huge and substr cuts it to the rest. For "a." the second
    // round yields an empty part, so the text is refused.
    const std::string_view part = dotted.substr(start, dot - start);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return std::unexpected(fmt::format("invalid version \"{}\"", text)); };
  std::string_view rest = text;
  SemanticVersion version;
  // The build part goes first because it may itself hold a hyphen: "1.2.3+a-b" has build "a-b" and
  // no pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (!valid_identifiers(version.build)) {
      return invalid();
    }
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(version.pre_release)) {
      return invalid();
    }
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return invalid();
    }
    auto number = parse_number(rest.substr(0, dot), text);
    if (!number) {
      return std::unexpected(number.error());
    }
    *fields[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

std::expected<PackageInfo, std::string> package_info(std::string_view product_name, std::string_view version) {
  auto parsed = parse_semantic_version(version);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  return PackageInfo{
      .name = std::string(product_name),
      .version = std::move(*parsed),
      .authors = "",
      .description = "Desktop application for writing, presenting and sharing plain-text slide decks.",
      .package_name = "quillora-desktop",
  };
}

}  // namespace quillora::config
