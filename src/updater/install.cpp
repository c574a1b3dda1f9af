/*
 * Carries out an update and gives the path to restart from. install() claims the busy flag, vets
 * the checkout, brings main up to its origin, refreshes dependencies, builds, compares the
 * bundle's commit, swaps it into the install target and records the commit. A failing step returns
 * at once, and no step before the swap is handed the install target. The record comes last because
 * check() and restart_target() take it as proof that a new bundle is in place.
 */
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "updater/backend.h"
#include "updater/child_env.h"
#include "updater_bundle/layout.h"
#include "updater_bundle/swap.h"
#include "updater_bundle/verify.h"

namespace quillora::updater {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The paths `git status --porcelain` names, one per line.
std::vector<std::string> changed_paths(std::string_view porcelain) {
  std::vector<std::string> paths;
  while (!porcelain.empty()) {
    const std::size_t end = porcelain.find('\n');
    std::string_view line = base::trim(porcelain.substr(0, end));
    porcelain = end == std::string_view::npos ? std::string_view() : porcelain.substr(end + 1);
    if (line.empty()) continue;
    std::string_view path = line;
    // Splits at the first blank rather than at a fixed column, because run_git trims its output
    // and the first line may have lost its leading space. " M src/a.cpp" and "M src/a.cpp" both
    // give "src/a.cpp"; a line with nothing after the status is kept whole.
    const auto space = std::ranges::find_if(line, [](char c) { return c == ' ' || c == '\t'; });
    if (space != line.end()) {
      const std::string_view rest = base::trim(line.substr(static_cast<std::size_t>(space - line.begin()) + 1));
      if (!rest.empty()) path = rest;
    }
    paths.emplace_back(path);
  }
  return paths;
}

// Why git must not fetch from `url`: a transport that does not
// authenticate the server (plain HTTP, the git daemon, FTP, a remote helper)
// lets anyone on the network path swap the code that is about to be built
// and run. HTTPS, the ssh forms (scp-like "host:path" included) and local
// paths are taken.
std::optional<std::string> unauthenticated_transport(std::string_view url) {
  const std::size_t slash = url.find('/');
  std::size_t scheme_end = url.find("://");
  std::size_t separator = 3;
  if (scheme_end == std::string_view::npos || scheme_end > slash) {
    scheme_end = url.find("::");
    separator = 2;
    // "<helper>::<address>": git hands the address to git-remote-<helper>.
    if (scheme_end == std::string_view::npos || scheme_end > slash) return std::nullopt;
  }
  const std::string scheme = base::ascii_lower(url.substr(0, scheme_end));
  for (std::string_view allowed : {"https", "ssh", "git+ssh", "ssh+git", "file"}) {
    // The separator test keeps helpers out: "ssh::x" names a remote helper called ssh and is
    // refused although the word is in the list.
    if (separator == 3 && scheme == allowed) return std::nullopt;
  }
  return fmt::format(
      "Refusing to update from origin {}: its transport {}{} does not authenticate the server; use an https:// or "
      "ssh origin.",
      url, url.substr(0, scheme_end), url.substr(scheme_end, separator));
}

}  // namespace

fs::path built_bundle_path(const fs::path& checkout) {
  return checkout / updater_bundle::kBuiltBundleDir / updater_bundle::kBundleName;
}

std::expected<void, std::string> LocalCheckoutUpdater::ensure_safe_checkout() const {
  auto branch = run_git({"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  // On a detached HEAD git prints "HEAD" here, so that state is refused as well.
  if (*branch != "main") {
    return std::unexpected(
        fmt::format("Updates are only allowed on the 'main' branch (currently on '{}').", *branch));
  }
  // Untracked files are left out, so build leftovers do not block an update. One that the pull
  // would overwrite makes the pull itself fail later.
  auto status = run_git({"status", "--porcelain", "--untracked-files=no"});
  if (!status) return std::unexpected(status.error());
  if (status->empty()) return {};
  const std::vector<std::string> paths = changed_paths(*status);
  // Five changed files give the first three names and " (+2 more)".
  const std::size_t shown = std::min<std::size_t>(paths.size(), 3);
  const std::string more = paths.size() > 3 ? fmt::format(" (+{} more)", paths.size() - 3) : std::string();
  return std::unexpected(fmt::format("Checkout ({}) has uncommitted changes: {}{}. Commit or stash them before updating.",
                                     inputs_.checkout.string(),
                                     fmt::join(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
                                     more));
}

std::optional<std::string> LocalCheckoutUpdater::lock_id() const {
  // Names the blob committed at HEAD, so the id follows the committed content and ignores the
  // working copy. A failure becomes "no id", which needs_dependency_install compares like any
  // other value.
  auto id = run_git({"rev-parse", "HEAD:package-lock.json"});
  if (!id) return std::nullopt;
  return std::move(*id);
}

std::expected<base::Output, base::SpawnError> LocalCheckoutUpdater::run_tool(const base::Command& command) const {
  base::RunOptions options;
  options.stop = inputs_.stop;
  return base::run(command, options);
}

std::expected<void, std::string> LocalCheckoutUpdater::ensure_build_dependencies(
    const std::optional<std::string>& lock_before) const {
  // Read after the pull, while lock_before was read ahead of it; the two differ when the pulled
  // commits changed the lock file.
  const std::optional<std::string> lock_now = lock_id();
  if (!child_env::needs_dependency_install(inputs_.checkout, lock_before, lock_now)) return {};
  const std::string npm = child_env::resolve_npm_program(inputs_.node, inputs_.context.tools);
  // npm is passed twice: as the program to start and as the source of a folder for the child's
  // PATH.
  base::Command ci = checkout_command(npm, npm);
  ci.args = {"ci"};
  auto ran = run_tool(ci);
  if (!ran) return std::unexpected(fmt::format("Failed to start npm ci: {}", ran.error().text));
  if (!ran->status.success()) {
    // Prefers the tool's last telling error line and falls back to the exit status when it printed
    // none.
    return std::unexpected(fmt::format("Installing dependencies (npm ci) failed: {}",
                                       child_env::last_detail_line(ran->err).value_or(ran->status.to_string())));
  }
  return {};
}

std::expected<void, std::string> LocalCheckoutUpdater::run_build(const std::string& commit,
                                                                 const std::string& date) const {
  const std::string npm = child_env::resolve_npm_program(inputs_.node, inputs_.context.tools);
  base::Command build = checkout_command(npm, npm);
  build.args = {"run", "desktop:build"};
  // Whatever the application's own environment says: the build marks what
  // it builds, or nothing.
  if (commit.empty()) {
    build.env_remove("VEXA_BUILD_SHA");
  } else {
    build.env_set("VEXA_BUILD_SHA", commit);
  }
  if (date.empty()) {
    build.env_remove("VEXA_BUILD_DATE");
  } else {
    build.env_set("VEXA_BUILD_DATE", date);
  }
  auto ran = run_tool(build);
  if (!ran) return std::unexpected(fmt::format("Failed to start desktop build: {}", ran.error().text));
  if (!ran->status.success()) {
    return std::unexpected(
        fmt::format("Build failed: {}", child_env::last_detail_line(ran->err).value_or("desktop build failed")));
  }
  return {};
}

std::expected<app::DesktopUpdateStatus, std::string> LocalCheckoutUpdater::install() {
  // Held until install() returns by any path, as the destructor clears the flag. It is claimed
  // before the installed commit is read: in the other order a caller could see no commit, wait out
  // another install's last step, then claim the flag and build again.
  auto claim = claim_busy();
  if (!claim) return std::unexpected(std::string("An update installation is already in progress."));
  if (auto installed = installed_status()) return *installed;
  if (!has_git_entry(inputs_.checkout)) return std::unexpected(std::string(kNotARepository));
  if (auto safe = ensure_safe_checkout(); !safe) return std::unexpected(safe.error());

  // Must come before the pull moves HEAD; afterwards both ids would be equal and a changed lock
  // file would go unnoticed.
  const std::optional<std::string> lock_before = lock_id();
  // Asks for all URLs of origin, and a single refused one ends the install before anything is
  // fetched. When git gives no URL, the fetch and pull are skipped and the checkout's present HEAD
  // is built.
  if (auto urls = run_git({"remote", "get-url", "--all", "origin"})) {
    for (std::string_view rest = *urls; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      if (auto refused = unauthenticated_transport(base::trim(rest.substr(0, end)))) {
        return std::unexpected(std::move(*refused));
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Both contact the origin: a silent one ends them within the bounds.
    const std::string first_url(base::trim(std::string_view(*urls).substr(0, urls->find('\n'))));
    if (auto fetched = run_git({"fetch", "--quiet", "origin", "main"}, first_url); !fetched) {
      return std::unexpected(fetched.error());
    }
    // With --ff-only a main that has diverged from the origin ends the install instead of
    // producing a merge commit. A main that is merely ahead stays as it is and is built with its
    // own commits.
    if (auto pulled = run_git({"pull", "--ff-only", "origin", "main"}, first_url); !pulled) {
      return std::unexpected(pulled.error());
    }
  }
  // Read after the pull, so it names the commit about to be built. The same value goes to the
  // build, the bundle check and the record.
  auto commit = run_git({"rev-parse", "HEAD"});
  if (!commit) return std::unexpected(commit.error());
  // %cs prints the committer date as YYYY-MM-DD. A failure here does not stop the install: with an
  // empty date, run_build removes the date variable.
  const std::string date = run_git({"show", "-s", "--format=%cs", "HEAD"}).value_or(std::string());

  if (auto dependencies = ensure_build_dependencies(lock_before); !dependencies) {
    return std::unexpected(dependencies.error());
  }
  if (auto built = run_build(*commit, date); !built) return std::unexpected(built.error());
  const fs::path bundle = built_bundle_path(inputs_.checkout);
  // A build that exits with success may still have left no bundle at this path.
  if (!is_folder(bundle)) {
    return std::unexpected(fmt::format("Built application bundle not found at {}.", bundle.string()));
  }
  // An earlier build leaves its bundle in the same place; comparing commits before the swap keeps
  // one made from another commit from being installed.
  if (auto verified = updater_bundle::verify_bundle_sha(bundle, *commit); !verified) {
    return std::unexpected(verified.error());
  }
  updater_bundle::SwapOptions swap;
  swap.copy_tree = inputs_.context.tools.copy_tree;
  swap.stop = inputs_.stop;
  if (auto swapped = updater_bundle::atomic_replace_bundle(bundle, inputs_.install_target, swap); !swapped) {
    return std::unexpected(swapped.error());
  }
  // From here until the process ends, check() and install() answer "ready" without running git.
  // The commit is copied because the return below still needs it.
  record_installed(*commit);
  return ready_status(std::move(*commit));
}

std::expected<fs::path, std::string> LocalCheckoutUpdater::restart_target() {
  std::optional<std::string> commit;
  {
    std::lock_guard lock(installed_mutex_);
    commit = installed_;
  }
  if (!commit) return std::unexpected(std::string("No installed update is ready to restart."));
  // The target can have changed on disk since the swap, so its commit is compared again before the
  // path is handed out.
  if (auto verified = updater_bundle::verify_bundle_sha(inputs_.install_target, *commit); !verified) {
    return std::unexpected(verified.error());
  }
  return inputs_.install_target;
}

}  // namespace quillora::updater
