#include <system_error>

#include <fmt/format.h>

#include "updater/backend.h"

namespace quillora::updater {

namespace fs = std::filesystem;

std::expected<std::string, std::string> LocalCheckoutUpdater::newest_commit() const {
  // A missing origin, a failed fetch (offline) or an unreadable origin/main
  // are not errors: the checkout's own HEAD is compared instead.
  if (run_git({"remote", "get-url", "origin"}) && run_git({"fetch", "--quiet", "origin", "main"})) {
    if (auto origin = run_git({"rev-parse", "origin/main"}); origin && !origin->empty()) return *origin;
  }
  return run_git({"rev-parse", "HEAD"});
}

DesktopUpdateStatus LocalCheckoutUpdater::compare_with(const std::string& newest) const {
  const std::string& running = inputs_.identity.commit;
  auto with_latest = [&](UpdatePhase phase, std::optional<std::uint32_t> behind) {
    DesktopUpdateStatus status = base_status(phase);
    status.latest_version = status.current_version;
    status.latest_sha = newest;
    status.commits_behind = behind;
    return status;
  };
  if (running.empty()) return with_latest(UpdatePhase::Available, std::nullopt);
  if (running == newest) return with_latest(UpdatePhase::UpToDate, 0);
  auto counted = run_git({"rev-list", "--count", fmt::format("{}..{}", running, newest)});
  const auto behind = counted ? parse_commit_count(*counted) : std::nullopt;
  if (!behind) return with_latest(UpdatePhase::Available, std::nullopt);
  if (*behind == 0) return with_latest(UpdatePhase::UpToDate, 0);
  return with_latest(UpdatePhase::Available, behind);
}

DesktopUpdateStatus LocalCheckoutUpdater::check() {
  if (auto installed = installed_status()) return *installed;
  if (busy()) return base_status(UpdatePhase::Updating);
  if (!has_git_entry(inputs_.checkout)) {
    DesktopUpdateStatus status = base_status(UpdatePhase::Error);
    status.error = std::string(kNotARepository);
    return status;
  }
  auto newest = newest_commit();
  if (!newest) {
    DesktopUpdateStatus status = base_status(UpdatePhase::Error);
    status.error = std::move(newest.error());
    return status;
  }
  // An install that finished while git ran wins.
  if (auto installed = installed_status()) return *installed;
  return compare_with(*newest);
}

}  // namespace quillora::updater
