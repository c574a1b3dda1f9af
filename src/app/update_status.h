#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// What the page learns about updates, and the updater as the rest of the
// application holds it. The updater itself stands above this module.
namespace quillora::app {

enum class UpdatePhase {
  Idle,
  Checking,
  UpToDate,
  Available,
  Updating,
  Ready,
  Error,
};

// "idle", "checking", "up-to-date", "available", "updating", "ready", "error".
[[nodiscard]] std::string_view phase_name(UpdatePhase phase);

struct DesktopUpdateStatus {
  UpdatePhase phase = UpdatePhase::Idle;
  std::string current_version;
  std::string current_sha;
  std::string current_date;
  std::optional<std::string> latest_version;
  std::optional<std::string> latest_sha;
  std::optional<std::uint32_t> commits_behind;
  std::optional<std::string> progress;
  std::optional<std::string> error;
  std::string backend;

  bool operator==(const DesktopUpdateStatus&) const = default;
};

// All ten keys in declaration order; an absent value is null.
[[nodiscard]] nlohmann::ordered_json to_json(const DesktopUpdateStatus& status);

// The updater as `Desktop` holds it. Every operation may be called from
// any thread, at the same time as the others.
class UpdaterBackend {
 public:
  virtual ~UpdaterBackend() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Never fails: a failure is the phase "error" with its text.
  [[nodiscard]] virtual DesktopUpdateStatus check() = 0;
  // Builds the checkout and puts the result in place: "ready", or the text
  // of what failed.
  [[nodiscard]] virtual std::expected<DesktopUpdateStatus, std::string> install() = 0;
  // The installed bundle to relaunch, once it is checked to carry the
  // installed commit.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> restart_target() = 0;
};

}  // namespace quillora::app
