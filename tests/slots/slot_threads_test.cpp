// Host threads using the slots at once: each with a slot of its own, and several racing for one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/slots/slot_test_base.h"

namespace novra::testkit {
namespace {

class SlotThreadsTest : public SlotTestBase {};

// Ten threads, one slot each, open, convert and end in a loop; every result matches one thread's.
TEST_F(SlotThreadsTest, OwnSlotsFromTenThreads) {
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  const std::vector<uint8_t> rgb = {0, 0, 0, 255, 255, 255, 200, 30, 90, 12, 250, 128};
  ASSERT_EQ(CMPColorMatching_init(0, 0, &src, &dst), 0);
  std::vector<uint8_t> want(16);
  ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), want.data(), 4), 0);
  ASSERT_EQ(CMPColorMatching_end(0), 0);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    threads.emplace_back([&, slot] {
      for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> got(16);
        if (CMPColorMatching_init(slot, 0, &src, &dst) != 0 ||
            CMPColorMatching_exec(slot, rgb.data(), got.data(), 4) != 0 || got != want ||
            CMPColorMatching_end(slot) != 0) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
}

// Threads racing to open the same slot and then to end it: one opening wins and the others are
// refused with 11, one end releases the transform and the others get 11; nothing is left behind.
TEST_F(SlotThreadsTest, RacesForOneSlotKeepOneTransform) {
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  constexpr int kRacers = 8;
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> opened{0}, refused{0}, ended{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRacers; ++t) {
      threads.emplace_back([&] {
        const CMPSlotStatus s = CMPColorMatching_init(3, 0, &src, &dst);
        (s == 0 ? opened : s == 11 ? refused : other).fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(refused.load(), kRacers - 1);
    EXPECT_EQ(RegisteredTransformCount(), 1u);
    for (int t = 0; t < kRacers; ++t) {
      threads.emplace_back([&] {
        const CMPSlotStatus s = CMPColorMatching_end(3);
        (s == 0 ? ended : s == 11 ? refused : other).fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(refused.load(), 2 * (kRacers - 1));
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(RegisteredTransformCount(), 0u);
  }
}

}  // namespace
}  // namespace novra::testkit
