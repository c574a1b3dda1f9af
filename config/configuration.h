#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillora::config {

enum class IpcPattern { Direct };

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
};

// The configuration carried by the executable. Only `identifier`, `windows`,
// the page switches, `csp`, `dev_server` and the product name are read while
// the application runs; the rest describes packaging.
struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Declared windows: none, every window is built in code.
  std::vector<nlohmann::json> windows;
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool modify_asset_csp = false;
  AssetProtocol asset_protocol;
  IpcPattern ipc_pattern = IpcPattern::Direct;
  std::vector<nlohmann::json> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> tray_icon;
  std::optional<std::string> app_directories;
  bool private_macos_api = false;
  bool global_api_object = false;
  // Build-time only: where the packed web files come from, and the bundle's
  // icons, relative to the folder of the configuration.
  std::string web_root;
  std::optional<std::string> dev_server;
  std::optional<std::string> before_commands;
  std::vector<std::string> bundle_icons;
  std::optional<std::vector<std::string>> file_associations;
  std::optional<std::string> category;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> license;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::map<std::string, nlohmann::json> plugins;
};

// The values this executable carries.
Configuration built_in_configuration();

}  // namespace quillora::config
