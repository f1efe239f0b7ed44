// How a call's pixels are shared among its kernels, at counts where count x channels passes 32
// bits: the offsets each kernel is handed are checked without touching any pixel. The last test
// converts such a call for real; it needs several gigabytes and minutes, so it is disabled here
// (run it with --gtest_also_run_disabled_tests --gtest_filter='*Huge*').
#include "translate/pixel_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/sig.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

struct Handed {
  size_t src_offset, dst_offset, count;
};

TEST(PixelRunsTest, OffsetsNearTheLargestCountAreExact) {
  // The counts of the calls that used to overrun: past 2^31 samples with 4, 3 and 3 channels.
  const size_t kCounts[] = {size_t(INT32_MAX), 536870917, 715827983, (size_t(1) << 29) + 5};
  for (size_t count : kCounts) {
    for (int n_in = 3; n_in <= 4; ++n_in) {
      for (int n_out = 3; n_out <= 4; ++n_out) {
        std::vector<Handed> seen;
        // A 16-lane kernel takes whole pairs of blocks, an 8-lane one whole runs, the last the
        // rest.
        const size_t done =
            RunStages(3, count, n_in, n_out, [&](int stage, size_t from, size_t to, size_t left) {
              seen.push_back({from, to, left});
              if (stage == 0) return left / 32 * 32;
              if (stage == 1) return left / 64 * 64;
              return left;
            });
        ASSERT_EQ(done, count);
        ASSERT_EQ(seen.size(), 3u);
        const size_t first_taken = count / 32 * 32;
        const size_t second_taken = (count - first_taken) / 64 * 64;
        const size_t starts[3] = {0, first_taken, first_taken + second_taken};
        for (size_t i = 0; i < 3; ++i) {
          EXPECT_EQ(seen[i].src_offset, uint64_t(starts[i]) * uint64_t(n_in)) << count;
          EXPECT_EQ(seen[i].dst_offset, uint64_t(starts[i]) * uint64_t(n_out)) << count;
          EXPECT_EQ(seen[i].count, count - starts[i]) << count;
        }
      }
    }
  }
  // A stage that takes everything ends the call: later ones are not asked.
  int asked = 0;
  EXPECT_EQ(RunStages(3, 1000, 4, 4,
                      [&](int, size_t, size_t, size_t left) {
                        ++asked;
                        return left;
                      }),
            1000u);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(SampleOffset(size_t(INT32_MAX), 4), uint64_t(INT32_MAX) * 4);
}

// Converts one call of `count` pixels on the calibrated path and checks pixels at the start, across
// 2^31 result samples and at the end against the scalar kernel on just those pixels.
template <class Sample, class Run>
void ExpectHugeCallMatches(const TransformRecord* r, int n_in, int n_out, size_t count, Run run) {
  std::unique_ptr<Sample[]> src(new (std::nothrow) Sample[count * size_t(n_in)]);
  std::unique_ptr<Sample[]> dst(new (std::nothrow) Sample[count * size_t(n_out)]);
  if (!src || !dst) GTEST_SKIP() << "not enough memory";
  testkit::Rng rng{99};
  for (size_t i = 0; i < count * size_t(n_in); ++i) src[i] = static_cast<Sample>(rng.Next());
  ASSERT_EQ(run(r, src.get(), dst.get(), int32_t(count)), kErrNone);
  // The pixel whose results cross 2^31 samples, with pixels either side, and the last pixels.
  const size_t across = (size_t(1) << 31) / size_t(n_out) - 150;
  const size_t probes[] = {0, std::min(across, count - 300), count - 300};
  for (size_t first : probes) {
    std::vector<Sample> want(300 * size_t(n_out));
    ASSERT_EQ(
        testkit::Scalar([&] { return run(r, src.get() + first * size_t(n_in), want.data(), 300); }),
        kErrNone);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(dst[first * size_t(n_out) + i], want[i]) << first;
    }
  }
}

TEST(PixelRunsTest, DISABLED_HugeCallsConvertEveryPixel) {
  RecordPtr l8 = AllocLattice8(3, 4, 17);
  RecordPtr l16 = AllocLattice16(3, 4, 17, LayoutBothCurves);
  RecordPtr m8 = AllocMatrix8(3, 3);
  ASSERT_TRUE(l8 && l16 && m8);
  testkit::FillRandom(l8.get(), 1);
  testkit::FillRandom(l16.get(), 2);
  m8->inputSpace = m8->outputSpace = Sig("RGB ");
  testkit::FillRandom(m8.get(), 3);
  ExpectHugeCallMatches<uint8_t>(l8.get(), 3, 4, 536870917,
                                 [](const TransformRecord* r, const uint8_t* s, uint8_t* d,
                                    int32_t n) { return TranslateLattice8(r, s, d, n); });
  ExpectHugeCallMatches<uint16_t>(l16.get(), 3, 4, (size_t(1) << 29) + 5,
                                  [](const TransformRecord* r, const uint16_t* s, uint16_t* d,
                                     int32_t n) { return TranslateLattice16(r, s, d, n); });
  ExpectHugeCallMatches<uint8_t>(m8.get(), 3, 3, 715827983, TranslateMatrix8);
}

}  // namespace
}  // namespace novra
