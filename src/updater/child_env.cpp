/*
 * Works out which folders a build tool searches, which npm to run, whether dependencies must be
 * installed and which line of a failed tool's output to show. The functions share no state and
 * touch the file system only to test paths. A caller resolves npm first, because its location
 * feeds build_child_path, whose folders join_search_path then turns into one PATH value.
 */
#include "updater/child_env.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "updater_bundle/layout.h"

namespace quillora::updater::child_env {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

void push_unique_dir(std::vector<fs::path>& dirs, const fs::path& dir) {
  // The first occurrence keeps its place, so a folder repeated later, say in the inherited PATH,
  // does not lose its precedence.
  const bool known = std::ranges::any_of(dirs, [&](const fs::path& known_dir) { return base::same_path(known_dir, dir); });
  if (!known) dirs.push_back(dir);
}

std::vector<fs::path> build_child_path(const PathInputs& inputs, const base::ToolPaths& tools) {
  std::vector<fs::path> dirs;
  push_unique_dir(dirs, inputs.checkout / "node_modules" / ".bin");
  if (inputs.node) {
    const fs::path folder = inputs.node->parent_path();
    // A bare "node" has an empty parent and a root path is its own parent; neither gives a folder
    // to add.
    if (!folder.empty() && folder != *inputs.node) push_unique_dir(dirs, folder);
  }
  // The bare name that resolve_npm_program may fall back to is not absolute and adds nothing here.
  if (const fs::path npm(inputs.npm_program); npm.is_absolute()) push_unique_dir(dirs, npm.parent_path());
  if (inputs.home) {
    const fs::path toolchain = fs::path(*inputs.home) / tools.user_toolchain_folder;
    if (is_folder(toolchain)) push_unique_dir(dirs, toolchain);
  }
  for (const auto& extra : tools.build_extra_folders) {
    if (is_folder(extra)) push_unique_dir(dirs, extra);
  }
  if (inputs.path) {
    std::string_view rest = *inputs.path;
    while (true) {
      const std::size_t colon = rest.find(':');
      // Without a further colon, substr takes the whole remainder. Empty entries are dropped
      // because in a PATH they mean the current folder: "/a::/b" adds just /a and /b.
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) push_unique_dir(dirs, fs::path(entry));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& system : tools.system_folders) push_unique_dir(dirs, system);
  return dirs;
}

std::optional<std::string> join_search_path(const std::vector<fs::path>& dirs) {
  std::string joined;
  for (const auto& dir : dirs) {
    const std::string text = dir.string();
    // PATH has no way to escape a colon: "/src/a:b" would be searched as "/src/a" and "b".
    if (text.find(':') != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined.push_back(':');
    joined.append(text);
  }
  return joined;
}

std::optional<std::string> last_detail_line(std::string_view stderr_bytes) {
  const std::string text = base::decode_lossy(stderr_bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    // Walks backwards from the end. For "a\nb\n" the first pass cuts at the final newline and sees
    // an empty line, the second cuts after "a" and returns "b".
    const std::size_t cut = rest.rfind('\n', rest.size() - 1);
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    line = base::trim(line);
    if (line.empty() || line.find("A complete log of this run") != std::string_view::npos) continue;
    return std::string(line);
  }
  return std::nullopt;
}

bool needs_dependency_install(const fs::path& checkout, const std::optional<std::string>& lock_before,
                              const std::optional<std::string>& lock_now) {
  // A missing id differs from a present one, so a lock file that appears or vanishes also forces
  // an install.
  if (lock_before != lock_now) return true;
  const fs::path launchers = checkout / "node_modules" / ".bin";
  return !exists_following_links(launchers / updater_bundle::kWebBundlerLauncher) ||
         !exists_following_links(launchers / updater_bundle::kDesktopPackagerLauncher);
}

std::string resolve_npm_program(const std::optional<fs::path>& node, const base::ToolPaths& tools) {
  if (node) {
    const fs::path folder = node->parent_path();
    if (!folder.empty() && folder != *node && is_regular(folder / "npm")) return (folder / "npm").string();
  }
  for (const auto& fallback : tools.npm_fallbacks) {
    if (is_regular(fallback)) return fallback;
  }
  // Not tested for existence: a missing npm shows up only when the tool is started.
  return tools.npm_on_path;
}

}  // namespace quillora::updater::child_env
