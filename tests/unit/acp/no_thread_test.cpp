// Ending a session when no thread can be started for its reap, as acp_stop
// does on the main thread: the agent's reader may be waiting in the sink for
// that very thread to take its events (a full channel), so nothing may join
// it there.

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "acp/commands.h"
#include "acp_fixture.h"
#include "support/temp_home.h"

namespace quillora::acp::commands {
namespace {

using namespace std::chrono_literals;
using test::group_gone;
using test::kGuard;

// A page channel that is open and takes everything: what the host checks
// when it keeps a session.
class OpenLink final : public framework::ChannelLink {
 public:
  bool post(nlohmann::ordered_json) override { return true; }
  [[nodiscard]] bool open() const override { return true; }
};

// A sink that, once armed, holds the reader in it until opened, as a full
// channel holds it until the main thread delivers.
class HeldSink {
 public:
  wire::Sink sink() {
    return [this](const protocol::AcpEvent&) {
      std::unique_lock lock(mutex_);
      if (!armed_) return true;
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return opened_; });
      return true;
    };
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool entered_ = false;
  bool opened_ = false;
};

bool refuse_thread(std::move_only_function<void()>, std::move_only_function<void()> fallback) {
  if (fallback) fallback();
  return false;
}

TEST(AcpHostWithoutThreads, StoppingAWindowNeverJoinsAReaderThatWaitsForTheStopper) {
  ::quillora::test::TempHome home;
  const std::filesystem::path log = home.path("agent.log");
  session::Launch launch{std::filesystem::path(QUILLORA_STANDINS_DIR) / "acp-agent",
                         {"--log", log.string(), "--turn", "report"},
                         home.home(),
                         std::nullopt};
  wire::Timeouts timeouts = default_timeouts();
  timeouts.reap_grace = 300ms;
  // The turn gives up once the reader, held in the sink, hears nothing: the
  // host's share is then the last one, as for a session between turns.
  timeouts.prompt_idle = 1s;
  AcpHost host(std::nullopt, timeouts, refuse_thread);
  HeldSink held;
  auto started = AcpSession::start(host.next_id(), launch, std::nullopt, kClientVersion, timeouts, held.sink());
  ASSERT_TRUE(started) << started.error();
  const std::uint32_t id = (*started)->id();
  const pid_t agent = (*started)->inner().pid();
  std::weak_ptr<AcpSession> watched = *started;
  framework::Channel events("ipc-channel:1", std::make_shared<OpenLink>());
  ASSERT_TRUE(host.insert("main", std::move(*started), host.chosen().generation, events));
  held.arm();

  auto turn = std::async(std::launch::async, [watched]() -> std::expected<std::string, std::string> {
    auto session = watched.lock();
    if (!session) return std::unexpected(std::string("gone"));
    return session->prompt("Hello");
  });
  ASSERT_TRUE(held.wait_entered()) << "the reader never reached the sink";
  ASSERT_EQ(turn.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(turn.get(), std::unexpected(std::string("acp-timeout")));

  // As acp_stop does on the main thread, with the reader waiting for it.
  auto stopped = std::async(std::launch::async, [&] { host.stop_window_if("main", id); });
  const bool returned = stopped.wait_for(kGuard) == std::future_status::ready;
  held.open();
  stopped.get();
  EXPECT_TRUE(returned) << "the stop waited for a reader that waits for it";
  EXPECT_FALSE(host.session("main", id).has_value());
  // Kept aside, it is reaped at the latest when the application quits.
  host.shutdown();
  EXPECT_TRUE(group_gone(agent));
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace quillora::acp::commands
