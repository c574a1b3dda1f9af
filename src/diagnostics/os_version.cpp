/*
 * Extracts an OS version string from either a property list or an os-release file by plain text
 * search, with no XML or shell parser. The read function loads the file under a size cap and picks
 * the extractor by extension; a failed read and an absent version both come back as an empty
 * string.
 */
#include "diagnostics/os_version.h"

#include "base/files.h"

namespace quillora::diagnostics::os_version {

namespace {

// The text after the first `open` up to the next `until` (or the end).
std::string_view between(std::string_view text, std::string_view open, std::string_view until) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + open.size());
  // When `until` is absent, find gives npos and substr keeps everything to the end.
  return text.substr(0, text.find(until));
}

constexpr std::size_t kMaxSourceBytes = 1 << 20;

}  // namespace

std::string from_system_version_plist(std::string_view text) {
  constexpr std::string_view kKey = "<key>ProductVersion</key>";
  constexpr std::string_view kString = "<string>";
  // Checked separately because between returns the same empty view for a missing marker and for a
  // marker with nothing after it.
  if (text.find(kKey) == std::string_view::npos) return {};
  const std::string_view after_key = between(text, kKey, kKey);
  if (after_key.find(kString) == std::string_view::npos) return {};
  const std::string_view value = between(after_key, kString, kString);
  // "<string>14.5</string>" yields "14.5"; without a closing tag the text runs on to the next
  // "<string>" or the end.
  return std::string(value.substr(0, value.find("</string>")));
}

// VERSION_ID=12 or VERSION_ID="22.04"; the last assignment wins, as a shell
// sourcing the file would see it.
std::string from_os_release(std::string_view text) {
  std::string version;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view row = text.substr(0, feed);
    // The npos test matters: npos + 1 wraps to 0, which would restart the same text and loop
    // forever.
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    if (!row.starts_with("VERSION_ID=")) continue;
    row.remove_prefix(11);
    // Only a matching pair of quotes is stripped, so "22.04" in quotes becomes 22.04. The size
    // test stops a lone quote from counting as both ends.
    if (row.size() >= 2 && (row.front() == '"' || row.front() == '\'') && row.back() == row.front()) {
      row = row.substr(1, row.size() - 2);
    }
    version = std::string(row);
  }
  return version;
}

std::string read(const std::filesystem::path& source) {
  base::ReadOptions options;
  options.max_bytes = kMaxSourceBytes;
  auto text = base::read_file(source, options);
  if (!text) return {};
  // The match is exact: anything but ".plist" is parsed as os-release text.
  return source.extension() == ".plist" ? from_system_version_plist(*text) : from_os_release(*text);
}

}  // namespace quillora::diagnostics::os_version
