// An application ended while a task of its runtime still runs: the task
// keeps using the state it reached before the end (as an opening task keeps
// the desktop it records a recent deck in), so that state must outlive it.
// A use after free here shows in the sanitizer build.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "base/runtime.h"
#include "framework/core/app.h"
#include "framework/headless/harness.h"
#include "support/eventually.h"

namespace quillora::app {
namespace {

using namespace std::chrono_literals;
using framework::headless::Harness;

struct RecentDecks {
  std::vector<std::string> paths;
};

struct Ending {
  std::latch started{1};
  std::latch released{1};
  std::atomic<bool> touched{false};
};

framework::AppBuilder application_with(std::shared_ptr<base::Runtime> runtime) {
  framework::AppBuilder builder(framework::AppConfig{"com.example.teardown", "Teardown", "1.0", "/home/someone"});
  builder.manage(RecentDecks{{"/decks/first.vexa"}});
  builder.manage(AppRuntime{std::move(runtime)});
  return builder;
}

TEST(Teardown, WaitsForATaskThatHonoursTheStopBeforeFreeingTheState) {
  // Held here too, as the application's run holds it: the registry's copy
  // going is not what ends the task.
  auto runtime = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1});
  auto ending = std::make_shared<Ending>();
  std::optional<Harness> harness;
  harness.emplace(application_with(runtime));
  start_blocking(harness->app(), [app = harness->app(), ending] {
    RecentDecks& recent = app.state<RecentDecks>();
    ending->started.count_down();
    (void)base::sleep_for(10min, stop_token(app));  // until the application ends
    recent.paths.push_back("/decks/second.vexa");
    ending->touched = true;
  });
  ending->started.wait();

  harness.reset();

  EXPECT_TRUE(ending->touched) << "the state was freed before the task that uses it ended";
  (void)runtime->shutdown();
}

TEST(Teardown, KeepsTheStateForATaskLeftRunningPastTheBound) {
  // The bound is what this test is about: the task ignores the stop, so it
  // is left running whatever the machine's speed.
  auto runtime = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1, .shutdown_bound = 50ms});
  auto ending = std::make_shared<Ending>();
  std::optional<Harness> harness;
  harness.emplace(application_with(runtime));
  framework::AppHandle kept = harness->app();
  auto task = runtime->spawn_blocking([app = harness->app(), ending] {
    RecentDecks& recent = app.state<RecentDecks>();
    ending->started.count_down();
    ending->released.wait();  // takes no stop token
    recent.paths.push_back("/decks/second.vexa");
  });
  ending->started.wait();

  harness.reset();
  ending->released.count_down();

  ASSERT_TRUE(task.get().has_value());
  const auto* recent = kept.try_state<RecentDecks>();
  ASSERT_NE(recent, nullptr) << "the state was freed while a task still used it";
  EXPECT_EQ(recent->paths, (std::vector<std::string>{"/decks/first.vexa", "/decks/second.vexa"}));
}

// A window's delayed step (its reveal fallback, the start screen's end)
// waits no longer than the application: the end of the application ends the
// wait, and the step, which holds the window and through it the
// application, lets go.
TEST(Teardown, EndsTheWaitOfAWindowsDelayedStep) {
  auto runtime = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1});
  std::optional<Harness> harness;
  harness.emplace(application_with(runtime));
  harness->start();
  framework::WindowOptions options;
  options.label = "document-1";
  options.url = framework::WindowUrl::external("http://127.0.0.1:41000/");
  auto window = harness->app().create_window(std::move(options));
  ASSERT_TRUE(window.has_value()) << window.error();
  auto step = std::make_shared<int>(0);
  std::weak_ptr<int> held = step;
  window_startup::after(*window, std::chrono::hours(1), [step = std::move(step)](const framework::Window&) { ++*step; });

  harness.reset();

  EXPECT_TRUE(test::eventually([&] { return held.expired(); })) << "the step still waits after the application ended";
}

}  // namespace
}  // namespace quillora::app
