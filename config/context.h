#pragma once

#include "config/acl.h"
#include "config/assets.h"
#include "config/configuration.h"
#include "config/icon.h"
#include "config/package_info.h"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quillora::config {

// Everything the application carries about itself, built once at start-up
// and read-only afterwards (readable from any thread without a lock).
struct ApplicationContext {
  Configuration config;
  AssetTable assets;
  WindowIcon default_icon;
  PackageInfo package_info;
  IpcPattern ipc_pattern = IpcPattern::Direct;
  std::shared_ptr<const CapabilityTable> capabilities;
  // Scripts that would define a global API object in pages: none.
  std::vector<std::string> plugin_scripts;
};

// Builds the context around the given table of embedded files. Fails only
// when the version does not parse or a capability pattern does not compile.
std::expected<ApplicationContext, std::string> build_context(AssetTable assets);

}  // namespace quillora::config
