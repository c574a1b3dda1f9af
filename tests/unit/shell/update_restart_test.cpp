// An update's restart ends the application as a quit does: every page gets
// "pagehide", and the restart waits for each page's answer and for the
// save it started before the hosts stop and the application exits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/host_events.h"
#include "app/update_status.h"
#include "base/files.h"
#include "updater/app_restart.h"
#include "shell_fixture.h"
#include "support/standin.h"

namespace quillora::test {
namespace {

namespace fs = std::filesystem;

// An updater with an installed update ready to restart into.
class ReadyToRestart final : public app::UpdaterBackend {
 public:
  std::string_view name() const override { return "local-checkout"; }
  app::DesktopUpdateStatus check() override { return {}; }
  std::expected<app::DesktopUpdateStatus, std::string> install() override {
    return std::unexpected(std::string("not in this test"));
  }
  std::expected<fs::path, std::string> restart_target() override { return fs::path("/apps/Quillora.app"); }
};

// The save's bound is long: only the page's words end the restart's wait.
class UpdateRestart : public ShellTest {
 protected:
  explicit UpdateRestart(app::Timings timings = kPageEndsTheSave) : ShellTest({"quillora"}, timings) {}
  void SetUp() override {
    start();
    base::Context context;
    context.tools.sh = write_standin(home_.path("tools"), "sh").string();
    app().manage(std::move(context));
    desktop().updater = std::make_shared<ReadyToRestart>();
    open_window("document-1");
    // A page that speaks of its edits answers "pagehide".
    page_says("document-1", "settled");
  }

  // Asks for the restart; true once it answered and "pagehide" reached the
  // document's page.
  bool restart() {
    auto call = harness_.invoke("main", "desktop_restart_app", nlohmann::json::object());
    if (!wait([&] { return call.settled(); }) || !call.answer().ok) return false;
    return wait([&] { return evaluated("document-1", app::host_events::kPageHide); });
  }
};

TEST_F(UpdateRestart, WaitsForAPageThatSavesUntilItsSaveIsWritten) {
  ASSERT_TRUE(restart());
  page_says("document-1", "saving", "mine\n");
  // Ten times the fixed hand-over time: the restart waits for the save.
  harness_.run_until([] { return false; }, 200ms);
  EXPECT_FALSE(harness_.ended()) << "the restart ended the application during the page's save";
  // The save's end, then the page's word: as the page says them.
  page_says("document-1", "settled");
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
  EXPECT_TRUE(wait_for_standin_calls(home_.path("tools"), "sh", 1)) << "the relaunch was scheduled";
}

TEST_F(UpdateRestart, APageThatCouldNotWriteItsEditsCallsTheRestartOffUntilItLetsThemGo) {
  ASSERT_TRUE(restart());
  page_says("document-1", "saving", "mine\n");
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !desktop().quitting.load(); }));
  EXPECT_FALSE(harness_.ended());
  EXPECT_TRUE(alive("document-1"));
  // Saved elsewhere (Save As… in the page's question): the application
  // ends after a hand-over of its own.
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] {
    return std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)) == 2;
  }));
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
}

// The install waits for the pages' word before it builds anything: the
// same hand-over, going on to nothing but the install.
TEST_F(UpdateRestart, TheInstallWaitsForThePagesWordBeforeItBuilds) {
  auto call = harness_.invoke("main", "desktop_install_update", nlohmann::json::object());
  ASSERT_TRUE(wait([&] { return evaluated("document-1", app::host_events::kPageHide); }));
  EXPECT_FALSE(call.settled()) << "the install went on before the page's word";
  EXPECT_FALSE(evaluated("document-1", app::host_events::kUpdateSettled));
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return call.settled(); }));
  EXPECT_FALSE(call.answer().ok);
  EXPECT_EQ(call.answer().value, nlohmann::json("not in this test")) << "the install ran, and said so";
  EXPECT_TRUE(evaluated("document-1", app::host_events::kUpdateSettled));
  EXPECT_FALSE(harness_.ended());
}

// No thread can be started: the restart's hand-over is driven by the
// pages' answers on the main thread instead of holding it, so the answers
// are heard and the restart waits for the save they announce.
class RestartWithoutAThread : public UpdateRestart {
 protected:
  // A short bound: a wait that held the main thread would pass it before
  // the page could answer; the pages' words alone end this one.
  RestartWithoutAThread() : UpdateRestart({.start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms,
                                           .save_wait = 200ms, .session_stop_delay = 10ms}) {
    base::Runtime::Options options{.workers = 1};
    options.start_thread = [](std::move_only_function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    app().state<app::AppRuntime>().runtime = std::make_shared<base::Runtime>(std::move(options));
  }

  // The restart as the updater begins it once its answer is sent: on the
  // main thread (the test's own).
  void begin_restart() {
    desktop().quitting = true;
    auto restart = updater::AppRestart::of(app());
    restart->shut_down();
    restart->begin_requested_shut_down();
  }
};

TEST_F(RestartWithoutAThread, HearsThePagesAndWaitsForTheirSave) {
  begin_restart();
  ASSERT_TRUE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_FALSE(harness_.ended()) << "the restart went on before the page could answer";
  page_says("document-1", "saving", "mine\n");
  EXPECT_FALSE(harness_.ended()) << "the restart went on during the page's save";
  page_says("document-1", "settled");
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(harness_.exit_code(), 0);
}

// A quit while the restart waits, after the page handed its text over:
// that text is kept beside the deck before the application ends.
TEST_F(RestartWithoutAThread, AQuitMeanwhileKeepsTheHandedText) {
  const auto deck = home_.write_file("decks/talk.vexa", "theirs\n");
  desktop().sessions.insert("document-1", polite_host(deck.string()));
  begin_restart();
  page_says("document-1", "saving", "mine\n");
  harness_.fire_exit_request();
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_EQ(base::read_file(deck.parent_path() / "talk (unsaved edits).vexa").value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck).value_or(""), "theirs\n");
}

}  // namespace
}  // namespace quillora::test
