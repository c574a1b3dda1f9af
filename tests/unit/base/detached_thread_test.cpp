#include "base/detached_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

TEST(DetachedThread, WorkRunsOnAThreadOfItsOwnAndMayThrow) {
  std::promise<std::thread::id> ran_on;
  auto seen = ran_on.get_future();
  bool fell_back = false;
  EXPECT_TRUE(start_detached([&ran_on] { ran_on.set_value(std::this_thread::get_id()); }, [&] { fell_back = true; }));
  EXPECT_NE(seen.get(), std::this_thread::get_id());
  EXPECT_FALSE(fell_back);

  // A throwing body ends its own thread quietly, not the program.
  std::promise<void> threw;
  auto done = threw.get_future();
  EXPECT_TRUE(start_detached(
      [&threw] {
        threw.set_value();
        throw std::runtime_error("nobody hears this");
      },
      nullptr));
  done.get();
}

// In a fresh copy of the test program where no new thread may be created
// (a process limit of 0, which root escapes, so root first becomes nobody):
// the fallback runs on the caller instead and nothing throws.
void start_without_threads() {
  if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
  rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
  std::atomic<bool> worked{false};
  bool fell_back_here = false;
  std::thread::id caller = std::this_thread::get_id(), fallback_on;
  bool started = start_detached([&] { worked = true; },
                                [&] {
                                  fell_back_here = true;
                                  fallback_on = std::this_thread::get_id();
                                });
  bool sound = !started && fell_back_here && fallback_on == caller && !worked;
  // _exit: no exit handlers, which might want a thread of their own.
  ::_exit(sound ? 0 : 1);
}

TEST(DetachedThreadDeathTest, FallbackRunsWhenNoThreadCanBeCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillora::base
