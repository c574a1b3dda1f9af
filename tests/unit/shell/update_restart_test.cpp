// An update's restart ends the application as a quit does: every page gets
// "pagehide", and the restart waits for each page's answer and for the
// save it started before the hosts stop and the application exits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/host_events.h"
#include "app/update_status.h"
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
  UpdateRestart() : ShellTest({"quillora"}, kPageEndsTheSave) {}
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

}  // namespace
}  // namespace quillora::test
