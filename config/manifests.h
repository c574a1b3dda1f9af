#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::config {

// Key of the application's own permission manifest.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// One permission: it names exactly one command, as allowed or as denied.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// Members are bare identifiers inside a plugin's manifest and
// "manifest:identifier" inside the "core" manifest.
struct PermissionSet {
  std::string identifier;
  std::vector<std::string> members;
};

struct Manifest {
  std::string key;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The application's manifest: an allow and a deny permission per command of
// `commands`, no default set.
Manifest application_manifest(std::span<const std::string_view> commands);

// The manifests of the framework's core plugins and of the dialog and
// updater plugins, keyed by manifest key ("core", "core:window", "dialog"…).
Manifests framework_manifests();

// Every manifest the application carries: its own and the framework's.
Manifests all_manifests();

// The key of a framework command: "plugin:", the plugin ("core:window"
// gives "window"), "|" and the command. An application command's key is its
// name unchanged.
std::string command_key(std::string_view manifest_key, std::string_view command);

}  // namespace quillora::config
