/*
 * Holds what checking, installing and restarting share: building statuses, remembering the
 * installed commit, claiming the busy flag and preparing child processes. The git calls of check
 * and install go through run_git, which turns a run into either output text or one failure string,
 * while checkout_command only prepares a build tool and leaves starting it to the caller. The
 * installed commit is guarded by a mutex and the busy flag is atomic, so a check on another thread
 * can read both while an install runs.
 */
#include "updater/backend.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git/runner.h"
#include "updater/child_env.h"

namespace quillora::updater {

namespace fs = std::filesystem;

std::shared_ptr<LocalCheckoutUpdater> LocalCheckoutUpdater::from_environment(fs::path checkout,
                                                                             std::optional<fs::path> node,
                                                                             base::Context context,
                                                                             std::stop_token stop) {
  // value_or evaluates its argument even when a bundle was found, so the default target is worked
  // out each time. This has to stay ahead of the next statement, which moves context away.
  fs::path target = detect_running_app_bundle().value_or(default_install_target(context));
  return std::make_shared<LocalCheckoutUpdater>(Inputs{current_build_info(), std::move(target), std::move(checkout),
                                                       std::move(node), std::move(context), std::move(stop)});
}

app::DesktopUpdateStatus LocalCheckoutUpdater::base_status(app::UpdatePhase phase) const {
  app::DesktopUpdateStatus status;
  status.phase = phase;
  status.current_version = inputs_.identity.version;
  status.current_sha = inputs_.identity.commit;
  status.current_date = inputs_.identity.date;
  status.backend = std::string(kBackendName);
  return status;
}

app::DesktopUpdateStatus LocalCheckoutUpdater::ready_status(std::string commit) const {
  app::DesktopUpdateStatus status = base_status(app::UpdatePhase::Ready);
  // The current fields keep describing the running process, not the bundle on disk, so current_sha
  // and latest_sha can differ until the restart. For the new bundle only the commit is known,
  // hence the repeated version.
  status.latest_version = status.current_version;
  status.latest_sha = std::move(commit);
  status.commits_behind = 0;
  return status;
}

std::optional<app::DesktopUpdateStatus> LocalCheckoutUpdater::installed_status() const {
  std::optional<std::string> commit;
  {
    // Only the copy happens under the lock; the status is built after it is released.
    std::lock_guard lock(installed_mutex_);
    commit = installed_;
  }
  if (!commit) return std::nullopt;
  return ready_status(std::move(*commit));
}

void LocalCheckoutUpdater::record_installed(std::string commit) {
  std::lock_guard lock(installed_mutex_);
  installed_ = std::move(commit);
}

std::optional<LocalCheckoutUpdater::BusyClaim> LocalCheckoutUpdater::claim_busy() {
  // exchange returns the previous value: of two callers racing on a clear flag, one reads false
  // and gets the claim, the other reads true and gets nothing. The acquire side pairs with the
  // release store in ~BusyClaim, so a new holder sees what the last one wrote.
  if (busy_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  // The temporary is moved into the optional, which nulls its flag pointer. Without that its
  // destructor would clear busy_ at once.
  return BusyClaim(busy_);
}

std::expected<std::string, std::string> LocalCheckoutUpdater::run_git(std::vector<std::string> args,
                                                                      const std::optional<std::string>& remote_url) const {
  const git::Git git{inputs_.context, inputs_.stop, inputs_.network};
  // Has to be built before args is moved into the command below; it serves the fallback failure
  // text.
  const std::string joined = fmt::format("{}", fmt::join(args, " "));
  // An empty checkout path must fail to start rather than run git in
  // whatever folder the application was started from.
  base::Command prepared = git::command(git, std::move(args), inputs_.checkout);
  git::RunResult ran = [&] {
    if (!remote_url) return git::run(git, prepared);
    git::bound_network(git, prepared, remote_url);
    return git::run_network(git, prepared);
  }();
  if (!ran) return std::unexpected(fmt::format("Failed to run git: {}", ran.error().text));
  if (ran->status.success()) return git::decode_output(ran->out);
  std::string error = git::error_output(*ran);
  // A git that fails silently still has to give the caller some text, such as "git fetch --quiet
  // origin main failed with" and the status.
  if (error.empty()) error = fmt::format("git {} failed with {}", joined, ran->status.to_string());
  return std::unexpected(std::move(error));
}

base::Command LocalCheckoutUpdater::checkout_command(const std::string& program, const std::string& npm_program) const {
  base::Command command(program);
  command.cwd = inputs_.checkout;
  command.env_base(inputs_.context.environment);
  const child_env::PathInputs path_inputs{inputs_.checkout, inputs_.node, npm_program,
                                          inputs_.context.environment.get("HOME"),
                                          inputs_.context.environment.get("PATH")};
  // When a folder holds a ":", nothing comes back and the child keeps the PATH of the environment
  // set above.
  if (auto joined = child_env::join_search_path(child_env::build_child_path(path_inputs, inputs_.context.tools))) {
    command.env_set("PATH", std::move(*joined));
  }
  command.in = base::Stdio::null();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::pipe();
  // No controlling terminal: a tool that would prompt fails at once.
  command.group = base::ProcessGroup::kNewSession;
  return command;
}

bool has_git_entry(const fs::path& checkout) {
  // symlink_status does not follow links, so a ".git" link that dangles still counts as an entry.
  // The error_code overload makes a failed lookup read as absent instead of throwing.
  std::error_code error;
  return fs::exists(fs::symlink_status(checkout / ".git", error));
}

std::optional<std::uint32_t> parse_commit_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is dropped, so a lone "+" is refused too. It would otherwise come out as
  // 0, which compare_with reports as up to date.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits. "4294967296" is refused at its last digit, and a longer number
    // cannot wrap round to a small count.
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace quillora::updater
