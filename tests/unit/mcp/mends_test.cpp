// The bridge defends itself: against a second instance on its folder,
// endless lines, silent peers, a short supply of descriptors and socket
// paths longer than a socket address holds.
#include <fcntl.h>
#include <fcntl.h>
#include <sys/file.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "bridge_fixture.h"

namespace quillora::mcp::testing {
namespace {

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(BridgeTest, ASecondBridgeNeverTakesOverALiveOne) {
  auto first = start_bridge();
  auto client = connect(*first);
  const std::string token = home_.read_file("mcp/token");
  const ino_t token_inode = inode_of(folder() / "token");
  const ino_t socket_inode = inode_of(socket_path());

  auto second = make_bridge(folder());
  auto started = second->start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "failed to bind " + socket_path().string() + ": Address already in use");
  second->shutdown();

  EXPECT_EQ(home_.read_file("mcp/token"), token);
  EXPECT_EQ(inode_of(folder() / "token"), token_inode);
  EXPECT_EQ(inode_of(socket_path()), socket_inode);
  EXPECT_EQ(first->list_clients().size(), 1u);
  auto reply = client->request({{"id", 1}, {"method", "tools/list"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["ok"], true);
  Client late(socket_path());
  EXPECT_EQ(late.hello(first->token()).value_or(base::json())["ok"], true);
}

TEST_F(BridgeTest, ShutdownLeavesFilesItDidNotMake) {
  auto bridge = start_bridge();
  // Another instance replaced the token since.
  home_.write_file("mcp/.other", "someone else's token", 0600);
  fs::rename(folder() / ".other", folder() / "token");
  bridge->shutdown();
  EXPECT_EQ(home_.read_file("mcp/token"), "someone else's token");
  EXPECT_FALSE(fs::exists(socket_path()));
}

// A home folder of 120 bytes puts the socket path past the 108 bytes a
// socket address holds; the bridge still takes over the socket a crashed
// run left there, serves it, refuses a second bridge and cleans up.
TEST_F(BridgeTest, ABridgeUnderAHomeOf120BytesServesLikeAnyOther) {
  const fs::path root = home_.root();
  const fs::path home = root / std::string(120 - root.string().size() - 1, 'h');
  ASSERT_EQ(home.string().size(), 120u);
  const fs::path folder = home / "Library/Application Support/com.quillora.desktop/mcp";
  const fs::path socket = folder / "app.sock";
  ASSERT_GT(socket.string().size(), transport::kMaxSocketPathBytes);
  fs::create_directories(folder);
  {
    auto stale = transport::listen_at(socket);
    ASSERT_TRUE(stale.has_value()) << std::strerror(stale.error());
  }
  ASSERT_TRUE(fs::is_socket(socket));

  auto bridge = make_bridge(folder);
  auto started = bridge->start();
  ASSERT_TRUE(started.has_value()) << started.error();
  bridges_.push_back(bridge);
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  Client client(socket);
  auto hello = client.hello(bridge->token());
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ((*hello)["ok"], true) << hello->dump();

  auto second = make_bridge(folder);
  auto refused = second->start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "failed to bind " + socket.string() + ": Address already in use");

  bridge->shutdown();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(fs::exists(folder / "token"));
}

struct LineCapCase {
  const char* name;
  bool hello;         // the hello, or a request after it
  std::size_t extra;  // bytes past the cap (0: exactly at it)
};

class LineCap : public BridgeTest, public ::testing::WithParamInterface<LineCapCase> {};

// A JSON object padded with spaces to exactly `size` bytes.
std::string padded(const base::json& value, std::size_t size) {
  std::string text = value.dump();
  text.append(size - text.size(), ' ');
  return text;
}

TEST_P(LineCap, LinesPastTheCapAreRefusedAndEndTheConnection) {
  const LineCapCase& c = GetParam();
  auto bridge = start_bridge();
  const BridgeLimits limits;
  Client client(socket_path());
  if (c.hello) {
    client.send(padded({{"token", bridge->token()}}, limits.hello_line + c.extra) + "\n");
  } else {
    ASSERT_TRUE(client.hello(bridge->token()));
    ASSERT_EQ(bridge->list_clients().size(), 1u);
    // Sent from a thread: the bridge stops reading at the cap.
    std::thread([&, line = padded({{"id", 1}, {"method", "tools/list"}}, limits.request_line + c.extra) + "\n"] {
      client.send(line);
    }).join();
  }
  // Sixteen megabytes read and parsed under the sanitizer, beside other
  // tests on a loaded machine, take far longer than a small request.
  auto reply = client.reply(2min);
  ASSERT_TRUE(reply.has_value());
  if (c.extra == 0) {
    EXPECT_EQ((*reply)["ok"].is_boolean() ? (*reply)["ok"] : (*reply)["result"]["ok"], true) << reply->dump();
    return;
  }
  EXPECT_EQ(*reply, kUsage);
  EXPECT_TRUE(client.closed());
  EXPECT_TRUE(pages_.wait_for([&] { return bridge->list_clients().empty(); }));
  if (!c.hello) {
    EXPECT_EQ(pages_.last_clients(), base::json::array()) << "the removal was broadcast";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCap,
                         ::testing::Values(LineCapCase{"HelloAtTheCap", true, 0},
                                           LineCapCase{"HelloPastTheCap", true, 1},
                                           LineCapCase{"RequestAtTheCap", false, 0},
                                           LineCapCase{"RequestPastTheCap", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, ThePeerHasOneDeadlineForTheWholeHello) {
  // Long enough for the approved client's own hello on a busy machine.
  times_.hello = 3s;
  auto bridge = start_bridge();
  auto idle = connect(*bridge);

  Client silent(socket_path());
  Client trickling(socket_path());
  // The hello without its end, then blanks as a padded hello has them.
  const std::string hello = base::json{{"token", bridge->token()}}.dump();
  auto started = std::chrono::steady_clock::now();
  // One byte every 40 ms, until the bridge hangs up: each arrives well
  // within the time, the whole line never ends, so only the one deadline
  // for the whole hello can cut the peer off.
  bool cut_off = false;
  for (std::size_t sent = 0; std::chrono::steady_clock::now() - started < kEventLimit; ++sent) {
    const char byte = sent < hello.size() ? hello[sent] : ' ';
    if (!trickling.send(std::string_view(&byte, 1))) {
      cut_off = true;
      break;
    }
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_TRUE(cut_off || !trickling.reply(1s).has_value());
  EXPECT_TRUE(trickling.closed());
  EXPECT_TRUE(silent.closed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, times_.hello);
  EXPECT_EQ(bridge->list_clients().size(), 1u) << "neither peer became a client";

  // The approved client idled past the hello time and is still served.
  auto reply = idle->request({{"id", 1}, {"method", "tools/list"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["ok"], true);
}

// In a child of its own: a client connects while the process has no
// descriptor left for the accept, and is served once one is free again.
// The client's socket is made before the supply is cut and connected after,
// so the bridge cannot have accepted it early, however the threads run.
int accept_after_running_out(const fs::path& folder, BridgeOptions options) {
  auto bridge = std::make_shared<McpBridge>(folder, std::move(options));
  if (!bridge->start()) return 2;
  base::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!client) return 3;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / "app.sock").string();
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit lowered{static_cast<rlim_t>(probe), saved.rlim_max};
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 4;
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 9;
  std::string hello = base::json{{"token", bridge->token()}}.dump() + "\n";
  if (!transport::send_all(client.get(), hello)) return 5;
  std::this_thread::sleep_for(300ms);
  pollfd watch{client.get(), POLLIN, 0};
  if (::poll(&watch, 1, 0) != 0) return 6;  // nothing can have been accepted yet
  ::setrlimit(RLIMIT_NOFILE, &saved);
  if (::poll(&watch, 1, 30000) != 1) return 7;
  char reply[256] = {};
  ssize_t n = ::recv(client.get(), reply, sizeof reply - 1, 0);
  return n > 0 && std::string_view(reply).find("\"ok\":true") != std::string_view::npos ? 0 : 8;
}

TEST_F(BridgeTest, AcceptingOutlivesARunOutOfDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends with _Exit, which skips the fixture's clean-up: it takes
  // its own temporary folder away first.
  EXPECT_EXIT(
      {
        int code = accept_after_running_out(home_.root() / "fds", options());
        std::error_code ignored;
        fs::remove_all(home_.root(), ignored);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}


TEST_F(BridgeTest, AThreadThatCannotBeMadeCostsOnlyItsConnection) {
  auto bridge = std::make_shared<McpBridge>(folder(), [&] {
    BridgeOptions with_failure = options();
    // The accept thread, then one connection's thread that fails, then the
    // rest.
    auto calls = std::make_shared<std::atomic<int>>(0);
    with_failure.start_thread = [calls](std::move_only_function<void()> work) {
      if (calls->fetch_add(1) == 1) return false;
      std::thread(std::move(work)).detach();
      return true;
    };
    return with_failure;
  }());
  bridge->set_dispatcher(pages_.dispatcher(bridge));
  ASSERT_TRUE(bridge->start().has_value());
  bridges_.push_back(bridge);

  Client refused(socket_path());
  EXPECT_TRUE(refused.closed()) << "the connection whose thread failed is closed";
  Client served(socket_path());
  auto hello = served.hello(bridge->token(), "after");
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ((*hello)["ok"], true);
}

TEST_F(BridgeTest, ConnectionsWaitingForTheirHelloAreCapped) {
  auto bridge = std::make_shared<McpBridge>(folder(), [&] {
    BridgeOptions capped = options();
    capped.limits.waiting_hello = 3;
    capped.times.hello = 60s;
    return capped;
  }());
  bridge->set_dispatcher(pages_.dispatcher(bridge));
  ASSERT_TRUE(bridge->start().has_value());
  bridges_.push_back(bridge);

  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<Client>(socket_path()));
  Client one_too_many(socket_path());
  auto reply = one_too_many.reply(30s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (base::json{{"ok", false}, {"reason", "usage"}}));
  EXPECT_TRUE(one_too_many.closed());
  // A hello that ends frees its place.
  silent.front()->close();
  EXPECT_TRUE(quillora::test::eventually([&] {
    Client next(socket_path());
    auto hello = next.hello(bridge->token(), "next");
    return hello && (*hello)["ok"] == true;
  }));
}

TEST_F(BridgeTest, AFolderLockHeldElsewhereLeavesTheBridgeUnavailable) {
  fs::create_directories(folder());
  base::UniqueFd held(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  auto bridge = std::make_shared<McpBridge>(folder(), [&] {
    BridgeOptions short_lock = options();
    short_lock.times.folder_lock = 100ms;
    return short_lock;
  }());
  auto started = bridge->start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "failed to lock " + folder().string() + ": Connection timed out");
  EXPECT_FALSE(fs::exists(socket_path()));
}

}  // namespace
}  // namespace quillora::mcp::testing
