#include "framework/gtk/page_loads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora::framework::gtk {
namespace {

// A policy that lets the window follow addresses on one origin and records
// what it was asked.
class PageLoadsTest : public ::testing::Test {
 protected:
  PageLoads loads_{[this](const std::string& url) {
    asked_.push_back(url);
    return url.starts_with("http://127.0.0.1:4000/");
  }};
  std::vector<std::string> asked_;

  static std::string report(const PageLoads::Step& step) {
    if (!step.report) return step.stop ? "stop" : "-";
    return std::string(step.report->phase == PageLoadPhase::Started ? "started " : "finished ") + step.report->url;
  }
};

TEST_F(PageLoadsTest, TheApplicationsOwnLoadIsFollowedWithoutAsking) {
  loads_.native_load("data:text/html,x");
  EXPECT_EQ(report(loads_.started("data:text/html,x")), "started data:text/html,x");
  EXPECT_EQ(report(loads_.address_changed("data:text/html,x")), "-");
  EXPECT_EQ(report(loads_.committed("data:text/html,x")), "-");
  EXPECT_EQ(report(loads_.finished("data:text/html,x")), "finished data:text/html,x");
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(loads_.committed_url(), "data:text/html,x");
}

// A link the page follows shows its address only once the load is under
// way; a refused one is stopped there, reported to nobody, and the page on
// show stays the one calls come from.
TEST_F(PageLoadsTest, APageStartedLoadIsDecidedWhenItsAddressIsKnown) {
  loads_.native_load("http://127.0.0.1:4000/");
  (void)loads_.started("http://127.0.0.1:4000/");
  (void)loads_.committed("http://127.0.0.1:4000/");
  (void)loads_.finished("http://127.0.0.1:4000/");

  struct Case {
    const char* name;
    const char* target;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases{
      {"outside", "http://localhost:4000/x", {"-", "stop", "-"}},
      {"own origin", "http://127.0.0.1:4000/deck", {"-", "started http://127.0.0.1:4000/deck", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    steps.push_back(report(loads_.started("http://127.0.0.1:4000/")));
    steps.push_back(report(loads_.address_changed(c.target)));
    steps.push_back(report(loads_.address_changed(c.target)));
    EXPECT_EQ(steps, c.steps);
    if (steps[1] == "stop") {
      EXPECT_EQ(report(loads_.finished("http://127.0.0.1:4000/")), "-");
      EXPECT_EQ(loads_.committed_url(), "http://127.0.0.1:4000/");
    } else {
      EXPECT_EQ(report(loads_.committed(c.target)), "-");
      EXPECT_EQ(report(loads_.finished(c.target)), std::string("finished ") + c.target);
    }
    EXPECT_FALSE(loads_.foreign_page());
  }
  EXPECT_EQ(asked_, (std::vector<std::string>{"http://localhost:4000/x", "http://127.0.0.1:4000/deck"}));
}

// WebKit may show no address at all while the application's own load
// starts (the window's first page had not begun yet): it is decided once
// the address is there, still as the application's own.
TEST_F(PageLoadsTest, AnEmptyAddressWaitsForTheRealOne) {
  loads_.native_load("quillora://localhost/index.html");
  (void)loads_.started("quillora://localhost/index.html");
  loads_.native_load("data:text/html,doc");
  EXPECT_EQ(report(loads_.address_changed("")), "-");
  EXPECT_EQ(report(loads_.started("")), "-");
  EXPECT_EQ(report(loads_.address_changed("")), "-");
  EXPECT_EQ(report(loads_.committed("data:text/html,doc")), "started data:text/html,doc");
  EXPECT_EQ(report(loads_.finished("data:text/html,doc")), "finished data:text/html,doc");
  EXPECT_FALSE(loads_.foreign_page());
  EXPECT_TRUE(asked_.empty());
}

// A link the page follows is decided at the latest when the response of
// its main resource arrives: refused there, it never shows.
TEST_F(PageLoadsTest, TheMainResponseRefusesBeforeAnythingShows) {
  loads_.native_load("http://127.0.0.1:4000/");
  (void)loads_.started("http://127.0.0.1:4000/");
  (void)loads_.committed("http://127.0.0.1:4000/");
  (void)loads_.finished("http://127.0.0.1:4000/");

  EXPECT_EQ(report(loads_.started("http://127.0.0.1:4000/")), "-");
  EXPECT_EQ(report(loads_.responded("http://localhost:4000/x")), "stop");
  EXPECT_EQ(report(loads_.address_changed("http://localhost:4000/x")), "-");
  EXPECT_EQ(report(loads_.finished("http://127.0.0.1:4000/")), "-");
  EXPECT_EQ(loads_.committed_url(), "http://127.0.0.1:4000/");

  EXPECT_EQ(report(loads_.started("http://127.0.0.1:4000/")), "-");
  EXPECT_EQ(report(loads_.responded("http://127.0.0.1:4000/next")), "started http://127.0.0.1:4000/next");
  EXPECT_EQ(report(loads_.address_changed("http://127.0.0.1:4000/next")), "-");
  EXPECT_EQ(report(loads_.committed("http://127.0.0.1:4000/next")), "-");
  EXPECT_EQ(asked_, (std::vector<std::string>{"http://localhost:4000/x", "http://127.0.0.1:4000/next"}));
}

// The application's load may start still showing the old address; that
// address is not what is loaded and decides nothing.
TEST_F(PageLoadsTest, TheApplicationsLoadStartingUnderTheOldAddressStaysItsOwn) {
  loads_.native_load("http://127.0.0.1:4000/");
  (void)loads_.started("http://127.0.0.1:4000/");
  (void)loads_.committed("http://127.0.0.1:4000/");
  (void)loads_.finished("http://127.0.0.1:4000/");

  loads_.native_load("data:text/html,next");
  EXPECT_EQ(report(loads_.address_changed("data:text/html,next")), "-");
  EXPECT_EQ(loads_.committed_url(), "http://127.0.0.1:4000/") << "not on show yet";
  EXPECT_EQ(report(loads_.started("http://127.0.0.1:4000/")), "-");
  EXPECT_EQ(report(loads_.responded("data:text/html,next")), "started data:text/html,next");
  EXPECT_EQ(report(loads_.committed("data:text/html,next")), "-");
  EXPECT_TRUE(asked_.empty());
}

TEST_F(PageLoadsTest, RedirectsAndLateCommitsAreDecidedToo) {
  loads_.native_load("http://127.0.0.1:4000/a");
  EXPECT_EQ(report(loads_.started("http://127.0.0.1:4000/a")), "started http://127.0.0.1:4000/a");
  EXPECT_EQ(report(loads_.redirected("http://127.0.0.1:5000/b")), "stop");
  EXPECT_EQ(report(loads_.finished("http://127.0.0.1:4000/a")), "-");

  // A reload keeps the address: decided when it commits.
  EXPECT_EQ(report(loads_.started("")), "-");
  EXPECT_EQ(report(loads_.committed("http://127.0.0.1:4000/a")), "started http://127.0.0.1:4000/a");
  EXPECT_FALSE(loads_.foreign_page());

  // One that commits before anything else told its address: the page is
  // on show, but answers nothing until the window follows a load again.
  (void)loads_.started("http://127.0.0.1:4000/a");
  EXPECT_EQ(report(loads_.committed("http://localhost:9/")), "stop");
  EXPECT_TRUE(loads_.foreign_page());
  EXPECT_EQ(report(loads_.finished("http://localhost:9/")), "-");
  loads_.native_load("http://127.0.0.1:4000/a");
  (void)loads_.started("http://127.0.0.1:4000/a");
  (void)loads_.committed("http://127.0.0.1:4000/a");
  EXPECT_FALSE(loads_.foreign_page());
}

TEST_F(PageLoadsTest, SameDocumentMovesChangeTheAddressOnShow) {
  loads_.native_load("http://127.0.0.1:4000/");
  (void)loads_.started("http://127.0.0.1:4000/");
  (void)loads_.committed("http://127.0.0.1:4000/");
  (void)loads_.finished("http://127.0.0.1:4000/");
  EXPECT_EQ(report(loads_.address_changed("http://127.0.0.1:4000/#slide-2")), "-");
  EXPECT_EQ(loads_.committed_url(), "http://127.0.0.1:4000/#slide-2");
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace quillora::framework::gtk
