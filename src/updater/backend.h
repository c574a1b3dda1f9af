#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_status.h"
#include "base/process.h"
#include "base/tools.h"
#include "git/runner.h"
#include "updater/identity.h"
#include "updater/shared_run.h"

namespace quillora::updater {

// The name the page sees in every status.
inline constexpr std::string_view kBackendName = "local-checkout";

// Updates the application from a local source checkout: brings it up to
// date from its origin with git, builds it and swaps the result into the
// install target.
class LocalCheckoutUpdater final : public app::UpdaterBackend {
 public:
  struct Inputs {
    BuildInfo identity;
    std::filesystem::path install_target;
    std::filesystem::path checkout;
    std::optional<std::filesystem::path> node;
    // Where git and the build tools are found, and the environment they get.
    base::Context context;
    // Ends a running git or build tool when the application quits.
    std::stop_token stop;
    // How long the check's fetch may go on: a silent origin ends it, so the
    // check (and every check that joined it) answers with an error.
    git::NetworkBounds network{std::chrono::seconds(30), std::chrono::minutes(10)};
  };

  // The backend of this run: the running build's identity, the bundle the
  // executable sits in (else the default install target), and `checkout`
  // and `node` as set-up chose them.
  static std::shared_ptr<LocalCheckoutUpdater> from_environment(std::filesystem::path checkout,
                                                                std::optional<std::filesystem::path> node,
                                                                base::Context context, std::stop_token stop = {});

  explicit LocalCheckoutUpdater(Inputs inputs) : inputs_(std::move(inputs)) {}

  [[nodiscard]] std::string_view name() const override { return kBackendName; }
  [[nodiscard]] app::DesktopUpdateStatus check() override;
  [[nodiscard]] std::expected<app::DesktopUpdateStatus, std::string> install() override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> restart_target() override;

  [[nodiscard]] const std::filesystem::path& checkout() const { return inputs_.checkout; }
  [[nodiscard]] const std::optional<std::filesystem::path>& node() const { return inputs_.node; }
  [[nodiscard]] const std::filesystem::path& install_target() const { return inputs_.install_target; }
  [[nodiscard]] const BuildInfo& identity() const { return inputs_.identity; }

  // The status for `phase` with the running build's identity and nothing else.
  [[nodiscard]] app::DesktopUpdateStatus base_status(app::UpdatePhase phase) const;
  // "ready" for an installed commit.
  [[nodiscard]] app::DesktopUpdateStatus ready_status(std::string commit) const;
  // The ready status once an install has put a bundle in place.
  [[nodiscard]] std::optional<app::DesktopUpdateStatus> installed_status() const;
  // Records the commit of a bundle just put in place; kept until the process ends.
  void record_installed(std::string commit);

  // Holds the busy flag while an install runs; clears it when it goes.
  class BusyClaim {
   public:
    explicit BusyClaim(std::atomic<bool>& flag) : flag_(&flag) {}
    BusyClaim(BusyClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    BusyClaim& operator=(BusyClaim&&) = delete;
    ~BusyClaim() {
      if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
    }

   private:
    std::atomic<bool>* flag_;
  };
  // Claims the busy flag in one exchange; nothing when it was already set.
  [[nodiscard]] std::optional<BusyClaim> claim_busy();
  [[nodiscard]] bool busy() const { return busy_.load(std::memory_order_acquire); }
  // How many checks wait for the one that runs.
  [[nodiscard]] std::size_t checks_waiting() const { return checks_.waiting(); }

  // Runs git in the checkout: its output trimmed, or the failure text.
  // With `remote_url`, the run contacts that server and is bounded by
  // `Inputs::network`.
  [[nodiscard]] std::expected<std::string, std::string> run_git(
      std::vector<std::string> args, const std::optional<std::string>& remote_url = std::nullopt) const;

  // A build tool `program`, not yet started, in the checkout with the build
  // tools' search path (`npm_program` adds its folder), stdin null, output
  // captured and a session of its own.
  [[nodiscard]] base::Command checkout_command(const std::string& program, const std::string& npm_program) const;

 private:
  // Refuses a checkout off "main" or with changed tracked files.
  [[nodiscard]] std::expected<void, std::string> ensure_safe_checkout() const;
  // The object id of package-lock.json at HEAD, when git gives one.
  [[nodiscard]] std::optional<std::string> lock_id() const;
  // npm ci when the lock changed or a launcher is missing.
  [[nodiscard]] std::expected<void, std::string> ensure_build_dependencies(
      const std::optional<std::string>& lock_before) const;
  // npm run desktop:build for `commit` made on `date`.
  [[nodiscard]] std::expected<void, std::string> run_build(const std::string& commit, const std::string& date) const;
  // Runs a build tool to its end; quitting stops its whole group.
  [[nodiscard]] std::expected<base::Output, base::SpawnError> run_tool(const base::Command& command) const;
  // The newest commit of the origin: origin/main after a fetch. No origin,
  // a fetch that fails and an origin/main that cannot be read are errors:
  // the checkout alone cannot tell whether an update exists.
  [[nodiscard]] std::expected<std::string, std::string> newest_commit() const;
  // One check, not shared with another caller.
  [[nodiscard]] app::DesktopUpdateStatus check_once() const;
  // The status for a newest commit, with the count when it can be had.
  [[nodiscard]] app::DesktopUpdateStatus compare_with(const std::string& newest) const;

  Inputs inputs_;
  std::atomic<bool> busy_{false};
  mutable std::mutex installed_mutex_;
  std::optional<std::string> installed_;
  SharedRun<app::DesktopUpdateStatus> checks_;
};

// The error of a check whose fetch from origin failed: git's text follows.
inline constexpr std::string_view kSourceUnreachable = "Could not reach the update source: ";

// The error of a check in a checkout without an origin remote: git's text follows.
inline constexpr std::string_view kNoOrigin = "The checkout has no origin remote to update from: ";

// The error of a check whose origin/main cannot be read after the fetch.
inline constexpr std::string_view kNoOriginMain = "Could not read origin/main after fetching: ";

// The failure text for a checkout folder without ".git".
inline constexpr std::string_view kNotARepository = "Checkout directory is not a Git repository.";
// Whether `checkout` has an entry ".git" (a folder, or the file of a
// worktree): only its existence counts.
[[nodiscard]] bool has_git_entry(const std::filesystem::path& checkout);

// Where the checkout's desktop build leaves the bundle.
[[nodiscard]] std::filesystem::path built_bundle_path(const std::filesystem::path& checkout);

// A count printed by git rev-list --count: decimal, an optional "+",
// at most 4294967295; nothing for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_commit_count(std::string_view text);

}  // namespace quillora::updater
