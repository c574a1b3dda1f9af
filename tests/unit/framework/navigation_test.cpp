/*
 * Decides where a navigation started by a page may go: it stays in the window, is handed outside,
 * or is dropped. The first test checks the rule as plain functions over pairs of addresses. The
 * others run it in a harness, where a navigation made by the application changes what the window's
 * page may load afterwards. There, a false result means the window does not load the address.
 */
#include "framework/core/navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

// A load the page starts stays only within the embedded interface and the
// origin of the address the application gave the window.
TEST(PageNavigation, StaysOnTheEmbeddedInterfaceAndTheWindowsOwnOrigin) {
  struct Case {
    const char* url;
    // The address the application gave the window, against which `url` is judged.
    const char* native_url;
    bool stays;
  };
  const Case cases[] = {
      {"quillora://localhost/index.html?start=home", "http://127.0.0.1:4000/#k", true},
      {"http://127.0.0.1:4000/other?x#y", "http://127.0.0.1:4000/#vexa-session=ab", true},
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000", true},
      {"http://127.0.0.1:4001/", "http://127.0.0.1:4000/", false},
      {"http://localhost:4000/", "http://127.0.0.1:4000/", false},
      {"https://127.0.0.1:4000/", "http://127.0.0.1:4000/", false},
      {"https://example.com/", "quillora://localhost/index.html", false},
      {"http://127.0.0.1:4000/", "quillora://localhost/index.html", false},
      {"data:text/html,hi", "data:text/html,hi", false},
      {"about:blank", "quillora://localhost/index.html", false},
      {"not a url", "http://127.0.0.1:4000/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_stays(c.url, c.native_url), c.stays) << c.url << " from " << c.native_url;
  }
  // Refusing a load and opening it outside are separate decisions: file: and javascript: addresses
  // are not passed on to the desktop either.
  EXPECT_TRUE(opens_outside("https://example.com/a"));
  EXPECT_TRUE(opens_outside("mailto:a@example.com"));
  EXPECT_FALSE(opens_outside("file:///etc/passwd"));
  EXPECT_FALSE(opens_outside("javascript:alert(1)"));
}

class OutsideNavigation : public ::testing::Test {
 protected:
  // Called by the tests instead of SetUp, because a handler must be on the builder before the
  // harness is made. With nullopt no handler is installed and the desktop's opener is used.
  void start(std::optional<std::vector<std::string>*> handled) {
    AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    if (handled) {
      builder.on_outside_navigation([list = *handled](const Window& window, const std::string& url) {
        list->push_back(window.label() + " " + url);
      });
    }
    harness_.emplace(std::move(builder));
    harness_->start();
    ASSERT_TRUE(harness_->app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  }
  std::optional<headless::Harness> harness_;
};

// What the application navigates to becomes the window's own origin; the
// page may then move within it and back to the embedded interface, and
// anything else goes to the desktop's opener (or the application's handler)
// instead of into the window.
TEST_F(OutsideNavigation, FollowsTheApplicationsNavigationsAndHandsTheRestOn) {
  start(std::nullopt);
  headless::Harness& harness = *harness_;
  // The window is still at its embedded address, so this origin is foreign to it. The same URL is
  // allowed after the navigate call below.
  EXPECT_FALSE(harness.fire_page_navigation("main", "http://127.0.0.1:4000/deck"));

  ASSERT_TRUE(harness.app().window("main")->navigate("http://127.0.0.1:4000/#vexa-session=1"));
  EXPECT_TRUE(harness.fire_page_navigation("main", "http://127.0.0.1:4000/deck"));
  EXPECT_TRUE(harness.fire_page_navigation("main", "quillora://localhost/index.html"));
  EXPECT_FALSE(harness.fire_page_navigation("main", "http://127.0.0.1:5000/"));
  EXPECT_FALSE(harness.fire_page_navigation("main", "file:///etc/passwd"));
  // No window has this label, so there is no origin to compare with, and the address is not opened
  // outside either.
  EXPECT_FALSE(harness.fire_page_navigation("nowhere", "http://127.0.0.1:4000/"));
  harness.pump();
  // Two entries from the six attempts: the first, made before the application navigated, and the
  // one to port 5000. The two allowed loads, the file: address and the unknown window add nothing.
  EXPECT_EQ(harness.backend().opened_outside(),
            (std::vector<std::string>{"http://127.0.0.1:4000/deck", "http://127.0.0.1:5000/"}));
}

TEST_F(OutsideNavigation, AnInstalledHandlerReplacesTheOpener) {
  std::vector<std::string> handled;
  start(&handled);
  // A handler does not change the verdict: the load is still refused, and just the receiver of the
  // address differs.
  EXPECT_FALSE(harness_->fire_page_navigation("main", "https://example.com/"));
  harness_->pump();
  EXPECT_EQ(handled, (std::vector<std::string>{"main https://example.com/"}));
  EXPECT_TRUE(harness_->backend().opened_outside().empty());
}

}  // namespace
}  // namespace quillora::framework
