#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tools.h"

// The search path and the failure detail of the build tools an update runs
// in the checkout.
namespace quillora::updater::child_env {

// What the search path is built from.
struct PathInputs {
  std::filesystem::path checkout;
  std::optional<std::filesystem::path> node;
  std::string npm_program;
  std::optional<std::string> home;
  std::optional<std::string> path;
};

// Appends `dir` unless an equal path (component by component: "/usr/bin/"
// equals "/usr/bin") is already in `dirs`.
void push_unique_dir(std::vector<std::filesystem::path>& dirs, const std::filesystem::path& dir);

// The folders of a build tool's PATH, in order: the checkout's
// node_modules/.bin, Node's folder, npm's folder (absolute only), the
// toolchain's per-user folder under HOME and the extra folders when they
// exist, the inherited PATH, then the system folders.
[[nodiscard]] std::vector<std::filesystem::path> build_child_path(const PathInputs& inputs,
                                                                  const base::ToolPaths& tools);

// The folders joined with ":"; nothing when a folder itself holds ":".
[[nodiscard]] std::optional<std::string> join_search_path(const std::vector<std::filesystem::path>& dirs);

// The last line of a tool's error output that says something: blank lines
// and npm's pointer to its log file are skipped.
[[nodiscard]] std::optional<std::string> last_detail_line(std::string_view stderr_bytes);

}  // namespace quillora::updater::child_env
