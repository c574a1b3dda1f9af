/*
 * Finds out which build is running and where an update should go: the bundle around the executable
 * if there is one, else a default location that depends on HOME.
 */
#include "updater/identity.h"

#include <system_error>

#include "app/build_facts.h"
#include "config/configuration.h"
#include "updater_bundle/layout.h"

namespace quillora::updater {

namespace fs = std::filesystem;

BuildInfo current_build_info() {
  return BuildInfo{config::built_in_configuration().version, std::string(app::build_facts::commit()),
                   std::string(app::build_facts::date())};
}

namespace {

bool is_app_extension(const fs::path& path) {
  const std::string extension = path.extension().string();
  // Four characters are the dot and three letters, which keeps the index below in range: "Q.APP"
  // goes on to the comparison, "Q.apple" does not. A folder named just ".app" has no extension and
  // is refused.
  if (extension.size() != 4 || extension[0] != '.') return false;
  const std::string_view app = "app";
  for (std::size_t i = 0; i < app.size(); ++i) {
    char c = extension[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != app[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> detect_running_app_bundle(const fs::path& executable) {
  fs::path current = executable;
  while (true) {
    // The path itself is tested before its parents, so "/opt/Q.app/bin/q" climbs two levels to
    // "/opt/Q.app", and of nested bundles the innermost wins.
    if (is_app_extension(current)) return current;
    fs::path parent = current.parent_path();
    // The root is its own parent; a relative path ends with an empty one.
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

std::optional<fs::path> detect_running_app_bundle() {
  std::error_code error;
  // The kernel's link names the running binary whatever the working directory or the command line
  // was.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  return detect_running_app_bundle(self);
}

fs::path default_install_target(const base::Context& context) {
  if (auto home = context.home()) {
    return *home / context.tools.user_applications_folder / updater_bundle::kBundleName;
  }
  return fs::path(context.tools.default_install_target);
}

}  // namespace quillora::updater
