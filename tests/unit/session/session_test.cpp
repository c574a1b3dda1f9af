#include <gtest/gtest.h>

#include "host_fixture.h"
#include "session/table.h"

namespace quillora::session {
namespace {

using namespace testing_support;

class SessionStopTest : public HostTest {
 protected:
  // An empty document stands for the fixture's talk.vexa. Tests with two sessions pass a second
  // file, so that each host has its own.
  Session start(std::string_view standin, StopOptions stop = {}, const fs::path& document = {}) {
    StartOptions options;
    options.stop = stop;
    auto session = launcher_for(standin).start_on(document.empty() ? document_ : document, 41000, options);
    EXPECT_TRUE(session) << session.error();
    return std::move(*session);
  }
};

// The stop waits for the host's exit itself: the host ends some time after
// its input closed, and nothing but its exit (no timer that looks again)
// can end a wait whose limit is an hour.
TEST_F(SessionStopTest, HostEndingAtEndOfInputIsReaped) {
  Session session = start("session-host-serving", {kForever});
  const pid_t pid = session.pid();
  EXPECT_TRUE(session.is_running());
  // std::function needs a copyable callable, and the shared_ptr provides that without copying the
  // session. It also keeps the session alive on the detached thread if the guard runs out.
  auto stopped = within<bool>(kHangGuard, [s = std::make_shared<Session>(std::move(session))] {
    std::move(*s).stop();
    return true;
  });
  ASSERT_TRUE(stopped) << "the host's end of input was not seen";
  EXPECT_TRUE(has_note(".stopped"));
  EXPECT_TRUE(reaped(pid));
}

TEST_F(SessionStopTest, HostIgnoringEndOfInputIsKilledAfterTheLimitAndReaped) {
  Session session = start("session-host-deaf", {std::chrono::milliseconds(300)});
  const pid_t pid = session.pid();
  std::move(session).stop();
  EXPECT_TRUE(reaped(pid));
  // std::move is only a cast, so the object is still here after stop() and must report that
  // nothing runs.
  EXPECT_FALSE(session.is_running());
}

TEST_F(SessionStopTest, HostThatAlreadyExitedIsReapedAtTheFirstCheck) {
  Session session = start("session-host-brief", {kForever});
  const pid_t pid = session.pid();
  // The host is gone before the stop begins. With a limit of an hour, the stop must notice that at
  // once to return within the guard.
  ASSERT_TRUE(eventually([&] { return !session.is_running(); }));
  auto stopped = within<bool>(kHangGuard, [s = std::make_shared<Session>(std::move(session))] {
    std::move(*s).stop();
    return true;
  });
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(reaped(pid));
}

TEST_F(SessionStopTest, DroppedSessionIsStoppedInTheBackground) {
  pid_t pid = 0;
  {
    Session session = start("session-host-deaf", {std::chrono::milliseconds(200)});
    pid = session.pid();
  }
  // The stop runs in the background after the scope ends, so the pid is polled and not checked
  // once.
  EXPECT_TRUE(eventually([&] { return reaped(pid); }));
}

TEST_F(SessionStopTest, TableStopsTheSessionItReplaces) {
  const fs::path second = temp_.write_file("second.vexa", "+++\n");
  SessionTable table;
  SessionTable same = table;  // a copy is the same table

  table.insert("document-1", start("session-host-deaf", {std::chrono::milliseconds(200)}));
  // The session now belongs to the table, so its pid comes from the file beside talk.vexa. The
  // next host works on second.vexa and leaves that file alone.
  const pid_t first_pid = recorded_pid();
  same.insert("document-1", start("session-host-serving", {}, second));

  EXPECT_TRUE(eventually([&] { return reaped(first_pid); }));
  EXPECT_EQ(table.path_of("document-1"), second);
  EXPECT_EQ(table.path_of("main"), std::nullopt);
  EXPECT_TRUE(table.with_locked([](SessionTable::Map& sessions) { return sessions.at("document-1").is_running(); }));

  // Taking hands the session to the caller, who stops it here; the copy of the table no longer
  // knows the label either.
  auto taken = table.take("document-1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(same.path_of("document-1"), std::nullopt);
  const pid_t pid = taken->pid();
  std::move(*taken).stop();
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(table.take_all().empty());
}

TEST_F(SessionStopTest, TakeAllEmptiesTheTable) {
  const fs::path second = temp_.write_file("second.vexa", "+++\n");
  SessionTable table;
  table.insert("main", start("session-host-serving"));
  table.insert("document-1", start("session-host-serving", {}, second));
  auto all = table.take_all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(table.path_of("main"), std::nullopt);
  for (auto& [label, session] : all) {
    // The label selects the expected path, so the test does not depend on the order of the
    // sessions.
    EXPECT_EQ(session.path(), label == "main" ? document_ : second);
    const pid_t pid = session.pid();
    std::move(session).stop();
    EXPECT_TRUE(reaped(pid));
  }
}

}  // namespace
}  // namespace quillora::session
