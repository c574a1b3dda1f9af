#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/tools.h"

namespace quillora::updater {

// The identity of a build: its version, the commit it was made from (may be
// empty) and its build date (YYYY-MM-DD, may be empty).
struct BuildInfo {
  std::string version;
  std::string commit;
  std::string date;

  bool operator==(const BuildInfo&) const = default;
};

// The running executable's identity, read from the marker it carries.
[[nodiscard]] BuildInfo current_build_info();

// The nearest of `executable` and its ancestors whose extension is "app" in
// any ASCII case; nothing when there is none.
[[nodiscard]] std::optional<std::filesystem::path> detect_running_app_bundle(const std::filesystem::path& executable);
// The same for the running executable; nothing when /proc cannot say.
[[nodiscard]] std::optional<std::filesystem::path> detect_running_app_bundle();

// Where an install goes when the executable is in no bundle: the bundle in
// the applications folder under HOME, or the fixed path when HOME is unset
// or empty.
[[nodiscard]] std::filesystem::path default_install_target(const base::Context& context);

}  // namespace quillora::updater
