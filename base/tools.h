#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/environment.h"

namespace quillora::base {

// A program together with the arguments that always come first, for tools
// whose stand-in on this platform needs an option (a recursive copy).
struct ToolCommand {
  std::string program;
  std::vector<std::string> leading_args;

  // program, leading_args..., then `args`: ready for `Command::argv`.
  [[nodiscard]] std::vector<std::string> argv(std::vector<std::string> args) const;
  bool operator==(const ToolCommand&) const = default;
};

// The adapter that speaks the `security` command lines and stores through
// the desktop's Secret Service; built beside the application.
inline constexpr std::string_view kSecurityAdapterName = "quillora-security";

// Where every outside program and fixed path the application uses is found.
// Code never spells these paths itself: it reads them from the `ToolPaths` in
// its `Context`, so a test can point each one at a stand-in.
//
// A default-constructed value holds this platform's paths without any probing
// of the file system; `platform()` adds the few choices that depend on what
// is installed.
struct ToolPaths {
  // Looked up by bare name on the child's search path.
  std::string curl_on_path = "curl";
  std::string security_on_path = "security";
  std::string git = "git";
  std::string npm_on_path = "npm";
  // Opens a folder, file or URL with the desktop's default handler.
  ToolCommand open{"xdg-open", {}};

  // Fixed paths.
  std::string curl = "/usr/bin/curl";
  std::string security = "/usr/bin/security";
  std::string false_program = "/usr/bin/false";
  std::string sh = "/bin/sh";
  std::string sleep = "/bin/sleep";
  std::string nc = "/usr/bin/nc";
  // Copies a folder tree, keeping modes and links, to a place that does not
  // exist yet: `copy_tree.argv({from, to})`.
  ToolCommand copy_tree{"/bin/cp", {"-a", "-T"}};

  // npm when it is not beside the Node executable, tried in order.
  std::vector<std::string> npm_fallbacks{"/opt/homebrew/bin/npm", "/usr/local/bin/npm"};
  // The Node executable tried after an explicit choice and before PATH.
  std::string node_fixed = "/opt/homebrew/Cellar/node/26.13.1_2/bin/node";
  // Node tried after PATH, in order.
  std::vector<std::string> node_fallbacks{"/opt/homebrew/bin/node", "/usr/local/bin/node"};
  // Folders searched for the media encoder after PATH, in order.
  std::vector<std::string> ffmpeg_folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  std::string ffmpeg_name = "ffmpeg";
  // Extra folders put on build tools' PATH when they exist, in order.
  std::vector<std::string> build_extra_folders{"/opt/homebrew/bin", "/usr/local/bin"};
  // Folders always appended to build tools' PATH.
  std::vector<std::string> system_folders{"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  // The native toolchain's per-user program folder, relative to HOME.
  std::string user_toolchain_folder = ".local/bin";

  // The shell used when SHELL is unset or empty.
  std::string login_shell_fallback = "/bin/zsh";
  // Where the git credential helper makes its private folder.
  std::string askpass_base = "/tmp";
  // Where an update installs the application when it is not running from a
  // bundle: the bundle inside this folder under HOME, and the fixed path only
  // when HOME is unset or empty (this platform has no shared applications
  // folder, and creating one at the root would need root). Tests must point
  // HOME into their temporary folder.
  std::string user_applications_folder = "Applications";
  std::string default_install_target = "/Applications/Quillora.app";
  // Read once for the operating system's version.
  std::string system_version_file = "/etc/os-release";
  // The source checkout used when VEXA_REPO is unset: the tree this program
  // was built from.
  std::string default_checkout;
  std::string random_source = "/dev/urandom";
  std::string null_device = "/dev/null";

  // This platform's values; the login-shell fall-back becomes /bin/bash (then
  // /bin/sh) when /bin/zsh is not installed, and `nc` /usr/bin/nc.openbsd
  // when that is installed. Both `security` fields name our
  // own Keychain adapter (`kSecurityAdapterName`) beside the running
  // executable: this platform has no `security` tool, and a program of that
  // name found elsewhere must never receive our secrets.
  [[nodiscard]] static ToolPaths platform();

  // Every program field (not the folders or fixed data paths) pointed at
  // `folder`/<name>, where <name> is the usual program name: "curl",
  // "security", "git", "npm", "false", "sh", "sleep", "nc", "open", "ditto",
  // "node", "zsh". Handy for tests that fill `folder` with stand-ins.
  [[nodiscard]] static ToolPaths standins(const std::filesystem::path& folder);

  bool operator==(const ToolPaths&) const = default;
};

// What code that runs outside programs or reads the environment receives:
// the tool paths, an environment snapshot (instead of getenv) and a clock.
// Cheap to copy.
struct Context {
  ToolPaths tools;
  Environment environment;
  std::shared_ptr<const Clock> clock = Clock::real();

  // Platform tools, the process's environment snapshot and the real clock.
  [[nodiscard]] static Context from_process();

  // HOME from the snapshot when set and not empty.
  [[nodiscard]] std::optional<std::filesystem::path> home() const;
};

// True for a regular file (links followed) that the caller may execute.
[[nodiscard]] bool is_executable_file(const std::filesystem::path& path);

// The first executable regular file named `name` in the folders of
// `search_path` (split at ":", empty entries skipped). A name that contains
// "/" is checked as it is, without searching.
[[nodiscard]] std::optional<std::filesystem::path> find_in_search_path(std::string_view name,
                                                                       std::string_view search_path);

// Same, on the PATH of `environment`; an unset PATH finds only names with "/".
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name,
                                                                const Environment& environment);

}  // namespace quillora::base
