#include <gmock/gmock.h>

#include "app/host_events.h"
#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

class WindowEvents : public ShellTest {
 protected:
  void SetUp() override {
    start();
    open_window("document-1");
  }

  void present(const std::string& label, std::optional<std::string> console) {
    (*desktop().presenting.lock())[label] = present::session::Presenting{.console = std::move(console), .settled = false};
  }
};

TEST_F(WindowEvents, AnOrdinaryWindowClosesByItselfOnceTheHandOverIsOver) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

class HeldHandOver : public HeldHandOverTest {
 protected:
  void SetUp() override {
    HeldHandOverTest::SetUp();
    open_window("document-1");
  }
};

TEST_F(HeldHandOver, ASecondCloseGoesThroughAtOnce) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 1);
  ASSERT_TRUE(alive("document-1"));
  ASSERT_TRUE(desktop().closing.snapshot().contains("document-1")) << "the first close is in its hand-over";
  EXPECT_TRUE(harness_.fire_close("document-1"));
  // The hand-over's own request later finds no window.
  app::request_stop(app());
  harness_.pump();
  EXPECT_FALSE(alive("document-1"));
}

// The stop ends the hand-over, as its time would.
TEST_F(HeldHandOver, AnOrdinaryWindowClosesAfterItsPageHadTheHandOver) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_TRUE(desktop().closing.snapshot().contains("document-1"));
  ASSERT_TRUE(alive("document-1"));
  app::request_stop(app());
  ASSERT_TRUE(wait([&] { return !alive("document-1"); })) << "the hand-over waited on after the stop";
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

TEST_F(WindowEvents, ASaveInFlightHoldsTheCloseUntilItEnds) {
  page_says("document-1", "saving");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  // Ten times the hand-over time: the window waits for the save.
  harness_.run_until([] { return false; }, 200ms);
  EXPECT_TRUE(alive("document-1"));
  page_says("document-1", "settled");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

TEST_F(WindowEvents, EditsThePageCouldNotWriteKeepTheWindowUntilTheNextClose) {
  page_says("document-1", "saving");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  page_says("document-1", "keep");
  ASSERT_TRUE(wait([&] { return !desktop().closing.snapshot().contains("document-1"); }));
  EXPECT_TRUE(alive("document-1"));
  // The next request is a first one again: the page is asked once more.
  page_says("document-1", "settled");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 2);
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

TEST_F(WindowEvents, APresentingWindowStaysOpenAndItsPresentationStops) {
  present("document-1", std::nullopt);
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPresentStop));
  EXPECT_FALSE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

TEST_F(WindowEvents, AConsoleClosesAtOnceAndStopsItsOwner) {
  open_window("presenter-document-1");
  present("document-1", "presenter-document-1");
  EXPECT_TRUE(harness_.fire_close("presenter-document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPresentStop));
  EXPECT_FALSE(evaluated("presenter-document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, AConsoleOfSomeoneElsesRecordClosesTheOrdinaryWay) {
  open_window("presenter-document-1");
  present("document-1", "presenter-elsewhere");
  EXPECT_FALSE(harness_.fire_close("presenter-document-1"));
  EXPECT_TRUE(evaluated("presenter-document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, WhileQuittingEveryWindowClosesTheOrdinaryWay) {
  present("document-1", std::nullopt);
  desktop().quitting = true;
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, DestroyingAWindowReleasesOnlyWhatIsItsOwn) {
  open_window("presenter-document-1");
  present("document-1", "presenter-document-1");
  desktop().pdf_targets.lock()->insert({"1-1", app::PdfTarget{"document-1", "/tmp/a.pdf"}});
  desktop().pdf_targets.lock()->insert({"2-1", app::PdfTarget{"main", "/tmp/b.pdf"}});
  desktop().chooser_drops.lock()->insert("document-1");
  desktop().closing.lock()->insert("document-1");

  ASSERT_TRUE(app().window("document-1")->destroy().has_value());
  harness_.pump();
  EXPECT_FALSE(alive("presenter-document-1")) << "the console goes with its window";
  auto targets = desktop().pdf_targets.snapshot();
  EXPECT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets.contains("2-1"));
  EXPECT_FALSE(desktop().chooser_drops.snapshot().contains("document-1"));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
  EXPECT_FALSE(desktop().presenting.snapshot().contains("document-1"));
  EXPECT_EQ(app::window_startup::launch_of(app(), "document-1"), nullptr);
}

TEST_F(WindowEvents, ResizeTellsThePageAboutFullscreenExceptInConsoles) {
  open_window("presenter-main");
  harness_.fire_window_event("document-1", framework::Resized{{800, 600}});
  harness_.fire_window_event("presenter-main", framework::Resized{{800, 600}});
  EXPECT_TRUE(evaluated("document-1", app::host_events::fullscreen(false)));
  EXPECT_TRUE(evals("presenter-main").empty());

  backend().edit_window("document-1", [](auto& w) { w.fail_fullscreen_query = true; });
  harness_.fire_window_event("document-1", framework::Resized{{800, 600}});
  EXPECT_EQ(std::ranges::count(evals("document-1"), app::host_events::fullscreen(false)), 2)
      << "an unreadable state counts as windowed";
}

}  // namespace
}  // namespace quillora::test
