// The pieces the library's threads share without a thread library: values kept per thread, the
// once-only computation, the monotonic clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "base/once.h"
#include "base/thread_value.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace novra {
namespace {

constexpr int kThreads = 8;

// Each thread starts at zero in every slot, and what one thread sets the others never see.
TEST(ThreadValueTest, EachThreadHasItsOwnValues) {
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kStoreError, 77));
  std::vector<uintptr_t> seen_at_start(kThreads * 2, 1), seen_at_end(kThreads * 2, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      seen_at_start[2 * t] = ThreadValue(ThreadSlot::kStoreError);
      seen_at_start[2 * t + 1] = ThreadValue(ThreadSlot::kProfileUses);
      (void)SetThreadValue(ThreadSlot::kStoreError, 1000u + unsigned(t));
      (void)SetThreadValue(ThreadSlot::kProfileUses, uintptr_t(&ready) + unsigned(t));
      // Every thread has set its values before any reads them back.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen_at_end[2 * t] = ThreadValue(ThreadSlot::kStoreError);
      seen_at_end[2 * t + 1] = ThreadValue(ThreadSlot::kProfileUses);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen_at_start[2 * t], 0u) << t;
    EXPECT_EQ(seen_at_start[2 * t + 1], 0u) << t;
    EXPECT_EQ(seen_at_end[2 * t], 1000u + unsigned(t)) << t;
    EXPECT_EQ(seen_at_end[2 * t + 1], uintptr_t(&ready) + unsigned(t)) << t;
  }
  EXPECT_EQ(ThreadValue(ThreadSlot::kStoreError), 77u);
  EXPECT_EQ(ThreadValue(ThreadSlot::kProfileUses), 0u);
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kStoreError, 0));
}

// novra.dll gives its slots back at unload and takes them again at the next load: after that the
// slots work as before, and on Windows, where a slot is a system index, they start from zero.
TEST(ThreadValueTest, SlotsGivenBackAreTakenAgain) {
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kStoreError, 5));
  ReleaseThreadSlots();
#ifdef _WIN32
  EXPECT_EQ(ThreadValue(ThreadSlot::kStoreError), 0u);
#endif
  ASSERT_TRUE(ReserveThreadSlots());
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kStoreError, 6));
  EXPECT_EQ(ThreadValue(ThreadSlot::kStoreError), 6u);
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kStoreError, 0));
}

#ifdef _WIN32
// Reading a slot leaves the thread's system error code as it was: a caller of the library reads
// its own reason with GetLastError after a failed call.
TEST(ThreadValueTest, ReadingKeepsTheSystemErrorCode) {
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kProfileUses, 9));
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(ThreadValue(ThreadSlot::kProfileUses), 9u);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetThreadValue(ThreadSlot::kProfileUses, 0));
}
#endif

// Threads that arrive together run the computation once, and each finds it complete when Run
// returns, as do later callers.
TEST(OnceTest, RunsOnceAndEveryCallerSeesTheResult) {
  static Once once;
  static std::atomic<int> runs{0};
  static int table[1024];
  std::vector<int> sums(kThreads, 0);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
      once.Run([] {
        runs.fetch_add(1);
        // Slow enough that the other threads reach Run while it is still filling.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < 1024; ++i) table[i] = i + 1;
      });
      for (int v : table) sums[t] += v;
    });
  }
  for (std::thread& th : threads) th.join();
  once.Run([] { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sums[t], 1024 * 1025 / 2) << t;
}

// The readings never go back, and their difference is in nanoseconds: a sleep of 20 ms measures
// at least that (a sleep ends no earlier than asked) and far less than a second more.
TEST(MonotonicClockTest, MeasuresNanoseconds) {
  const uint64_t start = MonotonicTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t end = MonotonicTicks();
  ASSERT_GE(end, start);
  const double ns = NanosecondsBetween(start, end);
  EXPECT_GE(ns, 19e6);
  EXPECT_LT(ns, 1e9);
  EXPECT_EQ(NanosecondsBetween(end, end), 0.0);
}

}  // namespace
}  // namespace novra
