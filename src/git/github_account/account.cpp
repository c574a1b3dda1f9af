/*
 * Runs the GitHub device sign-in and answers the page's account actions. Connecting claims a
 * generation number, fetches a device code with the lock released, opens the approval page and
 * hands the polling to a thread. That thread waits, polls and stores the account under the lock,
 * provided its generation still owns the active sign-in. Cancelling and quitting take that
 * ownership away and wake the waiting thread, so a late result is dropped.
 */
#include "git/github_account/account.h"

#include <array>
#include <utility>

#include "base/detached_thread.h"

namespace quillora::git::github_account {

nlohmann::ordered_json to_json(const GitHubAccountStatus& status) {
  nlohmann::ordered_json json;
  json["available"] = status.available;
  json["login"] = status.login ? nlohmann::ordered_json(*status.login) : nlohmann::ordered_json(nullptr);
  json["device"] = status.device ? http::to_json(*status.device) : nlohmann::ordered_json(nullptr);
  json["error"] = to_json(status.error);
  return json;
}

std::shared_ptr<Flow> Flow::create(FlowOptions options) {
  // The quit callback is registered only after construction is complete, because it runs at once,
  // on this thread, if the stop was already requested. It holds a raw pointer, so it does not keep
  // the flow alive.
  std::shared_ptr<Flow> flow(new Flow(std::move(options)));
  // Quitting ends a sign-in as cancel does: its result is dropped unsaved.
  flow->on_quit_.emplace(flow->options_.stop, std::function<void()>([raw = flow.get()] { raw->cancel(); }));
  return flow;
}

Flow::Flow(FlowOptions options) : options_(std::move(options)), store_(options_.context, options_.stop) {
  if (!options_.start_thread) {
    // The poll thread shares the flow and every wait of it takes the stop.
    options_.start_thread = [](std::function<void()> work) { return base::start_detached(std::move(work), nullptr); };
  }
}

// Dropping the callback first waits for a cancel still running on another thread, which uses the
// mutex and the state.
Flow::~Flow() { on_quit_.reset(); }

keychain::Result<GitHubAccountStatus> Flow::act(GitHubAccountAction action, const std::optional<std::string>& login) {
  switch (action) {
    case GitHubAccountAction::kStatus: {
      Lock lock(mutex_);
      return snapshot(lock);
    }
    case GitHubAccountAction::kConnect:
      if (!configured_id(options_.context.environment)) return std::unexpected(AccountError::kUnavailable);
      return connect(Lock(mutex_));
    case GitHubAccountAction::kCancel: {
      // cancel takes the mutex itself, and that mutex is not recursive, so the lock for the
      // snapshot comes after it.
      cancel();
      Lock lock(mutex_);
      return snapshot(lock);
    }
    case GitHubAccountAction::kOpenDevice: {
      Lock lock(mutex_);
      // Without a pending device code there is nothing to approve, so no page opens. A successful
      // opening also clears the earlier error.
      if (state_.device) state_.error = open_device_page();
      return snapshot(lock);
    }
    case GitHubAccountAction::kDisconnect:
      return disconnect(Lock(mutex_), login);
  }
  return std::unexpected(AccountError::kBusy);
}

// The lock parameter is unused; it makes callers show that they hold the mutex.
GitHubAccountStatus Flow::snapshot(const Lock& /*held*/) const {
  GitHubAccountStatus status;
  status.available = configured_id(options_.context.environment).has_value();
  std::optional<AccountError> store_error;
  // The store is not read during a sign-in, so the login stays empty until that ends.
  if (!state_.active) {
    auto loaded = store_.load();
    if (!loaded) {
      store_error = loaded.error();
    } else if (*loaded) {
      status.login = (*loaded)->login;
    }
  }
  status.device = state_.device;
  // An error of the flow hides one from the store.
  status.error = state_.error ? state_.error : store_error;
  return status;
}

// Takes the lock by value in order to release it during the network request. A stored account ends
// the call early with the plain status, and a second sign-in is refused as busy.
keychain::Result<GitHubAccountStatus> Flow::connect(Lock lock) {
  auto loaded = store_.load();
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return snapshot(lock);
  if (state_.active) return std::unexpected(AccountError::kBusy);
  // The new number shuts out leftovers. If sign-in 1 is cancelled during its request and sign-in 2
  // starts, owns(1) is false although a sign-in is active, so the first call leaves the state of
  // the second alone.
  const std::uint64_t generation = ++state_.generation;
  state_.active = true;
  state_.error.reset();
  lock.unlock();

  // The identifier is read again: the one connect checked may have changed,
  // and an empty one would only fail at GitHub.
  auto client_id = configured_id(options_.context.environment).value_or(std::string());
  auto device = http::start(options_.context, options_.api, client_id, options_.stop);

  lock.lock();
  if (!owns(generation)) return snapshot(lock);
  if (!device) {
    state_.active = false;
    state_.device.reset();
    state_.error.reset();
    return std::unexpected(device.error());
  }
  state_.device = device->public_device();
  // A browser that does not open does not end the sign-in: the error is shown beside the code, and
  // polling starts all the same.
  state_.error = open_device_page();
  // The mutex is held here and the work locks it too, so start_thread must not run the work on the
  // calling thread.
  if (!start_poll_thread(generation, std::move(client_id), std::move(*device))) {
    state_.active = false;
    state_.device.reset();
    state_.error.reset();
    return std::unexpected(AccountError::kBusy);
  }
  return snapshot(lock);
}

keychain::Result<GitHubAccountStatus> Flow::disconnect(Lock lock, const std::optional<std::string>& login) {
  if (state_.active) return std::unexpected(AccountError::kBusy);
  auto loaded = store_.load();
  if (!loaded) return std::unexpected(loaded.error());
  // The caller has to name the account it means to remove. If the stored login is another one, or
  // gone, nothing is cleared.
  if (!*loaded || !login || *login != (*loaded)->login) return std::unexpected(AccountError::kChanged);
  if (auto cleared = store_.clear(); !cleared) return std::unexpected(cleared.error());
  state_.error.reset();
  return snapshot(lock);
}

// Must be called without the lock. The generation stays as it is: clearing the active flag already
// ends ownership, and the next connect raises the number.
void Flow::cancel() {
  {
    Lock lock(mutex_);
    state_.active = false;
    state_.device.reset();
    state_.error.reset();
  }
  cancelled_.notify_all();
}

bool Flow::start_poll_thread(std::uint64_t generation, std::string client_id, http::DeviceCode device) {
  // Counted before the start, as a quick thread could otherwise count itself out before it was
  // counted in.
  ++poll_threads_;
  // The thread owns the flow with everyone else, so it may outlive the
  // command that started it.
  auto work = [self = shared_from_this(), generation, client_id = std::move(client_id),
               device = std::move(device)] {
    auto result = http::wait_for_account(
        self->options_.context, self->options_.api, client_id, device,
        [&self, generation](std::chrono::nanoseconds duration) { return self->wait_for_poll(generation, duration); },
        self->options_.stop);
    {
      Lock lock(self->mutex_);
      self->complete(generation, result);
    }
    --self->poll_threads_;
  };
  if (options_.start_thread(std::move(work))) return true;
  --poll_threads_;
  return false;
}

std::optional<AccountError> Flow::wait_for_poll(std::uint64_t generation, std::chrono::nanoseconds duration) {
  Lock lock(mutex_);
  const auto real = options_.pace ? options_.pace(duration) : duration;
  // Ends at the pause's end, at a stop or when ownership is lost. The check after it tells a
  // finished pause from a cancelled sign-in.
  cancelled_.wait_for(lock, options_.stop, real, [&] { return !owns(generation); });
  if (owns(generation)) return std::nullopt;
  return AccountError::kCancelled;
}

void Flow::complete(std::uint64_t generation, const keychain::Result<Credential>& result) {
  if (!owns(generation) || options_.stop.stop_requested()) return;
  if (result) {
    // Saving happens under the caller's lock, so a cancel comes either before it, and nothing is
    // stored, or after it, when the account is already saved.
    auto saved = store_.save(*result);
    state_.error = saved ? std::nullopt : std::optional<AccountError>(saved.error());
  } else {
    state_.error = result.error();
  }
  state_.active = false;
  state_.device.reset();
}

std::optional<AccountError> Flow::open_device_page() const {
  // A browser the opener starts in the foreground keeps it running: after a
  // short wait it runs on detached and counts as opened.
  auto opened = base::open_with_opener(options_.context, options_.api.device_page, options_.stop,
                                       options_.opener_wait);
  if (!opened) return AccountError::kBrowser;
  if (*opened && !(*opened)->success()) return AccountError::kBrowser;
  return std::nullopt;
}

}  // namespace quillora::git::github_account

std::expected<quillora::git::github_account::GitHubAccountAction, std::string>
quillora::base::ValueReader<quillora::git::github_account::GitHubAccountAction>::read(const nlohmann::json& value) {
  // The position in this list is cast to the enum, so both must keep the same order: "openDevice"
  // is index 3, kOpenDevice.
  auto index = base::read_variant(value, {"status", "connect", "cancel", "openDevice", "disconnect"});
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<quillora::git::github_account::GitHubAccountAction>(*index);
}
