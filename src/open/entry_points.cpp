/*
 * Turns URLs and command-line arguments into filesystem paths, and finds the label of the focused
 * window. The functions share no state and never look at the disk, so a path answered here may not
 * exist or may be of an unsupported kind.
 */
#include "app/labels.h"
#include "base/percent_encoding.h"
#include "base/url.h"
#include "open/open.h"

namespace quillora::open {

std::expected<std::filesystem::path, std::string> resolve_opened_url(std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed || parsed->scheme != "file") {
    return std::unexpected("Unsupported URL scheme for opening in Quillora: " + std::string(url));
  }
  // Only local files: "file:///x" or "file://localhost/x".
  bool local = !parsed->host || parsed->host->empty() || *parsed->host == "localhost";
  // Decoded before the checks, so an encoded "%00" meets the NUL test as well; "/a%20b" becomes
  // "/a b".
  std::string path = base::percent_decode(parsed->path);
  if (!local || path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return std::unexpected("Could not resolve file path from URL: " + std::string(url));
  }
  return std::filesystem::path(path);
}

std::vector<std::filesystem::path> startup_file_args(const std::vector<std::string>& arguments) {
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // Anything starting with '-' is taken for an option, so such a file must be given as
    // "./-talk.md".
    if (!arguments[i].empty() && arguments[i].front() != '-') paths.emplace_back(arguments[i]);
  }
  return paths;
}

std::optional<std::string> focused(const framework::AppHandle& app) {
  for (const auto& window : app.windows()) {
    if (app::is_presenter_console(window.label())) continue;
    if (auto is_focused = window.is_focused(); is_focused && *is_focused) return window.label();
  }
  return std::nullopt;
}

}  // namespace quillora::open
