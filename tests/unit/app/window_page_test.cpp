/*
 * Checks, case by case, when a window's current address counts as its own page, given its label
 * and, where it has one, the address of its session.
 */
#include "app/window_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quillora::app {
namespace {

TEST(ShowsOwnPage, ComparesOriginPathAndQueryButNotTheFragment) {
  // Without a session the app's own origin decides, and "main" and "document-3" pass; with one,
  // the window must match the session's address.
  struct Case {
    const char* label;
    const char* window;
    std::optional<const char*> session;
    bool owns;
  };
  const Case cases[] = {
      {"main", "quillora://localhost/index.html", std::nullopt, true},
      {"document-3", "quillora://localhost/", std::nullopt, true},
      {"main", "quillora://elsewhere/index.html", std::nullopt, false},
      {"main", "http://localhost/index.html", std::nullopt, false},
      {"presenter-main", "quillora://localhost/index.html", std::nullopt, false},
      {"settings", "quillora://localhost/index.html", std::nullopt, false},
      {"main", "http://127.0.0.1:41000/?deck=1#a", "http://127.0.0.1:41000/?deck=1#b", true},
      {"main", "http://127.0.0.1:41000/?deck=1", "http://127.0.0.1:41000/?deck=1#vexa-session=k", true},
      {"main", "http://127.0.0.1:41001/?deck=1", "http://127.0.0.1:41000/?deck=1", false},  // port
      {"main", "http://localhost:41000/?deck=1", "http://127.0.0.1:41000/?deck=1", false},  // host
      {"main", "http://127.0.0.1:41000/other?deck=1", "http://127.0.0.1:41000/?deck=1", false},
      {"main", "http://127.0.0.1:41000/?deck=2", "http://127.0.0.1:41000/?deck=1", false},
      {"main", "http://127.0.0.1:41000/", "http://127.0.0.1:41000/?", false},                 // absent vs empty query
      {"main", "quillora://localhost/index.html", "quillora://localhost/index.html", false},  // opaque origins
      {"main", "not a url", "http://127.0.0.1:41000/", false},
      {"presenter-main", "http://127.0.0.1:41000/", "http://127.0.0.1:41000/", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> session;
    if (c.session) session = *c.session;
    // EXPECT lets the remaining cases run after a failure, and the label and address printed tell
    // which one failed.
    EXPECT_EQ(shows_own_page(c.label, c.window, session), c.owns) << c.label << " " << c.window;
  }
}

}  // namespace
}  // namespace quillora::app
