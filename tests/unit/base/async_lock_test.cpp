#include "base/async_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillora::base {
namespace {

TEST(AsyncLock, WaitersRunInTurnOneAtATimeWithoutBlockingAnyone) {
  auto lock = AsyncLock::make();
  std::vector<std::string> order;
  std::vector<AsyncLock::Guard> held(3);
  for (int i = 0; i < 3; ++i) {
    // Returns at once whether or not the lock is free.
    lock->lock([&, i](AsyncLock::Guard guard) {
      order.push_back("got " + std::to_string(i));
      held[i] = std::move(guard);
    });
  }
  EXPECT_EQ(order, std::vector<std::string>{"got 0"});
  EXPECT_TRUE(lock->locked());

  held[0].release();
  EXPECT_EQ(order, (std::vector<std::string>{"got 0", "got 1"}));
  // A guard handed on stays held: nobody else got in between.
  EXPECT_TRUE(lock->locked());
  held[1] = AsyncLock::Guard();  // moving over a guard releases it
  EXPECT_EQ(order.back(), "got 2");
  held[2].release();
  EXPECT_FALSE(lock->locked());
  held[2].release();  // twice is harmless
  EXPECT_FALSE(lock->locked());
}

TEST(AsyncLock, ReleasedOnAnotherThreadTheNextWaiterRunsThere) {
  auto lock = AsyncLock::make();
  AsyncLock::Guard first;
  lock->lock([&](AsyncLock::Guard guard) { first = std::move(guard); });
  std::thread::id ran_on;
  lock->lock([&](AsyncLock::Guard) { ran_on = std::this_thread::get_id(); });
  std::thread releaser([&] { first.release(); });
  std::thread::id releaser_id = releaser.get_id();
  releaser.join();
  EXPECT_EQ(ran_on, releaser_id);
  EXPECT_FALSE(lock->locked());  // the waiter dropped its guard
}

TEST(AsyncLock, AGuardKeepsItsLockAlive) {
  AsyncLock::Guard guard;
  std::weak_ptr<AsyncLock> weak;
  {
    auto lock = AsyncLock::make();
    weak = lock;
    lock->lock([&](AsyncLock::Guard g) { guard = std::move(g); });
  }
  EXPECT_FALSE(weak.expired());
  guard.release();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quillora::base
