// The redirect listener hears only its own user: another local user who
// read the state from the process list must not finish (or end) the
// sign-in, and a silent peer must not hold up the browser's callback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "chatgpt/oauth/loopback.h"

namespace quillora::chatgpt::oauth {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kForeignUser = 65534;
constexpr std::string_view kState = "the-right-state";

// Returns an empty descriptor when the connection fails; the socket made so far is closed on
// return.
base::UniqueFd connect_to(std::uint16_t port) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

// Sends `request` (none: stays silent) and reads the reply until the
// listener closes, or until `limit` passes.
std::string exchange(int fd, const std::optional<std::string>& request, std::chrono::milliseconds limit) {
  // Without MSG_NOSIGNAL, a listener that has already closed could end the test process with
  // SIGPIPE. A failed send is ignored, as the reply shows the outcome.
  if (request) (void)::send(fd, request->data(), request->size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[1024];
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return reply + "<no end>";
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A close and a connection error both end the exchange with what has arrived so far.
    if (n <= 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

// A child that becomes `kForeignUser`, connects, makes the exchange and
// hands the reply back through a pipe.
std::string exchange_as_foreign_user(std::uint16_t port, const std::optional<std::string>& request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "<no pipe>";
  base::UniqueFd read_end(pipe_fds[0]);
  base::UniqueFd write_end(pipe_fds[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    // The groups go first, because after setuid the child no longer has the right to change them.
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its copied output.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kForeignUser) != 0 || ::setuid(kForeignUser) != 0) ::_exit(3);
    base::UniqueFd socket = connect_to(port);
    if (!socket) ::_exit(4);
    const std::string reply = exchange(socket.get(), request, 30s);
    (void)::write(write_end.get(), reply.data(), reply.size());
    ::_exit(0);
  }
  // The parent's copy has to be closed, or the read loop below would never see the end of the
  // pipe.
  write_end.reset();
  std::string reply;
  char buffer[1024];
  // Reads to the end before waiting for the child, which could otherwise block on a full pipe
  // while the parent waits for it.
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed " + std::to_string(status) + ">";
  return reply;
}

// Both values go in unescaped, so they must consist of characters that a URL query takes as they
// are.
std::string callback(std::string_view state, std::string_view code) {
  return "GET /callback?code=" + std::string(code) + "&state=" + std::string(state) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(CallbackListenerPeers, OnlyOurOwnUserIsHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as uid 65534; the peer check is not exercised";
  struct Case {
    const char* name;
    bool foreign;
    std::optional<std::string> request;
    std::string reply;
  };
  // The foreign peer gets the same reply for the right state, a wrong one and no request at all:
  // the user decides, before any request has to arrive.
  const std::vector<Case> cases{
      {"another user with the right state", true, callback(kState, "attacker-code"), std::string(kNotFoundReply)},
      {"another user with a wrong state", true, callback("guess", "attacker-code"), std::string(kNotFoundReply)},
      {"another user, silent", true, std::nullopt, std::string(kNotFoundReply)},
      {"our user with a wrong state", false, callback("guess", "x"), std::string(kStateMismatchReply)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = CallbackListener::open();
    ASSERT_TRUE(listener.has_value()) << listener.error();
    std::stop_source stop;
    CallbackLimits limits;
    limits.wait = 60s;
    // Longer than the 30 s limit of an exchange, so the silent peer's reply cannot come from this
    // timeout running out.
    limits.per_connection = 60s;
    auto code = std::async(std::launch::async, [&] {
      return listener->wait_for_code(kState, std::chrono::steady_clock::now(), limits, stop.get_token());
    });
    std::string reply;
    if (c.foreign) {
      reply = exchange_as_foreign_user(listener->port(), c.request);
    } else {
      base::UniqueFd socket = connect_to(listener->port());
      reply = exchange(socket.get(), c.request, 30s);
    }
    EXPECT_EQ(reply, c.reply);
    // The wait goes on: our browser still finishes the sign-in.
    base::UniqueFd browser = connect_to(listener->port());
    EXPECT_EQ(exchange(browser.get(), callback(kState, "our-code"), 30s), kSignedInReply);
    if (code.wait_for(30s) != std::future_status::ready) {
      // The future's destructor waits for the thread, so without a stop this failure would hang
      // until the wait limit passes.
      stop.request_stop();
      FAIL() << "the wait did not end";
    }
    auto result = code.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "our-code");
  }
}

TEST(CallbackListenerPeers, ASilentPeerDoesNotHoldUpTheCallback) {
  auto listener = CallbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  std::stop_source stop;
  CallbackLimits limits;
  limits.wait = 10min;
  // Far above the 30 s limits below: a listener that served one peer at a time would be stuck on
  // the first silent one and miss them.
  limits.per_connection = 10min;
  auto code = std::async(std::launch::async, [&] {
    return listener->wait_for_code(kState, std::chrono::steady_clock::now(), limits, stop.get_token());
  });
  std::vector<base::UniqueFd> silent;
  // The silent peers connect first and the vector keeps them open, so the browser's connection
  // comes in behind them.
  for (int i = 0; i < 3; ++i) silent.push_back(connect_to(listener->port()));
  base::UniqueFd browser = connect_to(listener->port());
  const std::string reply = exchange(browser.get(), callback(kState, "our-code"), 30s);
  // The stop comes before the checks, since get() would otherwise block for up to ten minutes.
  if (code.wait_for(30s) != std::future_status::ready) stop.request_stop();
  EXPECT_EQ(reply, kSignedInReply);
  auto result = code.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "our-code");
}

}  // namespace
}  // namespace quillora::chatgpt::oauth
