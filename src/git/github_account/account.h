#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_serde.h"
#include "base/opener.h"
#include "base/tools.h"
#include "git/github_account/http.h"
#include "git/github_account/keychain.h"

// The GitHub account as the page manages it: one device sign-in at a time,
// the thread that polls GitHub while the user approves, and the stored
// account.
namespace quillora::git::github_account {

enum class GitHubAccountAction { kStatus, kConnect, kCancel, kOpenDevice, kDisconnect };


struct GitHubAccountStatus {
  bool available = false;
  std::optional<std::string> login;
  std::optional<http::PublicDevice> device;
  std::optional<AccountError> error;

  bool operator==(const GitHubAccountStatus&) const = default;
};

// {"available","login","device","error"}, in this order.
[[nodiscard]] nlohmann::ordered_json to_json(const GitHubAccountStatus& status);

struct FlowOptions {
  // The environment (client identifier), the programs (curl, the opener,
  // the store's tool) and the clock.
  base::Context context;
  http::Api api = http::Api::default_api();
  // The application's quit: it cancels the flow and kills a request in
  // flight.
  std::stop_token stop;
  // How long a poll pause really sleeps when the schedule asks for the
  // given time; tests shorten it and move their clock instead.
  std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)> pace;
  // Runs the poll thread; false when no thread could be made.
  std::function<bool(std::function<void()>)> start_thread;
  std::chrono::milliseconds opener_wait = base::kOpenerWait;
};

// The device-flow state of the application, made once at set-up. Every
// action holds the lock for its whole work, except connect's device-code
// request; the poll thread takes it only to wait and to complete.
class Flow : public std::enable_shared_from_this<Flow> {
 public:
  [[nodiscard]] static std::shared_ptr<Flow> create(FlowOptions options);
  ~Flow();
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // One action of the account command; `login` is only read by disconnect.
  [[nodiscard]] keychain::Result<GitHubAccountStatus> act(GitHubAccountAction action,
                                                         const std::optional<std::string>& login = std::nullopt);

  // Poll threads not yet ended (a test hook).
  [[nodiscard]] int running_poll_threads() const { return poll_threads_.load(); }

 private:
  struct State {
    std::optional<http::PublicDevice> device;
    std::uint64_t generation = 0;
    bool active = false;
    std::optional<AccountError> error;
  };
  using Lock = std::unique_lock<std::mutex>;

  explicit Flow(FlowOptions options);

  GitHubAccountStatus snapshot(const Lock& held) const;
  keychain::Result<GitHubAccountStatus> connect(Lock lock);
  keychain::Result<GitHubAccountStatus> disconnect(Lock lock, const std::optional<std::string>& login);
  void cancel();
  bool owns(std::uint64_t generation) const { return state_.active && state_.generation == generation; }
  bool start_poll_thread(std::uint64_t generation, std::string client_id, http::DeviceCode device);
  std::optional<AccountError> wait_for_poll(std::uint64_t generation, std::chrono::nanoseconds duration);
  void complete(std::uint64_t generation, const keychain::Result<Credential>& result);
  std::optional<AccountError> open_device_page() const;

  FlowOptions options_;
  keychain::Keychain store_;
  mutable std::mutex mutex_;
  std::condition_variable_any cancelled_;
  State state_;
  std::atomic<int> poll_threads_{0};
  // Last: the quit cancels through the members above.
  std::optional<std::stop_callback<std::function<void()>>> on_quit_;
};

}  // namespace quillora::git::github_account

// The page's "status", "connect", "cancel", "openDevice" or "disconnect".
template <>
struct quillora::base::ValueReader<quillora::git::github_account::GitHubAccountAction> {
  static std::expected<quillora::git::github_account::GitHubAccountAction, std::string> read(
      const nlohmann::json& value);
};
