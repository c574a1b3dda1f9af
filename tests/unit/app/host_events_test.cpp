/*
 * Checks how events and error reports reach the windows of an app that runs in a headless harness.
 * The fixture opens three windows before each test; a test then dispatches or reports, pumps the
 * harness, and only afterwards reads the scripts recorded for a window or the dialogs shown. The
 * HostEventScripts tests at the end need no harness, since they look only at the script text that
 * the builders return.
 */
#include "app/host_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/headless/harness.h"

namespace quillora::app::host_events {
namespace {

using framework::headless::Harness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HostEvents : public ::testing::Test {
 protected:
  // The error dialog test expects the product name given here as its title, so the two must change
  // together.
  HostEvents() : harness_(framework::AppBuilder({.identifier = "com.quillora.desktop",
                                                 .product_name = "Quillora",
                                                 .version = "0.1.0",
                                                 .home = std::nullopt})) {}

  // A failed assertion in here keeps the test body from running, so a test can rely on all three
  // windows being open.
  void SetUp() override {
    harness_.start();
    for (const char* label : {"main", "document-1", "presenter-main"}) {
      framework::WindowOptions options;
      options.label = label;
      options.url = framework::WindowUrl::external("http://127.0.0.1:41000/");
      ASSERT_TRUE(harness_.app().create_window(options).has_value());
    }
  }

  std::vector<std::string> evals(std::string_view label) { return harness_.backend().evals(label); }

  Harness harness_;
};

TEST_F(HostEvents, DispatcherWithALabelReachesOnlyThatWindow) {
  auto dispatcher = make_dispatcher(harness_.app());
  dispatcher("document-1", "vexa-host-mcp-request", base::json{{"id", "r1"}, {"method", "read"}});
  harness_.pump();
  // Pins the whole script, quotes and spacing included: the detail goes in as a compact JSON
  // literal, not as a string to be parsed.
  EXPECT_THAT(evals("document-1"),
              ElementsAre("window.dispatchEvent(new CustomEvent(\"vexa-host-mcp-request\", { detail: "
                          "{\"id\":\"r1\",\"method\":\"read\"} }))"));
  EXPECT_THAT(evals("main"), IsEmpty());
  EXPECT_THAT(evals("presenter-main"), IsEmpty());
}

// An empty label addresses main and document-1 but passes over presenter-main, unlike dispatch_all
// below.
TEST_F(HostEvents, DispatcherWithoutALabelSkipsPresenterConsoles) {
  auto dispatcher = make_dispatcher(harness_.app());
  dispatcher("", "vexa-host-agent-state", base::json::array());
  harness_.pump();
  EXPECT_EQ(evals("main").size(), 1u);
  EXPECT_EQ(evals("document-1").size(), 1u);
  EXPECT_THAT(evals("presenter-main"), IsEmpty());
}

// The fixture never opens document-7, so the label matches no window. All three open windows are
// checked, because a missing target must not turn into a broadcast.
TEST_F(HostEvents, DispatcherForAClosedWindowDoesNothing) {
  auto dispatcher = make_dispatcher(harness_.app());
  dispatcher("document-7", "vexa-host-mcp-request", base::json::object());
  harness_.pump();
  for (const char* label : {"main", "document-1", "presenter-main"}) EXPECT_THAT(evals(label), IsEmpty());
}

TEST_F(HostEvents, DispatchAllIncludesConsoles) {
  dispatch_all(harness_.app(), kPageHide);
  harness_.pump();
  for (const char* label : {"main", "document-1", "presenter-main"}) {
    // kPageHide is itself the script, so it must arrive unchanged and exactly once.
    EXPECT_THAT(evals(label), ElementsAre(std::string(kPageHide)));
  }
}

TEST_F(HostEvents, ReportShowsAnErrorDialogTitledWithTheProduct) {
  report(harness_.app(), "first");
  report(harness_.app(), "second");
  harness_.pump();
  auto shown = harness_.backend().dialogs_shown();
  // Fatal on purpose: the lines below index both entries, which must keep the order of the two
  // reports.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message->title, "Quillora");
  EXPECT_EQ(shown[0].message->message, "first");
  EXPECT_EQ(shown[0].message->kind, framework::MessageKind::Error);
  EXPECT_FALSE(shown[0].message->parent.has_value());
  EXPECT_EQ(shown[1].message->message, "second");
}

// The literal must read back as the same text in any script engine: JSON
// is a subset of script once the two line separators are escaped.
TEST(HostEventScripts, DetailTextSurvivesQuotingIntact) {
  std::string tricky = "a \"quoted\" \\ back\nline\ttab \u2028 sep \u2029 para </script>";
  std::string literal = app::host_events::quoted(tricky);
  EXPECT_EQ(literal.find('\n'), std::string::npos);
  EXPECT_EQ(literal.find("\u2028"), std::string::npos);
  EXPECT_EQ(literal.find("\u2029"), std::string::npos);
  // Parsing the literal back proves that the escapes lose nothing.
  EXPECT_EQ(base::json::parse(literal).get<std::string>(), tricky);

  auto script = custom("vexa-host-mcp-request", base::json{{"text", tricky}});
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->find("\u2028"), std::string::npos);
}

TEST(HostEventScripts, FixedForms) {
  EXPECT_EQ(command("zoom-in"), "window.dispatchEvent(new CustomEvent('vexa-host-command', { detail: \"zoom-in\" }))");
  EXPECT_EQ(fullscreen(true), "window.dispatchEvent(new CustomEvent('vexa-host-fullscreen', { detail: true }))");
  EXPECT_EQ(fullscreen(false), "window.dispatchEvent(new CustomEvent('vexa-host-fullscreen', { detail: false }))");
}

}  // namespace
}  // namespace quillora::app::host_events
