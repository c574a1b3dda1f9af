// Commands that wait for the user hold no task worker: the application's
// default runtime, many Save dialogs left open, and another command that
// must still answer.

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <vector>

#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/runtime.h"
#include "commands_doc/register.h"
#include "unit/open/open_fixture.h"

namespace quillora::commands_doc {
namespace {

using Json = nlohmann::ordered_json;

// The application's own runtime, options and all; a base so that it exists
// before the scenario hands it to the command handler.
struct DefaultRuntime {
  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>();
};

class WaitingCommands : private DefaultRuntime, public open::testing_support::OpenScenario {
 protected:
  WaitingCommands() : OpenScenario("session-host-serving", handler(runtime_)) {}

  void SetUp() override {
    OpenScenario::SetUp();
    app().manage(shell::AppRuntime{runtime_});
  }

  void TearDown() override {
    backend().release_dialogs();
    runtime_->shutdown();
    OpenScenario::TearDown();
  }

  static framework::CommandHandler handler(const std::shared_ptr<base::Runtime>& runtime) {
    auto bodies = std::make_shared<shell::CommandBodies>();
    auto installed = register_document_commands(*bodies, [](auto) {});
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error());
    return shell::command_handler(bodies, runtime);
  }
};

TEST_F(WaitingCommands, EightOpenSaveDialogsLeaveOtherCommandsAnswering) {
  set_up_desktop();
  backend().hold_dialogs(true);
  constexpr std::size_t kDialogs = 8;  // twice the task workers
  std::vector<framework::headless::PendingCall> saves;
  for (std::size_t i = 0; i < kDialogs; ++i) saves.push_back(harness_.invoke("main", "new_document", nlohmann::json::object()));
  ASSERT_TRUE(until([&] { return backend().dialogs_shown().size() == kDialogs; }))
      << backend().dialogs_shown().size() << " dialogs shown";

  auto unrelated = harness_.invoke("main", "desktop_open_recent_path", nlohmann::json{{"path", "relative/deck.vexa"}});
  ASSERT_TRUE(until([&] { return unrelated.settled(); })) << "blocked behind the open dialogs";
  EXPECT_FALSE(unrelated.answer().ok);
  EXPECT_EQ(unrelated.answer().value, Json("Recent path must be absolute"));
  for (const auto& save : saves) EXPECT_FALSE(save.settled());

  // Cancelled, each answers in its turn.
  backend().release_dialogs();
  ASSERT_TRUE(until([&] {
    for (const auto& save : saves) {
      if (!save.settled()) return false;
    }
    return true;
  }));
  for (const auto& save : saves) EXPECT_EQ(save.answer().value, Json(false));
}

TEST_F(WaitingCommands, TheApplicationsStopEndsADialogWait) {
  set_up_desktop();
  std::stop_source stop;
  app().manage(shell::AppStop{stop});
  backend().hold_dialogs(true);
  auto save = harness_.invoke("main", "new_document", nlohmann::json::object());
  ASSERT_TRUE(until([&] { return backend().dialogs_shown().size() == 1; }));
  stop.request_stop();
  // Answered as if cancelled, with the dialog still held.
  ASSERT_TRUE(until([&] { return save.settled(); }));
  EXPECT_EQ(save.answer().value, Json(false));
}

}  // namespace
}  // namespace quillora::commands_doc
