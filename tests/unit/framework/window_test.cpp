#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using ::testing::ElementsAre;

// An application with a window-event handler that records what it sees and
// holds back the first close request of every window.
class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() : harness_(make_builder()) { harness_.start(); }

  AppBuilder make_builder() {
    AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.on_window_event([this](const Window& window, WindowEvent& event) {
      if (auto* close = std::get_if<CloseRequested>(&event)) {
        seen_.push_back(window.label() + ":close-requested");
        if (hold_close_ && held_.insert(window.label()).second) close->prevent_close();
      } else if (std::holds_alternative<Destroyed>(event)) {
        seen_.push_back(window.label() + ":destroyed");
        // Already gone from lookups by label.
        if (window.app().window(window.label())) seen_.push_back("still listed");
      } else if (auto* focused = std::get_if<Focused>(&event)) {
        seen_.push_back(window.label() + (focused->focused ? ":focused" : ":blurred"));
      }
    });
    return builder;
  }

  Window build(const std::string& label) {
    auto window = harness_.app().create_window(
        {.label = label, .url = WindowUrl::embedded("index.html?start=home"), .title = "T", .inner_size = {1440, 900}});
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  Harness harness_;
  std::vector<std::string> seen_;
  std::set<std::string> held_;
  bool hold_close_ = true;
};

TEST_F(WindowsTest, BuiltHiddenUnfocusedOnTheEmbeddedAddress) {
  Window main = build("main");
  auto state = harness_.backend().window_state("main");
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->visible);
  EXPECT_FALSE(state->focused);
  EXPECT_EQ(state->url, "quillora://localhost/index.html?start=home");
  EXPECT_EQ(main.current_url().value(), "quillora://localhost/index.html?start=home");
  EXPECT_EQ(main.inner_size().value(), (Size{1440, 900}));

  auto duplicate = harness_.app().create_window({.label = "main"});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "a window with the label `main` already exists");
}

TEST_F(WindowsTest, CloseRaisesCloseRequestedWhichMayHoldTheWindowOpen) {
  Window main = build("main");
  ASSERT_TRUE(main.close());
  EXPECT_TRUE(main.is_alive()) << "the first close was held back";
  ASSERT_TRUE(main.close());
  EXPECT_FALSE(main.is_alive());
  EXPECT_THAT(seen_, ElementsAre("main:close-requested", "main:close-requested", "main:destroyed"));
  EXPECT_FALSE(harness_.app().window("main"));
}

TEST_F(WindowsTest, DestroyRaisesNoCloseRequest) {
  Window console = build("presenter-main");
  ASSERT_TRUE(console.destroy());
  EXPECT_THAT(seen_, ElementsAre("presenter-main:destroyed"));
  // Every request on a window that is gone fails.
  EXPECT_FALSE(console.show());
  EXPECT_FALSE(console.is_fullscreen());
  EXPECT_FALSE(console.eval("1"));
  EXPECT_FALSE(console.destroy());
}

TEST_F(WindowsTest, LabelCanBeReusedOnceTheWindowIsGone) {
  Window first = build("document-1");
  ASSERT_TRUE(first.destroy());
  Window second = build("document-1");
  EXPECT_NE(first.id(), second.id());
  EXPECT_FALSE(first.show()) << "the old handle must not reach the new window";
  EXPECT_TRUE(second.show());
  EXPECT_EQ(harness_.app().window("document-1")->id(), second.id());
}

TEST_F(WindowsTest, RequestsFromAnotherThreadReachTheMainThread) {
  Window main = build("main");
  std::expected<bool, std::string> fullscreen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    EXPECT_TRUE(main.show());
    EXPECT_TRUE(main.set_fullscreen(true));
    fullscreen = main.is_fullscreen();  // waits for the main thread's answer
    done = true;
  });
  ASSERT_TRUE(harness_.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(fullscreen, true);
  EXPECT_TRUE(harness_.backend().window_state("main")->visible);
}

TEST_F(WindowsTest, WindowBuiltFromAnotherThreadIsBuiltOnTheMainThread) {
  std::expected<Window, std::string> built = std::unexpected(std::string("not yet"));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    built = harness_.app().create_window({.label = "document-1", .url = WindowUrl::external("http://127.0.0.1:9/")});
    done = true;
  });
  ASSERT_TRUE(harness_.run_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->current_url().value(), "http://127.0.0.1:9/");
}

TEST_F(WindowsTest, EvalNeverBlocksAndKeepsOrder) {
  Window main = build("main");
  ASSERT_TRUE(main.eval("a()"));
  EXPECT_TRUE(harness_.backend().evals("main").empty()) << "queued, even on the main thread";
  std::thread([main] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(main.eval("b" + std::to_string(i) + "()"));
  }).join();
  harness_.pump();
  EXPECT_THAT(harness_.backend().evals("main"), ElementsAre("a()", "b0()", "b1()", "b2()"));

  // A failing evaluation is not reported to the sender.
  harness_.backend().edit_window("main", [](auto& state) { state.fail_eval = true; });
  EXPECT_TRUE(main.eval("c()"));
  harness_.pump();
  EXPECT_EQ(harness_.backend().evals("main").size(), 4u);
}

TEST_F(WindowsTest, FocusUnminimizeBackgroundAndTheme) {
  Window main = build("main");
  Window other = build("document-1");
  harness_.backend().edit_window("main", [](auto& state) { state.minimized = true; });
  ASSERT_TRUE(main.unminimize());
  ASSERT_TRUE(main.show());
  ASSERT_TRUE(main.focus());
  EXPECT_EQ(main.is_focused(), true);
  EXPECT_EQ(other.is_focused(), false);
  EXPECT_EQ(main.is_minimized(), false);

  harness_.backend().set_system_theme("main", Theme::Dark);
  EXPECT_EQ(main.theme(), Theme::Dark);
  ASSERT_TRUE(main.set_theme(Theme::Light));
  EXPECT_EQ(main.theme(), Theme::Light);
  ASSERT_TRUE(main.set_background_color({24, 24, 27, 255}));
  EXPECT_EQ(harness_.backend().window_state("main")->background, (Rgba{24, 24, 27, 255}));
}

TEST_F(WindowsTest, WindowEventsReachTheHandlerWithTheirWindow) {
  build("main");
  harness_.fire_window_event("main", Focused{true});
  harness_.fire_window_event("main", Focused{false});
  EXPECT_THAT(seen_, ElementsAre("main:focused", "main:blurred"));
}

TEST(WindowUrls, EmbeddedPathsResolveUnderTheEmbeddedOrigin) {
  EXPECT_EQ(WindowUrl::embedded("index.html?desktop-starting").resolve(),
            "quillora://localhost/index.html?desktop-starting");
  EXPECT_EQ(WindowUrl::embedded("/export.html").resolve(), "quillora://localhost/export.html");
  EXPECT_EQ(WindowUrl::external("http://127.0.0.1:5000/x").resolve(), "http://127.0.0.1:5000/x");
  EXPECT_TRUE(is_embedded_url("quillora://localhost"));
  EXPECT_TRUE(is_embedded_url("quillora://localhost/index.html"));
  EXPECT_FALSE(is_embedded_url("quillora://localhost.example/index.html"));
  EXPECT_FALSE(is_embedded_url("quillora://localhost:8080/"));
  EXPECT_FALSE(is_embedded_url("http://localhost/"));
}

TEST(PageLoads, ReachTheHandlerWithPhaseAndUrl) {
  AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
  std::vector<std::string> loads;
  builder.on_page_load([&](const Window& window, const PageLoadEvent& event) {
    loads.push_back(window.label() + (event.phase == PageLoadPhase::Started ? " started " : " finished ") + event.url);
  });
  headless::Harness harness{std::move(builder)};
  harness.start();
  ASSERT_TRUE(harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  harness.fire_page_load("main", PageLoadPhase::Started, "http://127.0.0.1:4000/");
  harness.fire_page_load("main", PageLoadPhase::Finished, "http://127.0.0.1:4000/");
  EXPECT_EQ(loads, (std::vector<std::string>{"main started http://127.0.0.1:4000/",
                                              "main finished http://127.0.0.1:4000/"}));
  EXPECT_EQ(harness.app().window("main")->current_url(), "http://127.0.0.1:4000/");
}

}  // namespace
}  // namespace quillora::framework
