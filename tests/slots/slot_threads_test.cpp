// Host threads using the slots at once: each with a slot of its own, several racing for one, a
// slot ended while another thread converts through it, and failing calls whose statuses must be
// their own while other threads reset and overwrite the process-wide last error.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "novra/px2.h"
#include "tests/slots/slot_test_base.h"
#include "tests/support/record_fixtures.h"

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

// A slot ended while another thread converts a large buffer through it: the conversion either
// completes with exactly the reference pixels or is refused (the end came first); the transform
// is freed when the conversion lets go of it.
TEST_F(SlotThreadsTest, EndRacingALongConversion) {
  constexpr int32_t kPixels = 1 << 17;
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  const std::vector<uint8_t> rgb = RandomPixels<uint8_t>(kPixels, 3, 77);
  ASSERT_EQ(CMPColorMatching_init(0, 0, &src, &dst), 0);
  std::vector<uint8_t> want(4 * size_t{kPixels});
  ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), want.data(), kPixels), 0);
  ASSERT_EQ(CMPColorMatching_end(0), 0);
  int finished = 0, refused = 0, wrong = 0, other = 0;
  for (int trial = 0; trial < 10; ++trial) {
    ASSERT_EQ(CMPColorMatching_init(5, 0, &src, &dst), 0);
    std::atomic<bool> started{false};
    std::vector<uint8_t> got(want.size(), 0xA5);
    CMPSlotStatus status = 0;
    std::thread converter([&] {
      started.store(true);
      status = CMPColorMatching_exec(5, rgb.data(), got.data(), kPixels);
    });
    while (!started.load()) std::this_thread::yield();
    for (int spin = 0; spin < trial * 40; ++spin) std::this_thread::yield();
    EXPECT_EQ(CMPColorMatching_end(5), 0);
    converter.join();
    if (status == 0) {
      ++finished;
      if (got != want) ++wrong;
    } else {
      ++(status == 11 ? refused : other);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(finished + refused, 10);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
}

// Failing openings, loads, conversions and validity checks, each with a known reason, run in a loop
// while one thread keeps resetting the last error and another keeps failing with other codes.
// Every status and verdict must be the call's own, and a failed opening leaves its slot empty.
TEST_F(SlotThreadsTest, StatusesAreTheirOwnCallsWhileOthersResetAndFail) {
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(Printer());
  const Bytes short_image(100, 0);
  const CMPProfileDescriptor malformed = Memory(short_image);
  const std::string missing_path = Scratch("no_such_profile.icc");
  const CMPProfileDescriptor missing{CMP_PROFILE_FILE, 0, missing_path.c_str()};
  const CMPProfileDescriptor bad_standard = Standard(6);
  ASSERT_EQ(CMPColorMatching_init16(9, 0, &display, &printer), 0);  // a 16-bit slot
  const std::vector<uint8_t> px(3 * 4, 100);
  std::vector<uint8_t> out(4 * 4);

  auto validity = [](const CMPProfileDescriptor* d, uint16_t verdict) {
    CMPValidityResult r{};
    return CMPCheckProfileValid(nullptr, d, &r) == 0 && r.validity == verdict;
  };
  struct Case {
    const char* name;
    std::function<bool()> right;
  };
  const Case cases[] = {
      {"malformed source",
       [&] { return CMPColorMatching_init(1, 0, &malformed, &printer) == 5 && !SlotTransform(1); }},
      {"missing destination",
       [&] { return CMPColorMatching_init(2, 0, &display, &missing) == 3 && !SlotTransform(2); }},
      {"unknown standard id",
       [&] {
         return CMPColorMatching_init16(3, 0, &bad_standard, &printer) == 11 && !SlotTransform(3);
       }},
      {"missing transform file",
       [&] { return CMPLoadInnerLut(4, missing_path.c_str()) == 3 && !SlotTransform(4); }},
      {"8-bit samples on a 16-bit slot",
       [&] { return CMPColorMatching_exec(9, px.data(), out.data(), 4) == 11; }},
      {"validity of a missing file", [&] { return validity(&missing, 0xFF03); }},
      {"validity of a short image", [&] { return validity(&malformed, 0xFF05); }},
  };
  std::atomic<bool> stop{false};
  std::thread resetter([&] {
    while (!stop.load()) PX2ResetErrorCode();
  });
  std::thread other_failures([&] {
    // Fails with 11 and 3, codes none of the checked calls expects except by coincidence of case.
    while (!stop.load()) {
      PX2GetInputChannels(reinterpret_cast<PX2Handle>(uintptr_t{0x10}));
      PX2OpenICCProfile(PX2_MODE_FILE, missing_path.c_str(), 0);
    }
  });
  std::vector<int> wrong(std::size(cases), 0);
  for (int round = 0; round < 60000; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (!cases[i].right()) ++wrong[i];
    }
  }
  stop.store(true);
  resetter.join();
  other_failures.join();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(wrong[i], 0) << cases[i].name;
  EXPECT_EQ(RegisteredTransformCount(), 1u) << "only the 16-bit slot's transform";
}

}  // namespace
}  // namespace novra::testkit
