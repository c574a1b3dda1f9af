#include <system_error>

#include <fmt/format.h>

#include "updater/backend.h"

namespace quillora::updater {

namespace fs = std::filesystem;

std::expected<std::string, std::string> LocalCheckoutUpdater::newest_commit() const {
  // The checkout's own HEAD says nothing about what the origin holds: a
  // missing origin, a failed fetch (offline, silent, or a run that collided
  // with another git) or an unreadable origin/main is an error, never "up
  // to date".
  auto url = run_git({"remote", "get-url", "origin"});
  if (!url) return std::unexpected(fmt::format("{}{}", kNoOrigin, url.error()));
  if (auto fetched = run_git({"fetch", "--quiet", "origin", "main"}, *url); !fetched) {
    return std::unexpected(fmt::format("{}{}", kSourceUnreachable, fetched.error()));
  }
  auto origin = run_git({"rev-parse", "origin/main"});
  if (!origin) return std::unexpected(fmt::format("{}{}", kNoOriginMain, origin.error()));
  if (origin->empty()) return std::unexpected(fmt::format("{}git printed nothing", kNoOriginMain));
  return *origin;
}

app::DesktopUpdateStatus LocalCheckoutUpdater::compare_with(const std::string& newest) const {
  const std::string& running = inputs_.identity.commit;
  auto with_latest = [&](app::UpdatePhase phase, std::optional<std::uint32_t> behind) {
    app::DesktopUpdateStatus status = base_status(phase);
    status.latest_version = status.current_version;
    status.latest_sha = newest;
    status.commits_behind = behind;
    return status;
  };
  if (running.empty()) return with_latest(app::UpdatePhase::Available, std::nullopt);
  if (running == newest) return with_latest(app::UpdatePhase::UpToDate, 0);
  auto counted = run_git({"rev-list", "--count", fmt::format("{}..{}", running, newest)});
  const auto behind = counted ? parse_commit_count(*counted) : std::nullopt;
  if (!behind) return with_latest(app::UpdatePhase::Available, std::nullopt);
  if (*behind == 0) return with_latest(app::UpdatePhase::UpToDate, 0);
  return with_latest(app::UpdatePhase::Available, behind);
}

app::DesktopUpdateStatus LocalCheckoutUpdater::check() {
  // A check asked for while one runs shares its answer: two fetches in one
  // checkout collide, and the one that loses would read as no update.
  if (auto shared = checks_.run(inputs_.stop, [this] { return check_once(); })) return *std::move(shared);
  app::DesktopUpdateStatus stopped = base_status(app::UpdatePhase::Error);
  stopped.error = "Update check interrupted: the application is quitting";
  return stopped;
}

app::DesktopUpdateStatus LocalCheckoutUpdater::check_once() const {
  if (auto installed = installed_status()) return *installed;
  if (busy()) return base_status(app::UpdatePhase::Updating);
  if (!has_git_entry(inputs_.checkout)) {
    app::DesktopUpdateStatus status = base_status(app::UpdatePhase::Error);
    status.error = std::string(kNotARepository);
    return status;
  }
  auto newest = newest_commit();
  if (!newest) {
    app::DesktopUpdateStatus status = base_status(app::UpdatePhase::Error);
    status.error = std::move(newest.error());
    return status;
  }
  // An install that finished while git ran wins.
  if (auto installed = installed_status()) return *installed;
  return compare_with(*newest);
}

}  // namespace quillora::updater
