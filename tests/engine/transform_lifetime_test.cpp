// A transform lives while a call uses it. A call holds the transform for its whole length; a
// deletion makes the handle stale at once and a widening publishes a new record beside the old
// one, and in both cases the record in use is freed only when its last holder lets go. First the
// rules one step at a time with an explicit hold, then deletion and widening racing real
// translations of a large buffer, with the pixels compared against a single-threaded reference
// (the sanitizer builds turn any use of freed memory into a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

// A wl08 record reduced from a filled wl16 one, so its curves and lattice are all in use.
RecordPtr FilledLattice8(int in, int out, uint32_t seed) {
  RecordPtr wide = testkit::FilledLattice16(in, out, LayoutBothCurves, seed);
  ErrorCode error = kErrNone;
  return Lattice16To8(wide.get(), &error);
}

PX2Handle Register(RecordPtr r) { return RegisterTransform(MakeHandleRecord(std::move(r))); }

std::vector<uint8_t> Translate(PX2Handle h, const std::vector<uint8_t>& src, size_t dst_bytes) {
  std::vector<uint8_t> dst(dst_bytes, 0xA5);
  const auto pixels = static_cast<int32_t>(src.size() / PX2GetInputChannels(h));
  if (PX2TranslateColors8(h, src.data(), pixels, dst.data()) != 1) dst.clear();
  return dst;
}

class TransformLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::ResetAllStateForTest();
    live_ = alloc_test::LiveAllocations();
  }
  void TearDown() override {
    testkit::ResetAllStateForTest();
    EXPECT_EQ(alloc_test::LiveAllocations(), live_) << "blocks left behind";
  }
  uint64_t live_ = 0;
};

TEST_F(TransformLifetimeTest, DeletedWhileHeldTheRecordStaysUntilTheHoldEnds) {
  PX2Handle h = Register(FilledLattice8(3, 4, 7));
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> before = testkit::RecordBytes(HandleRecordOf(h)->record);
  const uint64_t live_with_transform = alloc_test::LiveAllocations();
  {
    const HeldTransform held = HoldTransform(h);
    ASSERT_TRUE(held);
    EXPECT_EQ(PX2DeleteTransform(h), 1);
    // Stale at once for every new call...
    EXPECT_FALSE(HoldTransform(h));
    ResetLastError();
    EXPECT_EQ(PX2GetOutputChannels(h), 0);
    EXPECT_EQ(PX2GetLastError(), 11u);
    uint8_t px[3] = {1, 2, 3}, out[4] = {};
    EXPECT_EQ(PX2TranslateColors8(h, px, 1, out), 0);
    EXPECT_EQ(PX2DeleteTransform(h), 0);
    // ...while the call that holds it still reads the whole record.
    EXPECT_EQ(testkit::RecordBytes(held->record), before);
    EXPECT_EQ(alloc_test::LiveAllocations(), live_with_transform);
  }
  EXPECT_LT(alloc_test::LiveAllocations(), live_with_transform) << "freed by the last holder";
}

TEST_F(TransformLifetimeTest, WidenedWhileHeldTheOldRecordStaysUntilTheHoldEnds) {
  PX2Handle h = Register(FilledLattice8(3, 3, 9));
  ASSERT_NE(h, nullptr);
  const std::vector<uint8_t> before = testkit::RecordBytes(HandleRecordOf(h)->record);
  {
    const HeldTransform held = HoldTransform(h);
    ASSERT_TRUE(held);
    ASSERT_EQ(PX2ExpandTransform(h, 3, 4), 1);
    // New calls see the widened record; the holder keeps the one it started with.
    EXPECT_EQ(PX2GetOutputChannels(h), 4);
    EXPECT_EQ(held->record->outputChannels, 3);
    EXPECT_EQ(testkit::RecordBytes(held->record), before);
    const HeldTransform newer = HoldTransform(h);
    ASSERT_TRUE(newer);
    EXPECT_NE(newer->record, held->record);
  }
  EXPECT_EQ(PX2GetOutputChannels(h), 4);
  EXPECT_EQ(PX2DeleteTransform(h), 1);
}

// A widening that finds another one published first starts over from the newer record; one that
// finds the handle deleted is refused. Neither keeps its replacement.
TEST_F(TransformLifetimeTest, PublishingOverAnotherPublicationOrADeletionKeepsNothing) {
  PX2Handle h = Register(FilledLattice8(3, 3, 4));
  ASSERT_NE(h, nullptr);
  const HeldTransform first = HoldTransform(h);
  ASSERT_TRUE(first);
  ASSERT_EQ(PX2ExpandTransform(h, 3, 4), 1);
  bool superseded = false;
  EXPECT_EQ(PublishTransform(h, first, MakeHandleRecord(FilledLattice8(3, 4, 5)), &superseded),
            kErrNone);
  EXPECT_TRUE(superseded);
  EXPECT_EQ(PX2ExpandTransform(h, 4, 4), 1) << "widens the newer record";
  EXPECT_EQ(PX2GetInputChannels(h), 4);
  const HeldTransform second = HoldTransform(h);
  ASSERT_EQ(PX2DeleteTransform(h), 1);
  EXPECT_EQ(PublishTransform(h, second, MakeHandleRecord(FilledLattice8(4, 4, 6)), &superseded),
            kErrBadArgument);
  EXPECT_FALSE(superseded);
}

// The kinds of concurrent change a long translation must survive.
enum class Change { kDelete, kWiden };

// One thread translates a large buffer while another changes the handle just after the call
// began. The call either finished with exactly the reference pixels of the record it held, or was
// refused because the change came first; never success with other bytes.
TEST_F(TransformLifetimeTest, DeleteAndWidenRacingALongTranslation) {
  constexpr size_t kPixels = size_t{1} << 17;
  constexpr int kTrials = 12;
  const std::vector<uint8_t> src = testkit::RandomPixels<uint8_t>(kPixels, 3, 21);
  struct Case {
    const char* name;
    Change change;
    int outputs;  // of the transform before the change
  };
  const Case cases[] = {{"delete", Change::kDelete, 4}, {"widen 3 to 4", Change::kWiden, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // References: the transform as it is, and (for widening) as it will be.
    PX2Handle model = Register(FilledLattice8(3, c.outputs, 13));
    ASSERT_NE(model, nullptr);
    const std::vector<uint8_t> before = Translate(model, src, kPixels * 4);
    ASSERT_FALSE(before.empty());
    std::vector<uint8_t> after;
    if (c.change == Change::kWiden) {
      ASSERT_EQ(PX2ExpandTransform(model, 3, 4), 1);
      after = Translate(model, src, kPixels * 4);
    }
    ASSERT_EQ(PX2DeleteTransform(model), 1);

    int finished = 0, refused = 0, wrong = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      PX2Handle h = Register(FilledLattice8(3, c.outputs, 13));
      ASSERT_NE(h, nullptr);
      std::atomic<bool> started{false};
      std::vector<uint8_t> dst(kPixels * 4, 0xA5);
      int32_t ok = 0;
      std::thread translator([&] {
        started.store(true);
        ok = PX2TranslateColors8(h, src.data(), static_cast<int32_t>(kPixels), dst.data());
      });
      while (!started.load()) std::this_thread::yield();
      // Vary how far into the call the change lands.
      for (int spin = 0; spin < trial * 50; ++spin) std::this_thread::yield();
      if (c.change == Change::kDelete) {
        EXPECT_EQ(PX2DeleteTransform(h), 1);
      } else {
        EXPECT_EQ(PX2ExpandTransform(h, 3, 4), 1);
      }
      translator.join();
      if (ok == 0) {
        ++refused;
      } else {
        ++finished;
        if (dst != before && dst != after) ++wrong;
      }
      if (c.change == Change::kWiden) {
        // The published record serves the next call.
        EXPECT_EQ(Translate(h, src, kPixels * 4), after);
        EXPECT_EQ(PX2DeleteTransform(h), 1);
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(finished + refused, kTrials);
    if (c.change == Change::kWiden) {
      EXPECT_EQ(refused, 0) << "a widening never refuses a call";
    }
    EXPECT_EQ(RegisteredTransformCount(), 0u);
  }
}

// Getters and saves hold the transform too: threads reading and storing it over and over while it
// is deleted get either its exact bytes and header or a refusal, never something in between.
TEST_F(TransformLifetimeTest, SavesAndGettersRacingDeletion) {
  constexpr int kThreads = 4;
  for (int trial = 0; trial < 8; ++trial) {
    PX2Handle h = Register(FilledLattice8(3, 4, 31));
    ASSERT_NE(h, nullptr);
    const uint32_t size = PX2GetTransformSize(h);
    std::vector<uint8_t> want(size);
    ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_MEMORY, want.data(), size), 1);
    std::atomic<int> ready{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        std::vector<uint8_t> got(size);
        for (;;) {
          const uint8_t outputs = PX2GetOutputChannels(h);
          const int32_t saved = PX2SaveTransform(h, PX2_MODE_MEMORY, got.data(), size);
          if (outputs != 0 && outputs != 4) wrong.fetch_add(1);
          if (saved == 0) return;  // deleted
          if (got != want) wrong.fetch_add(1);
        }
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    for (int spin = 0; spin < trial * 100; ++spin) std::this_thread::yield();
    EXPECT_EQ(PX2DeleteTransform(h), 1);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// Many threads translating one pixel at a time through one transform while it is widened and then
// deleted: every call answers with the bytes of the record it held, or is refused once the handle
// is gone, and the stripes of the hold count come back to zero so the records are freed.
TEST_F(TransformLifetimeTest, ShortCallsFromManyThreadsAcrossWideningAndDeletion) {
  constexpr int kThreads = 6;
  const std::vector<uint8_t> src = testkit::RandomPixels<uint8_t>(64, 3, 5);
  PX2Handle model = Register(FilledLattice8(3, 3, 17));
  ASSERT_NE(model, nullptr);
  const std::vector<uint8_t> narrow = Translate(model, src, 64 * 4);
  ASSERT_EQ(PX2ExpandTransform(model, 3, 4), 1);
  const std::vector<uint8_t> wide = Translate(model, src, 64 * 4);
  ASSERT_EQ(PX2DeleteTransform(model), 1);

  PX2Handle h = Register(FilledLattice8(3, 3, 17));
  ASSERT_NE(h, nullptr);
  std::atomic<int> ready{0}, wrong{0}, refused_before_delete{0};
  std::atomic<bool> deleted{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      for (int i = 0;; ++i) {
        const size_t p = static_cast<size_t>((i + t) % 64);
        uint8_t out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        const bool gone = deleted.load();
        if (PX2TranslateColors8(h, &src[p * 3], 1, out) == 0) {
          if (!gone && !deleted.load()) refused_before_delete.fetch_add(1);
          if (gone) return;  // refused after the deletion: done
          continue;
        }
        // Three samples a pixel before the widening, four after.
        const bool as_narrow = std::equal(out, out + 3, &narrow[p * 3]) && out[3] == 0xA5;
        const bool as_wide = std::equal(out, out + 4, &wide[p * 4]);
        if (!as_narrow && !as_wide) wrong.fetch_add(1);
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  for (int spin = 0; spin < 2000; ++spin) std::this_thread::yield();
  EXPECT_EQ(PX2ExpandTransform(h, 3, 4), 1);
  for (int spin = 0; spin < 2000; ++spin) std::this_thread::yield();
  deleted.store(true);
  EXPECT_EQ(PX2DeleteTransform(h), 1);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refused_before_delete.load(), 0);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
}

}  // namespace
}  // namespace novra
