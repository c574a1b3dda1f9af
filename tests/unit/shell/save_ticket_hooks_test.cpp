// A window's page that reloads, whose web process ends or whose window
// goes never ends the saves it began: the shell ends them for it, so that
// a pull of the repository does not wait for them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands_git/save_gate.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

using commands_git::SaveGate;

class SaveTicketHooks : public ShellTest {
 protected:
  void SetUp() override {
    start();
    open_window("document-1");
    open_window("document-2");
  }

  std::shared_ptr<SaveGate> gate() const { return commands_git::save_gate_of(app()); }

  // A pull of "/repo" that waits for no save: held at once, or refused.
  bool pull_goes_ahead() {
    auto hold = gate()->hold_for_pull("/repo", {}, 0ms,
                                      [app = app()](std::string_view label) { return app.window(label).has_value(); });
    return hold.has_value();
  }
};

TEST_F(SaveTicketHooks, TheSavesOfAPageThatIsGoneEndWithIt) {
  struct Case {
    const char* name;
    std::function<void()> end_page;
  };
  const std::vector<Case> cases = {
      {"reload",
       [&] { harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/"); }},
      {"web process ended", [&] { harness_.fire_window_event("document-1", framework::WebProcessEnded{}); }},
      // A window of the same name comes back: the saves of the one that went
      // are not its own.
      {"window gone",
       [&] {
         ASSERT_TRUE(app().window("document-1")->destroy().has_value());
         open_window("document-1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ticket = gate()->begin_save(gate()->page_of("document-1"), "/repo/talk.vexa", {});
    ASSERT_TRUE(ticket.has_value()) << ticket.error();
    ASSERT_FALSE(pull_goes_ahead()) << "a pull went ahead of a save in flight";

    c.end_page();
    harness_.pump();
    EXPECT_TRUE(pull_goes_ahead()) << "the pull waits for the save of a page that is gone";
  }
}

TEST_F(SaveTicketHooks, AnotherWindowsSaveStillHoldsThePull) {
  auto ticket = gate()->begin_save(gate()->page_of("document-2"), "/repo/talk.vexa", {});
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/");
  harness_.fire_window_event("document-1", framework::WebProcessEnded{});
  harness_.pump();
  EXPECT_FALSE(pull_goes_ahead());
  gate()->end_save(*ticket);
  EXPECT_TRUE(pull_goes_ahead());
}

}  // namespace
}  // namespace quillora::test
