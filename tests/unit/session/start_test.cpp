/*
 * Runs the launcher against scripted hosts that serve, fail, hang or leave a process behind, and
 * checks the session or the error text that comes back. start walks the document's port sequence,
 * while start_on makes one attempt on a given port. The hosts' recorded ports, arguments and
 * process ids show what was tried and whether a process was reaped. Where a test must prove that
 * no address limit ended the attempt, it sets that limit to kForever and bounds the call with
 * kHangGuard instead.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/loopback_listener.h"

#include <algorithm>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "host_fixture.h"
#include "session/ports.h"

namespace quillora::session {
namespace {

using namespace testing_support;

// Rebuilds the port sequence from the same functions in session/ports.h, so that a port recorded
// by a host can be placed in it.
class StartTest : public HostTest {
 protected:
  // The candidates of the document's port sequence, in order.
  std::vector<std::uint16_t> candidates() const {
    std::vector<std::uint16_t> all;
    const auto base = ports::base_of(document_);
    for (std::uint32_t j = 0; j < ports::kCandidates; ++j) all.push_back(ports::candidate(base, j));
    return all;
  }
  std::ptrdiff_t index_of(std::uint16_t port) const {
    // Kept in one variable because candidates() builds a new vector on each call, and iterators of
    // two vectors must not be subtracted. For a port outside the sequence the result is the number
    // of candidates, one past the last index.
    const auto all = candidates();
    return std::ranges::find(all, port) - all.begin();
  }
};

TEST_F(StartTest, HostPrintingItsAddressBecomesTheSession) {
  auto session = launcher_for("session-host-serving").start(document_);
  ASSERT_TRUE(session) << session.error();

  const auto ports = recorded_ports();
  ASSERT_EQ(ports.size(), 1u);
  // The index need not be 0, since another program may hold the first candidates.
  EXPECT_LT(index_of(ports[0]), 20);
  const std::string port = std::to_string(ports[0]);
  // The first accepted line wins; the noise before it and the address after
  // it are ignored.
  EXPECT_EQ(session->url(), "http://127.0.0.1:" + port + "/?doc=1#vexa-session=" + std::string(kKey));
  EXPECT_EQ(session->path(), document_);
  // The whole command line is compared, so an added, missing or reordered argument fails here.
  EXPECT_EQ(lines_of(".args"), (std::vector<std::string>{"/tool/bin/quillora", "serve", document_.string(),
                                                         "--port", port, "--no-browser"}));
  EXPECT_TRUE(session->is_running());

  // Read before stop(), which consumes the session.
  const pid_t pid = session->pid();
  std::move(*session).stop();
  EXPECT_TRUE(has_note(".stopped")) << "the host should have ended on its own at the end of its input";
  EXPECT_TRUE(reaped(pid));
}

TEST_F(StartTest, FastFailureMovesOnToTheNextPort) {
  StartOptions options;
  options.address_limit = kForever;  // only the host's exit can end the first attempt
  auto session = within<std::expected<Session, std::string>>(
      kHangGuard, [launcher = launcher_for("session-host-fails-once"), document = document_, options] {
        return launcher.start(document, options);
      });
  ASSERT_TRUE(session) << "the failed attempt waited for its time limit";
  ASSERT_TRUE(*session) << session->error();

  const auto ports = recorded_ports();
  ASSERT_EQ(ports.size(), 2u);
  // Only the order is fixed: the indexes may be 0 and 1, or 0 and 3 when the ports between them
  // are taken.
  EXPECT_LT(index_of(ports[0]), index_of(ports[1]));
  EXPECT_LT(index_of(ports[1]), 20);
  EXPECT_NE((*session)->url().find(":" + std::to_string(ports[1]) + "/"), std::string::npos);
  std::move(**session).stop();
}

TEST_F(StartTest, EveryAttemptFailingGivesTheLastHostsErrorLines) {
  StartOptions options;
  options.address_limit = kForever;
  auto result = within<std::expected<Session, std::string>>(
      kHangGuard, [launcher = launcher_for("session-host-failing"), document = document_, options] {
        return launcher.start(document, options);
      });
  ASSERT_TRUE(result) << "a failed attempt waited for its time limit";
  ASSERT_FALSE(*result);

  const auto ports = recorded_ports();
  ASSERT_FALSE(ports.empty());
  // A candidate that is already in use gets no host, so fewer than 20 may have been recorded.
  EXPECT_LE(ports.size(), 20u);
  // The port in the message must be the last one tried, which shows that errors of earlier
  // attempts are not returned or mixed in.
  EXPECT_EQ(result->error(), "cannot serve on port " + std::to_string(ports.back()) + "\ngiving up");
  EXPECT_TRUE(reaped(recorded_pid()));
}

TEST_F(StartTest, HangingHostIsKilledAtTheLimitWithItsLast20Lines) {
  StartOptions options;
  // Here the limit itself is under test, so it is short but leaves the host time to print its
  // lines.
  options.address_limit = std::chrono::milliseconds(1500);
  auto result = launcher_for("session-host-hanging").start_on(document_, 41000, options);
  ASSERT_FALSE(result);

  std::string expected;
  for (int line = 6; line <= 25; ++line) expected += (line > 6 ? "\n" : "") + ("line " + std::to_string(line));
  EXPECT_EQ(result.error(), expected);
  EXPECT_TRUE(reaped(recorded_pid()));
}

TEST_F(StartTest, QuittingEndsAStartWaitingForItsAddress) {
  std::stop_source quit;
  StartOptions options;
  options.address_limit = kForever;
  options.quit = quit.get_token();
  // The future of std::async waits in its destructor for the call to finish, so a start that never
  // ended would also block a failing test.
  auto starting = std::async(std::launch::async, [launcher = launcher_for("session-host-hanging"), document = document_,
                                                  options] { return launcher.start(document, options); });
  // Waiting for the host's process id makes sure that the quit meets a start already waiting for
  // an address, not one that has yet to launch its host.
  const bool host_started = eventually([&] { return recorded_pid() > 0; });
  // Before any assertion can return: the start would otherwise wait for ever.
  quit.request_stop();
  ASSERT_TRUE(host_started);
  ASSERT_EQ(starting.wait_for(kHangGuard), std::future_status::ready) << "the start went on waiting for its host";
  const auto result = starting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kStartStopped);
  EXPECT_EQ(recorded_ports().size(), 1u) << "no further port is tried once quitting";
  // Polled, because the host may be reaped a little after start has returned.
  EXPECT_TRUE(eventually([&] { return reaped(recorded_pid()); }));

  // Already quitting: no host is started at all.
  EXPECT_EQ(launcher_for("session-host-serving").start(document_, options), std::unexpected(std::string(kStartStopped)));
  // Still the one port of the first start, so the second call launched nothing.
  EXPECT_EQ(recorded_ports().size(), 1u);
}

TEST_F(StartTest, ProcessLeftHoldingStandardErrorDoesNotHoldTheStarter) {
  StartOptions options;
  options.address_limit = kForever;
  // The orphan never lets go, so only the limit ends the wait; it is long
  // enough for the reader to take the host's last line on a busy machine.
  options.error_reader_limit = std::chrono::seconds(2);
  auto result = within<std::expected<Session, std::string>>(
      kHangGuard, [launcher = launcher_for("session-host-orphan"), document = document_, options] {
        return launcher.start_on(document, 41000, options);
      });
  // The orphan is killed before any assertion can return, so a failing test does not leave it
  // running. The check for a positive id matters because kill() with 0 or -1 would signal whole
  // groups of processes.
  const pid_t orphan = recorded_pid(".orphan");
  if (orphan > 0) ::kill(orphan, SIGKILL);
  ASSERT_TRUE(result) << "the starter waited for the left-behind process";
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "failed, helper left running");
  EXPECT_TRUE(reaped(recorded_pid()));
}

TEST_F(StartTest, HostThatCannotBeStarted) {
  const Launcher missing{"/nonexistent/node", "/host.mjs", "/bin/quillora"};
  const std::string expected = "Could not start /nonexistent/node: No such file or directory";

  // Both ways in must report the same text: start passes the launch error on and does not replace
  // it with one about ports.
  auto attempt = missing.start_on(document_, 41000);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), expected);

  auto start = missing.start(document_);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), expected);
}

TEST_F(StartTest, HostWithoutErrorLinesDidNotStart) {
  // Prints nothing, exits at once: its output closing ends the attempt.
  auto result = Launcher{"/bin/true", "/host.mjs", "/bin/quillora"}.start_on(document_, 41000);
  ASSERT_FALSE(result);
  // With no error lines to quote, the attempt falls back to this fixed sentence.
  EXPECT_EQ(result.error(), "The document's session did not start");
}

TEST_F(StartTest, NoFreePortStartsNoHost) {
  // Holds every candidate open until the test ends; a listener dropped inside the loop would free
  // its port again.
  std::vector<test::LoopbackListener> holders;
  for (std::uint16_t port : candidates()) {
    auto holder = test::listen_on_loopback(port);
    // Another program listens there and may let go at any moment.
    if (!holder) GTEST_SKIP() << "port " << port << " is in use elsewhere";
    holders.push_back(std::move(*holder));
  }
  auto result = launcher_for("session-host-serving").start(document_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No free port for the document's session");
  // No recorded port means that no host ran, so the error came from the search for a port alone.
  EXPECT_FALSE(has_note(".ports"));
}

}  // namespace
}  // namespace quillora::session
