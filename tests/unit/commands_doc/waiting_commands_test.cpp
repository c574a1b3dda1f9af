// Commands that wait for the user hold no task worker: the application's
// default runtime, many Save dialogs left open, and another command that
// must still answer. The recent list's commands do their file work off the
// thread that delivers every window's calls, in each window's order.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "base/runtime.h"
#include "commands_doc/register.h"
#include "open/open.h"
#include "support/held_elsewhere.h"
#include "unit/open/open_fixture.h"

namespace quillora::commands_doc {
namespace {

namespace fs = std::filesystem;
using test::LockHeldElsewhere;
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
    app().manage(app::AppRuntime{runtime_});
  }

  void TearDown() override {
    backend().release_dialogs();
    runtime_->shutdown();
    OpenScenario::TearDown();
  }

  static framework::CommandHandler handler(const std::shared_ptr<base::Runtime>& runtime) {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(*bodies, [](auto) {});
    EXPECT_TRUE(installed.has_value()) << (installed ? "" : installed.error());
    return app::command_handler(bodies, runtime);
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
  app().manage(app::AppStop{stop});
  backend().hold_dialogs(true);
  auto save = harness_.invoke("main", "new_document", nlohmann::json::object());
  ASSERT_TRUE(until([&] { return backend().dialogs_shown().size() == 1; }));
  stop.request_stop();
  // Answered as if cancelled, with the dialog still held.
  ASSERT_TRUE(until([&] { return save.settled(); }));
  EXPECT_EQ(save.answer().value, Json(false));
}

class RecentCommandsOffTheLoop : public WaitingCommands {
 protected:
  // "main" shows a listed deck; a second window shows another.
  void open_two_windows() {
    set_up_desktop();
    const fs::path talk = deck("talk.vexa");
    const fs::path other = deck("other.vexa");
    ASSERT_TRUE(off_main([&] { open::open_path(app(), "main", talk); }));
    ASSERT_TRUE(off_main([&] { open::open_path(app(), std::nullopt, other); }));
    for (const auto& label : labels_with_sessions()) {
      if (label != "main") other_window = label;
    }
    ASSERT_FALSE(other_window.empty()) << "the second deck has no window of its own";
  }

  std::string other_window;
};

struct RecentRow {
  const char* command;
  nlohmann::json args;
  // Sent behind a note from the same window: a list never waits for a
  // writer of the recent list itself, only for the window's order.
  bool behind_note = false;
};

TEST_F(RecentCommandsOffTheLoop, EachAnswersLaterWhileAnotherWindowsCommandIsAnsweredAtOnce) {
  open_two_windows();
  const std::vector<RecentRow> rows = {
      {"desktop_note_recent", {{"title", "Talk"}}},
      {"desktop_list_recent", nlohmann::json::object(), true},
      {"desktop_forget_recent", {{"path", "/decks/never-listed.vexa"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    // Another writer of the recent list is in its turn (saving, say); if
    // the body waited for it on the loop thread, the invoke below would not
    // return until released.
    LockHeldElsewhere list_held([this](const auto& while_held) {
      auto turn = desktop().recent.write();
      while_held();
    });
    std::optional<framework::headless::PendingCall> ahead;
    if (row.behind_note) ahead = harness_.invoke("main", "desktop_note_recent", nlohmann::json{{"title", "Talk"}});
    auto held = harness_.invoke("main", row.command, row.args);
    auto other = harness_.invoke(other_window, "desktop_chooser_drops", nlohmann::json{{"open", true}});
    ASSERT_TRUE(until([&] { return other.settled(); }));
    EXPECT_TRUE(other.answer().ok) << other.answer().value.dump();
    EXPECT_FALSE(held.settled()) << "the recent list was held, yet it answered";
    list_held.release();
    ASSERT_TRUE(until([&] { return held.settled() && (!ahead || ahead->settled()); }));
    EXPECT_TRUE(held.answer().ok) << held.answer().value.dump();
  }
}

TEST_F(RecentCommandsOffTheLoop, AListAfterANoteFromTheSameWindowShowsTheNote) {
  open_two_windows();
  // The note waits for the window's document, held by another thread; the
  // list does not need it, so only the window's order can hold it back.
  LockHeldElsewhere sessions_held([this](const auto& while_held) {
    desktop().sessions.with_locked([&](const auto&) { while_held(); });
  });
  auto note = harness_.invoke("main", "desktop_note_recent", nlohmann::json{{"title", "Noted"}, {"pageCount", 4}});
  auto list = harness_.invoke("main", "desktop_list_recent", nlohmann::json::object());
  auto other_list = harness_.invoke(other_window, "desktop_list_recent", nlohmann::json::object());
  ASSERT_TRUE(until([&] { return other_list.settled(); }));
  EXPECT_TRUE(other_list.answer().ok);
  EXPECT_FALSE(note.settled());
  EXPECT_FALSE(list.settled()) << "a list sent after a note answered before it";

  sessions_held.release();
  ASSERT_TRUE(until([&] { return note.settled() && list.settled(); }));
  EXPECT_EQ(note.answer().value, Json(true));
  ASSERT_TRUE(list.answer().ok);
  Json noted_titles = Json::array();
  for (const auto& entry : list.answer().value) {
    if (entry.contains("title")) noted_titles.push_back(entry["title"]);
  }
  EXPECT_EQ(noted_titles, Json::array({"Noted"})) << list.answer().value.dump();
}

}  // namespace
}  // namespace quillora::commands_doc
