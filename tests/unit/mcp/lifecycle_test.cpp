// Start and shutdown of the bridge: its folder, token and socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/hex.h"
#include "bridge_fixture.h"

namespace quillora::mcp::testing {
namespace {

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Leaves a socket file nobody listens on, as a run that crashed does.
void leave_stale_socket(const fs::path& path) {
  auto listener = transport::listen_at(path);
  ASSERT_TRUE(listener.has_value());
}

TEST_F(BridgeTest, WithoutAFolderNothingIsWritten) {
  auto before = entries(home_.root());
  auto bridge = make_bridge(std::nullopt);
  EXPECT_TRUE(bridge->start().has_value());
  bridge->shutdown();
  EXPECT_EQ(entries(home_.root()), before);
  // Everything else works on the empty tables.
  bridge->set_exposure("main", shared("talk.vexa"));
  EXPECT_EQ(bridge->list_exposed().size(), 1u);
  EXPECT_EQ(bridge->handle_rpc("conn-1", "tools/list", {}),
            (base::json{{"message", "connection was disconnected"}, {"ok", false}, {"reason", "not-allowed"}}));
}

TEST_F(BridgeTest, StartTakesOverAStaleSocketAndWritesPrivateFiles) {
  home_.make_dir("mcp", 0755);
  leave_stale_socket(socket_path());
  home_.write_file("mcp/token", "old token", 0644);
  auto bridge = start_bridge();

  EXPECT_EQ(home_.mode_of("mcp"), 0700);
  EXPECT_EQ(home_.mode_of("mcp/token"), 0600);
  EXPECT_EQ(home_.mode_of("mcp/app.sock"), 0600);
  const std::string token = home_.read_file("mcp/token");
  EXPECT_EQ(token, bridge->token());
  EXPECT_EQ(token.size(), 64u);
  EXPECT_TRUE(base::hex_decode(token).has_value());
  EXPECT_EQ(base::hex_encode(*base::hex_decode(token)), token) << "lower case";
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{"app.sock", "token"})) << "nothing staged is left";
  auto client = connect(*bridge);
  EXPECT_EQ(bridge->list_clients().size(), 1u);
  EXPECT_NE(make_bridge(std::nullopt)->token(), bridge->token()) << "a fresh token per bridge";
}

TEST_F(BridgeTest, AfterShutdownTheFilesAreGoneAndClientsAreDisconnected) {
  auto bridge = start_bridge();
  bridge->set_exposure("main", shared("talk.vexa"));
  auto client = connect(*bridge);
  bridge->shutdown();

  EXPECT_FALSE(fs::exists(socket_path()));
  EXPECT_FALSE(fs::exists(folder() / "token"));
  EXPECT_TRUE(bridge->list_exposed().empty());
  EXPECT_TRUE(bridge->list_clients().empty());
  auto reply = client->request({{"id", 5}, {"method", "tools/list"}});
  ASSERT_TRUE(reply.has_value()) << "the open connection stays";
  EXPECT_EQ((*reply)["result"],
            (base::json{{"message", "connection was disconnected"}, {"ok", false}, {"reason", "not-allowed"}}));
  auto refused = transport::connect_to(socket_path());
  EXPECT_FALSE(refused.has_value());
}

// The accept loop sleeps until somebody connects or shutdown, never on a
// timer: with its retry pause an hour long, connections made one after
// another (each while the loop waits again) are served at once, and
// shutdown with nobody connecting ends the loop at once.
TEST_F(BridgeTest, TheAcceptLoopWakesForEachConnectionAndForShutdown) {
  times_.accept_retry = std::chrono::hours(1);
  struct Threads {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool accept_loop_ended = false;
  };
  auto threads = std::make_shared<Threads>();
  BridgeOptions counted = options();
  counted.start_thread = [threads](std::move_only_function<void()> work) {
    int index;
    {
      std::lock_guard lock(threads->mutex);
      index = threads->started++;
    }
    // The first thread a bridge starts is its accept loop.
    std::thread([threads, index, work = std::move(work)]() mutable {
      work();
      if (index != 0) return;
      std::lock_guard lock(threads->mutex);
      threads->accept_loop_ended = true;
      threads->changed.notify_all();
    }).detach();
    return true;
  };
  auto bridge = std::make_shared<McpBridge>(folder(), std::move(counted));
  bridge->set_dispatcher(pages_.dispatcher(bridge));
  ASSERT_TRUE(bridge->start().has_value());
  bridges_.push_back(bridge);

  for (int i = 0; i < 3; ++i) {
    Client client(socket_path());
    auto hello = client.hello(bridge->token(), "Agent " + std::to_string(i));
    ASSERT_TRUE(hello.has_value()) << "connection " << i << " was not served";
    EXPECT_EQ((*hello)["ok"], true) << hello->dump();
  }

  bridge->shutdown();
  std::unique_lock lock(threads->mutex);
  EXPECT_TRUE(threads->changed.wait_for(lock, kEventLimit, [&] { return threads->accept_loop_ended; }))
      << "the accept loop outlived shutdown";
}

}  // namespace
}  // namespace quillora::mcp::testing
