// The tick-count gate in front of the look at an archive's patch folder
// notifications: at most once per interval, for one caller, across the
// tick count's wrap-around.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "afs/patch_watch.h"

namespace {

TEST(PatchWatchGate, OpensOncePerIntervalAfterTheRestart) {
  const uint32_t starts[] = {0u, 1000u, 0xFFFFFF00u /* wraps within the interval */};
  for (uint32_t start : starts) {
    SCOPED_TRACE(start);
    PatchWatchGate gate;
    gate.Restart(start);
    EXPECT_FALSE(gate.Claim(start));
    EXPECT_FALSE(gate.Claim(start + kPatchWatchInterval - 1));
    EXPECT_TRUE(gate.Claim(start + kPatchWatchInterval));
    // The claim restarted the interval where it was made.
    EXPECT_FALSE(gate.Claim(start + kPatchWatchInterval));
    EXPECT_FALSE(gate.Claim(start + 2 * kPatchWatchInterval - 1));
    EXPECT_TRUE(gate.Claim(start + 2 * kPatchWatchInterval + 7));
    EXPECT_FALSE(gate.Claim(start + 3 * kPatchWatchInterval + 6));
    EXPECT_TRUE(gate.Claim(start + 3 * kPatchWatchInterval + 7));
  }
}

TEST(PatchWatchGate, ALongQuietSpellOpensItOnceAtTheNextNaming) {
  PatchWatchGate gate;
  gate.Restart(5000);
  EXPECT_TRUE(gate.Claim(5000 + 3600u * 1000u));
  EXPECT_FALSE(gate.Claim(5000 + 3600u * 1000u + 1));
}

TEST(PatchWatchGate, OneOfManyThreadsAtTheSameTickGetsIt) {
  for (int round = 0; round < 50; ++round) {
    PatchWatchGate gate;
    gate.Restart(0);
    std::atomic<int> opened{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go) {
        }
        if (gate.Claim(kPatchWatchInterval)) ++opened;
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(opened.load(), 1) << "round " << round;
  }
}

}  // namespace
