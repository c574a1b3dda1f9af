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

// Whether npm ci must run: unless both lock ids are equal (both none, or
// the same text) and both build-tool launchers exist in the checkout's
// node_modules/.bin (links followed: a dangling one is missing).
[[nodiscard]] bool needs_dependency_install(const std::filesystem::path& checkout,
                                            const std::optional<std::string>& lock_before,
                                            const std::optional<std::string>& lock_now);

// The npm to run: "npm" beside Node when it is a regular file (links
// followed), else the first regular file of `tools.npm_fallbacks`, else the
// bare name, looked up on the child's PATH.
[[nodiscard]] std::string resolve_npm_program(const std::optional<std::filesystem::path>& node,
                                              const base::ToolPaths& tools);

}  // namespace quillora::updater::child_env
