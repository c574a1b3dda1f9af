/*
 * Works out which Node binary and which two scripts to start: those bundled near the executable,
 * or those of a checkout. The choice is made once, in launcher; after that a missing file is an
 * error with its own message, not a reason to try the other source. Both ways need the same four
 * files under their root and differ in where Node comes from: the bundle brings its own, a
 * checkout has it searched for by find_node. Nothing is started or cached here, so each call looks
 * at the disk again.
 */
#include "session/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::session {

namespace {

namespace fs = std::filesystem;

// The braces in these messages are filled by with_path with the path concerned; kNoNode has none
// and is used as it stands.
constexpr std::string_view kBundleMissing = "{} is missing. Package the app again with npm run desktop:package.";
constexpr std::string_view kCheckoutGone =
    "{} no longer exists. Build the app again from the main checkout, or set VEXA_REPO to a checkout.";
constexpr std::string_view kCheckoutMissing = "{} is missing. In the checkout, run npm run build and npm run build:cli.";
constexpr std::string_view kNoNode = "Node is not found. Set VEXA_NODE to the Node that runs the checkout.";

bool is_regular(const fs::path& path) {
  // With the error code a path that cannot be examined counts as not regular instead of throwing.
  // Symbolic links are followed.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A regular file with any execute bit: who may run it is the system's call.
bool has_execute_bit(const fs::path& path) {
  // stat follows links, so a link to an executable file counts as well.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

fs::path host_script(const fs::path& root) { return root / kHostFolder / kHostScript; }
fs::path tool_script(const fs::path& root) { return root / "bin" / "quillora"; }

// The first of the files every runtime root needs that is not a regular file.
std::optional<fs::path> first_missing_file(const fs::path& root) {
  // The order decides which file is named when several are missing.
  const std::array<fs::path, 4> required{root / "dist" / "index.html", root / "dist-cli" / "quillora.mjs",
                                         tool_script(root), host_script(root)};
  for (const auto& file : required) {
    if (!is_regular(file)) return file;
  }
  return std::nullopt;
}

std::string with_path(std::string_view pattern, const fs::path& path) {
  // The pattern arrives as an argument, so fmt cannot check it while compiling and needs it marked
  // as a runtime one.
  return fmt::format(fmt::runtime(pattern), path.string());
}

}  // namespace

std::optional<fs::path> use_bundled(const std::optional<fs::path>& executable, bool vexa_repo_set) {
  // VEXA_REPO outranks the bundle, so a packaged app can be pointed at a checkout.
  if (vexa_repo_set || !executable) return std::nullopt;
  // Two levels up from the binary: "/opt/app/bin/run" leads to "/opt/app/Resources/runtime".
  const fs::path candidate = executable->parent_path().parent_path() / "Resources" / "runtime";
  std::error_code error;
  if (!fs::is_directory(candidate, error)) return std::nullopt;
  return candidate;
}

std::expected<Launcher, std::string> bundled_launcher(const fs::path& root) {
  const fs::path node = root / "node";
  // Node has to be executable, while the other files only have to exist as regular files.
  if (!has_execute_bit(node)) return std::unexpected(with_path(kBundleMissing, node));
  if (auto missing = first_missing_file(root)) return std::unexpected(with_path(kBundleMissing, *missing));
  return Launcher{node, host_script(root), tool_script(root)};
}

// Checks go from the broadest cause to the narrowest, so the message fits: the folder is gone, the
// checkout is not built, or Node is not found.
std::expected<Launcher, std::string> checkout_launcher(const fs::path& root, const base::Context& context) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return std::unexpected(with_path(kCheckoutGone, root));
  if (auto missing = first_missing_file(root)) return std::unexpected(with_path(kCheckoutMissing, *missing));

  std::optional<std::string> search_path = context.environment.get("PATH");
  // A PATH that is not valid UTF-8 is ignored as a whole; VEXA_NODE, the fixed path and the
  // fallbacks are still tried.
  if (search_path && !base::is_valid_utf8(*search_path)) search_path.reset();
  auto node = find_node(context.environment.get("VEXA_NODE"), context.tools.node_fixed, search_path,
                        context.tools.node_fallbacks);
  if (!node) return std::unexpected(std::string(kNoNode));
  return Launcher{*node, host_script(root), tool_script(root)};
}

fs::path default_checkout(const base::ToolPaths& tools) {
  // Joining onto an empty base would leave the in-tree part alone. The empty path is no directory,
  // so checkout_launcher reports it as gone.
  if (tools.default_checkout.empty()) return {};
  return fs::path(tools.default_checkout) / QUILLORA_TOOL_CHECKOUT_IN_TREE;
}

std::expected<Launcher, std::string> launcher(const base::Context& context,
                                              const std::optional<fs::path>& executable) {
  const std::optional<std::string> repo = context.environment.get("VEXA_REPO");
  // Once a runtime folder is found its result is final: an incomplete bundle gives an error even
  // if a usable checkout exists.
  if (auto runtime = use_bundled(executable, repo.has_value())) return bundled_launcher(*runtime);
  return checkout_launcher(repo ? fs::path(*repo) : default_checkout(context.tools), context);
}

std::expected<Launcher, std::string> launcher(const base::Context& context) {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  // Without a known executable no bundle can be located, which leaves the checkout.
  if (error) return launcher(context, std::nullopt);
  return launcher(context, executable);
}

// Collects candidates in order of preference and returns the first that is a regular file:
// VEXA_NODE, the fixed path, each PATH folder, then the fallbacks. A candidate that does not exist
// is passed over, also when VEXA_NODE names it. The execute bit is not looked at.
std::optional<fs::path> find_node(const std::optional<std::string>& vexa_node, const std::string& fixed,
                                  const std::optional<std::string>& search_path,
                                  const std::vector<std::string>& fallbacks) {
  std::vector<fs::path> candidates;
  if (vexa_node) candidates.emplace_back(*vexa_node);
  if (!fixed.empty()) candidates.emplace_back(fixed);
  if (search_path) {
    std::string_view rest = *search_path;
    while (true) {
      const std::size_t colon = rest.find(':');
      // "/a:/b" gives "/a/node" and then "/b/node". The last piece has no colon, so substr takes
      // all that is left and the loop ends.
      candidates.push_back(fs::path(rest.substr(0, colon)) / "node");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const auto& fallback : fallbacks) candidates.emplace_back(fallback);

  for (auto& candidate : candidates) {
    // Moving out of the vector is fine because it is local and the function returns at once.
    if (is_regular(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace quillora::session
