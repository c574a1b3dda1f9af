/*
 * Covers the question that stands between a close or quit and a program running in a window's
 * terminal. A test starts the program in a real shell, fires the close or quit, then reads the
 * dialogs shown, the scripts sent to the page and whether the window or application has ended.
 * Answers must be queued before the event that raises the question. An idle shell and an exit
 * request raise none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/host_events.h"
#include "commands_terminal/terminals.h"
#include "shell_fixture.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::test {
namespace {

// Closing a window or quitting while the user runs a program in a
// window's Terminal: the user is asked first, and only a yes ends it.
class TerminalQuestion : public ShellTest {
 protected:
  void SetUp() override {
    start();
    open_window("document-1");
  }

  commands_terminal::Terminals& terminals() { return app().state<commands_terminal::Terminals>(); }

  // A shell in the window's terminal running `line`, once it runs.
  void run_in_terminal(const std::string& line, const std::string& program) {
    auto id = terminals().spawn("document-1", home_.home(), {24, 80}, page_.channel);
    ASSERT_TRUE(id.has_value()) << id.error();
    ASSERT_TRUE(terminals().with_session("document-1", *id, [&](terminal::PtySession& session) {
      // The text goes in as typed bytes, so `line` must bring its own "\r", the Enter key, or the
      // shell would not run it.
      return session.request(terminal::WriteRequest{std::vector<std::uint8_t>(line.begin(), line.end())});
    }));
    // The shell needs time to start the program; a close fired sooner could find it idle and ask
    // nothing.
    ASSERT_TRUE(wait([&] { return terminals().running_program("document-1") == program; }))
        << "the program never ran";
  }

  // Counts add up over a test, as the list is not cleared between events: a second question makes
  // the size 2.
  std::vector<framework::MessageDialog> questions() const {
    std::vector<framework::MessageDialog> shown;
    for (const auto& dialog : backend().dialogs_shown()) {
      if (dialog.message) shown.push_back(*dialog.message);
    }
    return shown;
  }

  RecordedChannel page_;
};

TEST_F(TerminalQuestion, AnIdleShellIsClosedWithoutAQuestion) {
  auto id = terminals().spawn("document-1", home_.home(), {24, 80}, page_.channel);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(page_.link->wait_for_output([](const std::string& out) { return !out.empty(); }));
  // False means the window does not close on the spot: its page is told first, and the window goes
  // later, hence the wait below.
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_TRUE(questions().empty());
}

TEST_F(TerminalQuestion, CloseAsksAndOnlyAYesEndsTheProgramAndTheWindow) {
  run_in_terminal("sleep 600\r", "sleep");
  // A held question takes its answer as it is shown: the no goes first.
  backend().queue_message_answer(false);
  // Keeps the question open, so the checks up to the release see the state before any answer takes
  // effect.
  backend().hold_dialogs(true);
  EXPECT_FALSE(harness_.fire_close("document-1"));
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_NE(questions()[0].message.find("(sleep) is still running in this window's Terminal"), std::string::npos)
      << questions()[0].message;
  EXPECT_EQ(questions()[0].parent, "document-1");
  // evaluated() delivers queued work before it looks, so a script missing here was not merely
  // still on its way.
  EXPECT_FALSE(evaluated("document-1", app::host_events::kPageHide)) << "no hand-over before the answer";

  backend().hold_dialogs(false);
  backend().release_dialogs();
  harness_.pump();
  EXPECT_TRUE(alive("document-1"));
  EXPECT_EQ(terminals().running_program("document-1"), "sleep") << "a no leaves the program running";

  backend().queue_message_answer(true);
  // The earlier no is not remembered: a new close asks again, which the count of 2 below confirms.
  EXPECT_FALSE(harness_.fire_close("document-1"));
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide)) << "the page still had its hand-over";
  EXPECT_EQ(questions().size(), 2u);
  EXPECT_TRUE(page_.link->wait_for_exit()) << "the terminal ended";
}

TEST_F(TerminalQuestion, QuitChosenAsksWhileAProgramRunsAndGoesOnAfterAYes) {
  run_in_terminal("cat\r", "cat");
  harness_.fire_quit_chosen();
  ASSERT_EQ(questions().size(), 1u);
  EXPECT_FALSE(evaluated("document-1", app::host_events::kPageHide)) << "a no (the default) quits nothing";
  // A refused quit must leave this flag clear, so that the application carries on as if none had
  // been chosen.
  EXPECT_FALSE(desktop().quitting.load());
  EXPECT_FALSE(harness_.exit_code().has_value());

  backend().queue_message_answer(true);
  harness_.fire_quit_chosen();
  ASSERT_TRUE(wait([&] { return harness_.exit_code().has_value(); }));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_EQ(questions().size(), 2u);
}

TEST_F(TerminalQuestion, ASignalQuitsWithoutAQuestion) {
  run_in_terminal("cat\r", "cat");
  // Unlike fire_quit_chosen(), this must not ask. cat waits for input and would not end by itself,
  // so the program is still running when the request arrives.
  harness_.fire_exit_request();
  ASSERT_TRUE(wait([&] { return harness_.exit_code().has_value(); }));
  EXPECT_TRUE(questions().empty());
}

}  // namespace
}  // namespace quillora::test
