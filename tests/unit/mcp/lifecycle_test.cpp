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

}  // namespace
}  // namespace quillora::mcp::testing
