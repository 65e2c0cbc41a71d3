// The library's one scope lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/exclusive_lock.h"

namespace {

ProcessLock testLock;

}  // namespace

TEST(ExclusiveLock, KeepsOtherThreadsOutUntilItsScopeEnds) {
  std::atomic<bool> entered{false};
  std::thread other;
  {
    ExclusiveLock lock(&testLock);
    other = std::thread([&] {
      ExclusiveLock theirs(&testLock);
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "the other thread took a held lock";
  }
  other.join();
  EXPECT_TRUE(entered);
}

TEST(ExclusiveLock, LetsGoForASlowCallAndEndsReleasedEitherWay) {
  std::atomic<bool> entered{false};
  {
    ExclusiveLock lock(&testLock);
    lock.Unlock();
    std::thread other([&] {
      ExclusiveLock theirs(&testLock);
      entered = true;
    });
    other.join();  // would never return if Unlock had kept the lock
    EXPECT_TRUE(entered);
    lock.Lock();
  }
  {
    ExclusiveLock lock(&testLock);
    lock.Unlock();
  }  // ends without releasing twice
  ExclusiveLock again(&testLock);
  SUCCEED();
}
