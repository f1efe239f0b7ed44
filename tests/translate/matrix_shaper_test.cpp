#include "translate/matrix_shaper.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/alloc.h"
#include "base/sig.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "tests/translate/reference_kernels.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

struct SpacePair {
  uint32_t in, out;
};
// Tests pick pairs by position: 0 is RGB to RGB, 2 is XYZ to RGB and 3 is RGB to XYZ. The pair
// decides the shift and the full-scale multiplier, so reordering this list would invalidate the
// hand-worked numbers.
constexpr SpacePair kPairs[] = {
    {kSpaceRGB, kSpaceRGB}, {kSpaceXYZ, kSpaceXYZ}, {kSpaceXYZ, kSpaceRGB}, {kSpaceRGB, kSpaceXYZ}};
constexpr uint32_t kLayouts[] = {LayoutBothCurves, LayoutNoInputCurves, LayoutNoOutputCurves,
                                 LayoutNoCurves};

RecordPtr Matrix16(SpacePair spaces, uint32_t layout, uint64_t seed) {
  RecordPtr r = AllocMatrix16(3, 3, layout);
  if (!r) return r;
  r->inputSpace = spaces.in;
  r->outputSpace = spaces.out;
  FillRandom(r.get(), seed);
  return r;
}

// An 8-bit record; `layout` says which curve regions a record read back from storage kept.
RecordPtr Matrix8(SpacePair spaces, uint32_t layout, uint64_t seed) {
  RecordPtr r = AllocMatrix8(3, 3);
  if (!r) return r;
  r->inputSpace = spaces.in;
  r->outputSpace = spaces.out;
  FillRandom(r.get(), seed);
  // Zeroing the offset is enough to drop a region, since a zero offset is read as no curve. The
  // reference then widens an input sample by 257, so 9 becomes 2313, and takes output as the
  // 12-bit result shifted right by 4.
  if (!LayoutHasInputCurves(layout)) r->inputCurvesOffset = 0;
  if (!LayoutHasOutputCurves(layout)) r->outputCurvesOffset = 0;
  return r;
}

// Points into the record itself, at nine coefficients stored row by row, so the pointer lasts only
// as long as the record. With equal spaces 4096 stands for one.
int16_t* Coefficients(TransformRecord* r) { return RegionAt<int16_t>(r, r->tableOffset); }

// The list needs nine values: a shorter one would leave the random coefficients in the remaining
// places.
void SetMatrix(TransformRecord* r, std::initializer_list<int16_t> m) {
  std::copy(m.begin(), m.end(), Coefficients(r));
}

// Coefficients small enough that most results land inside the range, so the curves are used
// across their span rather than mostly at the clamps.
void TameCoefficients(TransformRecord* r, uint64_t seed) {
  testkit::Rng rng{seed};
  for (int i = 0; i < 9; ++i) {
    // Values run from -1000 to 4999, about -0.24 to 1.22 on the scale where 4096 is one, so some
    // products still subtract.
    Coefficients(r)[i] = static_cast<int16_t>(int(rng.Below(6000)) - 1000);
  }
}

template <class Sample>
std::vector<Sample> Reference(const TransformRecord* r, const std::vector<Sample>& src) {
  return reference::TranslateAll(r, src, src.size() / 3, reference::MatrixPixel<Sample>);
}

TEST(TranslateMatrixTest, MatchesReferenceForEverySpacePairAndCurveLayout) {
  for (const SpacePair& spaces : kPairs) {
    for (uint32_t layout : kLayouts) {
      for (uint64_t seed = 1; seed <= 4; ++seed) {
        // An odd count cannot be split evenly into blocks of 8, 16 or 32 pixels, so a block kernel
        // also has a remainder to deal with.
        const size_t count = 20011;
        RecordPtr r16 = Matrix16(spaces, layout, seed);
        RecordPtr r8 = Matrix8(spaces, layout, seed + 50);
        ASSERT_TRUE(r16 && r8);
        // Odd seeds keep the coefficients from the random fill, which push results into the
        // clamps; even seeds use the tame ones. Both records must be changed before the expected
        // samples are computed.
        if (seed % 2 == 0) {
          TameCoefficients(r16.get(), seed);
          TameCoefficients(r8.get(), seed);
        }
        const std::vector<uint16_t> src16 = RandomPixels<uint16_t>(count, 3, seed);
        const std::vector<uint8_t> src8 = RandomPixels<uint8_t>(count, 3, seed);
        const std::vector<uint16_t> want16 = Reference(r16.get(), src16);
        const std::vector<uint8_t> want8 = Reference(r8.get(), src8);
        std::vector<uint16_t> fast16(count * 3), scalar16(count * 3);
        std::vector<uint8_t> fast8(count * 3), scalar8(count * 3);
        ASSERT_EQ(TranslateMatrix16(r16.get(), src16.data(), fast16.data(), int32_t(count)),
                  kErrNone);
        ASSERT_EQ(testkit::Scalar([&] {
                    return TranslateMatrix16(r16.get(), src16.data(), scalar16.data(),
                                             int32_t(count));
                  }),
                  kErrNone);
        ASSERT_EQ(TranslateMatrix8(r8.get(), src8.data(), fast8.data(), int32_t(count)), kErrNone);
        ASSERT_EQ(testkit::Scalar([&] {
                    return TranslateMatrix8(r8.get(), src8.data(), scalar8.data(), int32_t(count));
                  }),
                  kErrNone);
        // The scalar result is compared first, so a failure on the fast result alone means the
        // scalar kernel already agreed with the reference for this record.
        ASSERT_EQ(scalar16, want16) << std::hex << spaces.in << spaces.out << layout;
        ASSERT_EQ(fast16, want16) << std::hex << spaces.in << spaces.out << layout;
        ASSERT_EQ(scalar8, want8) << std::hex << spaces.in << spaces.out << layout;
        ASSERT_EQ(fast8, want8) << std::hex << spaces.in << spaces.out << layout;
      }
    }
  }
}

// Long 16-bit calls take their pixels in blocks of thousands, a curve at a time. Counts around the
// block sizes, on every vector path, separate and in place, must give the scalar samples and leave
// the pixel after the results alone; so must a call whose block memory is refused. Part of each
// input curve is at full scale, so some pixels inside the blocks take the all-maximum shortcut.
TEST(TranslateMatrixTest, LongCallsMatchScalarAroundCurveBlocks) {
  // The AVX2 passes: around the shortest block (2048), a whole one (16384) and a shorter one after
  // it. The AVX-512 kernel: around its long block (4096) and two of them; refused memory, blocks of
  // 512 on the stack.
  constexpr int32_t kCounts[] = {2047,  2048,  2049,  2055,  4095,  4096,  4097,  8191,  8223,
                                 16383, 16384, 16385, 16391, 18431, 18432, 18439, 32768, 34823};
  constexpr size_t kMost = 34823;
  for (uint32_t layout : kLayouts) {
    RecordPtr r = Matrix16(kPairs[0], layout, 11);
    ASSERT_TRUE(r);
    TameCoefficients(r.get(), 11);
    if (LayoutHasInputCurves(layout)) {
      uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
      for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t v = 60000; v < 65536; ++v) in[c * 65536 + v] = 0xFFFF;
      }
    }
    const std::vector<uint16_t> all = RandomPixels<uint16_t>(kMost, 3, 29);
    std::vector<uint16_t> want(3 * kMost);
    ASSERT_EQ(testkit::Scalar([&] {
                return TranslateMatrix16(r.get(), all.data(), want.data(), int32_t(kMost));
              }),
              kErrNone);
    ASSERT_EQ(want, Reference(r.get(), all));
    const uint16_t mark = 0xA5A5;
    for (ForcedPath path : kForcedPaths) {
      if (path == ForcedPath::kScalar || !PathAvailable(path)) continue;
      for (int32_t n : kCounts) {
        const size_t samples = 3 * size_t(n);
        // Exactly the call's samples, so that the sanitizer build sees a read past them.
        const std::vector<uint16_t> src(all.begin(), all.begin() + long(samples));
        for (bool refuse_memory : {false, true}) {
          std::vector<uint16_t> got(samples + 3, mark);
          if (refuse_memory) alloc_test::FailNthAllocation(1);
          const ErrorCode code = testkit::WithPath(
              path, [&] { return TranslateMatrix16(r.get(), src.data(), got.data(), n); });
          alloc_test::FailNthAllocation(0);
          ASSERT_EQ(code, kErrNone);
          ASSERT_TRUE(std::equal(want.begin(), want.begin() + long(samples), got.begin()))
              << PathName(path) << " layout " << layout << " count " << n << " " << refuse_memory;
          ASSERT_EQ(got[samples], mark) << PathName(path) << " count " << n;
        }
        std::vector<uint16_t> buffer = src;
        ASSERT_EQ(
            testkit::WithPath(
                path, [&] { return TranslateMatrix16(r.get(), buffer.data(), buffer.data(), n); }),
            kErrNone);
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + long(samples), buffer.begin()))
            << PathName(path) << " in place, layout " << layout << " count " << n;
      }
    }
  }
}

TEST(TranslateMatrixTest, ShortCallsMatchOneLongCall) {
  RecordPtr r16 = Matrix16(kPairs[0], LayoutBothCurves, 3);
  RecordPtr r8 = Matrix8(kPairs[3], LayoutBothCurves, 3);
  ASSERT_TRUE(r16 && r8);
  TameCoefficients(r16.get(), 1);
  TameCoefficients(r8.get(), 2);
  const std::vector<uint16_t> src16 = RandomPixels<uint16_t>(140, 3, 1);
  const std::vector<uint8_t> src8 = RandomPixels<uint8_t>(140, 3, 1);
  const std::vector<uint16_t> want16 = Reference(r16.get(), src16);
  const std::vector<uint8_t> want8 = Reference(r8.get(), src8);
  // One reference run serves all lengths, because a pixel's result depends on its own three
  // samples only: the first n pixels of the long run are what a call of n pixels must give.
  for (int32_t n = 1; n <= 140; ++n) {
    // Source and destination are cut to exactly n pixels, so a kernel that reads or writes a whole
    // block past the end leaves its buffer instead of landing in spare samples.
    std::vector<uint16_t> part16(src16.begin(), src16.begin() + 3 * n), dst16(size_t(3 * n));
    std::vector<uint8_t> part8(src8.begin(), src8.begin() + 3 * n), dst8(size_t(3 * n));
    ASSERT_EQ(TranslateMatrix16(r16.get(), part16.data(), dst16.data(), n), kErrNone);
    ASSERT_EQ(TranslateMatrix8(r8.get(), part8.data(), dst8.data(), n), kErrNone);
    ASSERT_TRUE(std::equal(dst16.begin(), dst16.end(), want16.begin())) << n;
    ASSERT_TRUE(std::equal(dst8.begin(), dst8.end(), want8.begin())) << n;
  }
}

TEST(TranslateMatrixTest, IdentityWithoutCurvesReturnsEverySample) {
  RecordPtr r = Matrix16(kPairs[0], LayoutNoCurves, 1);
  ASSERT_TRUE(r);
  // Equal spaces use a shift of 12, so each sample comes back exactly: for 7, (4096 * 7 + 2048) >>
  // 12 = 30720 >> 12 = 7.
  SetMatrix(r.get(), {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
  std::vector<uint16_t> src(65536 * 3), dst(65536 * 3);
  for (uint32_t v = 0; v < 65536; ++v) {
    src[3 * v] = uint16_t(v);
    src[3 * v + 1] = uint16_t(65535 - v);
    // Multiplying by an odd number modulo 65536 visits each value once, so this channel too covers
    // the full 16-bit range, in an order unlike its neighbours.
    src[3 * v + 2] = uint16_t(v * 7);
  }
  src[3 * 65535 + 1] = 0;  // keep the all-maximum shortcut out of this test
  ASSERT_EQ(TranslateMatrix16(r.get(), src.data(), dst.data(), 65536), kErrNone);
  EXPECT_EQ(dst, src);
}

TEST(TranslateMatrixTest, EightBitResultsAreTwelveBitIndices) {
  RecordPtr r = Matrix8(kPairs[0], LayoutBothCurves, 1);
  ASSERT_TRUE(r);
  SetMatrix(r.get(), {4096, 0, 0, 0, 4096, 0, 0, 0, 4096});
  // Input curves hold 256 16-bit entries per channel and output curves 4096 bytes per channel,
  // channel after channel, hence the 256 and 4096 strides below.
  uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  uint8_t* out = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  // Only the first channel is at 65535, so the full-scale rule stays out and the ordinary products
  // are tested, with a shift of 16 (12 plus 4 for the 8-bit path).
  in[0 * 256 + 1] = 65535;   // (4096 * 65535 + 32768) >> 16 = 4096, clamped to 4095
  in[1 * 256 + 2] = 0x8000;  // 2048
  in[2 * 256 + 3] = 100;     // (409600 + 32768) >> 16 = 6
  out[0 * 4096 + 4095] = 11;
  out[1 * 4096 + 2048] = 22;
  out[2 * 4096 + 6] = 33;
  const uint8_t src[3] = {1, 2, 3};
  uint8_t dst[3] = {};
  ASSERT_EQ(TranslateMatrix8(r.get(), src, dst, 1), kErrNone);
  EXPECT_EQ(dst[0], 11);
  EXPECT_EQ(dst[1], 22);
  EXPECT_EQ(dst[2], 33);
}

// All three linear values at 0xFFFF skip the products: row sums scaled by the output space.
TEST(TranslateMatrixTest, AllMaximumShortcutScalesRowSums) {
  struct Case {
    SpacePair spaces;
    std::initializer_list<int16_t> m;
    uint16_t want16[3];
    uint16_t want8[3];  // 12-bit results, seen through output curves that return k >> 4
  };
  // The second case's last row sums to 0 - 1 + 2000 = 1999, giving 1999 * 16 = 31984 and 1999 >> 4
  // = 124. The third case's first row sums to 1230, giving 1230 * 8 = 9840, and 615 after halving,
  // seen as 615 >> 4 = 38.
  const Case kCases[] = {
      // Identity into RGB: 4096 * 16 = 65536 clamps to 65535; 8-bit 4096 clamps to 4095.
      {kPairs[0], {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {65535, 65535, 65535}, {255, 255, 255}},
      // XYZ -> RGB also scales by 16 (the products would give 65535 and more).
      {kPairs[2], {1024, 0, 0, 0, 2048, 0, 0, -1, 2000}, {16384, 32768, 31984}, {64, 128, 124}},
      // Into XYZ: x8 and halved; a negative row sum gives 0.
      {kPairs[3], {1000, 200, 30, -3000, 1000, 1000, 0, 0, 9000}, {9840, 0, 65535}, {38, 0, 255}},
  };
  for (const Case& c : kCases) {
    RecordPtr r16 = Matrix16(c.spaces, LayoutNoCurves, 1);
    RecordPtr r8 = Matrix8(c.spaces, LayoutNoOutputCurves, 1);
    ASSERT_TRUE(r16 && r8);
    SetMatrix(r16.get(), c.m);
    SetMatrix(r8.get(), c.m);
    uint16_t* in8 = RegionAt<uint16_t>(r8.get(), r8->inputCurvesOffset);
    // Full scale is judged on the linear value after the input curve, not on the source byte:
    // sample 9 counts as maximum here because its curve entry is 0xFFFF.
    for (int ch = 0; ch < 3; ++ch) in8[ch * 256 + 9] = 0xFFFF;
    const uint16_t src16[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    const uint8_t src8[3] = {9, 9, 9};
    uint16_t dst16[3];
    uint8_t dst8[3];
    ASSERT_EQ(TranslateMatrix16(r16.get(), src16, dst16, 1), kErrNone);
    ASSERT_EQ(TranslateMatrix8(r8.get(), src8, dst8, 1), kErrNone);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(dst16[k], c.want16[k]) << k;
      EXPECT_EQ(dst8[k], c.want8[k]) << k;
    }
  }
}

// Long 8-bit calls take a path that splits linear values into bytes once per call: full scale
// must be told apart from values whose high or low byte alone is 0xFF, in long and short calls.
TEST(TranslateMatrixTest, EightBitFullScaleIsFoundInLongCalls) {
  for (const SpacePair& spaces : kPairs) {
    RecordPtr r = Matrix8(spaces, LayoutBothCurves, 5);
    ASSERT_TRUE(r);
    TameCoefficients(r.get(), 7);  // results inside the range, where the shortcut differs
    uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
    const uint16_t kNearFull[] = {0xFFFF, 0xFF00, 0x00FF, 0xFFFE, 0x7FFF, 0xFEFF};
    for (int ch = 0; ch < 3; ++ch) {
      // The rotation puts 0xFFFF at a different sample in each channel: 0 in the first, 5 in the
      // second, 4 in the third. Only the pixel {0, 5, 4} is therefore full scale, and pixels with
      // one or two full channels must take the products.
      for (int v = 0; v < 6; ++v) in[ch * 256 + v] = kNearFull[(v + ch) % 6];
    }
    testkit::Rng rng{uint64_t(spaces.in) ^ spaces.out};
    std::vector<uint8_t> src(3 * 3001);
    // Samples stay below 6 so that they hit just the entries set above. About one pixel in 216 is
    // full scale, or some 14 in 3001.
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng.Below(6));
    const std::vector<uint8_t> want = Reference(r.get(), src);
    // Each count converts a prefix of the same pixels, so the single reference run covers the long
    // calls and the short ones.
    for (int32_t count : {3001, 1024, 1023, 40}) {
      std::vector<uint8_t> dst(size_t(3 * count));
      ASSERT_EQ(TranslateMatrix8(r.get(), src.data(), dst.data(), count), kErrNone);
      ASSERT_TRUE(std::equal(dst.begin(), dst.end(), want.begin())) << count;
    }
  }
}

TEST(TranslateMatrixTest, ResultsClampInsteadOfWrapping) {
  RecordPtr r = Matrix16(kPairs[0], LayoutNoCurves, 1);
  ASSERT_TRUE(r);
  SetMatrix(r.get(), {32767, 32767, 32767, -32768, -32768, -32768, 8192, -4096, 0});
  // The third sample is 65534 to keep the first pixel off the full-scale rule. Its first row then
  // sums to 32767 * 196604 = 6442123268, more than 32 bits can hold, so a wrapped sum would show.
  const uint16_t src[6] = {65535, 65535, 65534, 20000, 100, 30000};
  uint16_t dst[6];
  ASSERT_EQ(TranslateMatrix16(r.get(), src, dst, 2), kErrNone);
  EXPECT_EQ(dst[0], 65535);
  EXPECT_EQ(dst[1], 0);
  EXPECT_EQ(dst[2], 65535);  // 2 * 65535 - 65535 = 65535
  EXPECT_EQ(dst[3], 65535);  // 3 * 32767 * 20000 and more
  EXPECT_EQ(dst[4], 0);
  // This is 39900, a result inside the range between two clamped ones: clamping one channel must
  // not disturb the next.
  EXPECT_EQ(dst[5], (8192 * 20000 - 4096 * 100 + 2048) >> 12);
}

class TranslateMatrixExportTest : public ::testing::Test {
 protected:
  void TearDown() override { testkit::ResetAllStateForTest(); }
  // Takes the record by value, so the caller gives it up and must compute anything it needs from
  // it beforehand.
  PX2Handle Register(RecordPtr r) { return RegisterTransform(MakeHandleRecord(std::move(r))); }
};

TEST_F(TranslateMatrixExportTest, MatrixHandlesReachTheirKernelsAndNoOther) {
  RecordPtr r16 = Matrix16(kPairs[3], LayoutBothCurves, 2);
  RecordPtr r8 = Matrix8(kPairs[2], LayoutBothCurves, 2);
  ASSERT_TRUE(r16 && r8);
  const std::vector<uint16_t> src16 = RandomPixels<uint16_t>(500, 3, 1);
  const std::vector<uint8_t> src8 = RandomPixels<uint8_t>(500, 3, 1);
  // Expected samples are taken now because both records are moved into the registry below and
  // cannot be read through r16 and r8 afterwards.
  const std::vector<uint16_t> want16 = Reference(r16.get(), src16);
  const std::vector<uint8_t> want8 = Reference(r8.get(), src8);
  PX2Handle h16 = Register(std::move(r16));
  PX2Handle h8 = Register(std::move(r8));
  ASSERT_TRUE(h16 && h8);
  // The fill values show whether a refused call wrote anything: the buffers must still hold them
  // after both crossed calls.
  std::vector<uint16_t> dst16(1500, 0xBEEF);
  std::vector<uint8_t> dst8(1500, 0xEE);
  // Crossed: each export refuses the other width's kind.
  ResetLastError();
  EXPECT_EQ(PX2TranslateColors16(h8, src16.data(), 500, dst16.data()), 0);
  EXPECT_EQ(GetLastError(), kErrBadArgument);
  // Without this second reset, the error left by the first refused call would satisfy the next
  // check too.
  ResetLastError();
  EXPECT_EQ(PX2TranslateColors8(h16, src8.data(), 500, dst8.data()), 0);
  EXPECT_EQ(GetLastError(), kErrBadArgument);
  EXPECT_EQ(dst16, std::vector<uint16_t>(1500, 0xBEEF));
  EXPECT_EQ(dst8, std::vector<uint8_t>(1500, 0xEE));
  // The exports return 1 on success and 0 on refusal, unlike the kernels, which return an error
  // code equal to kErrNone on success.
  ASSERT_EQ(PX2TranslateColors16(h16, src16.data(), 500, dst16.data()), 1);
  ASSERT_EQ(PX2TranslateColors8(h8, src8.data(), 500, dst8.data()), 1);
  EXPECT_EQ(dst16, want16);
  EXPECT_EQ(dst8, want8);
}

}  // namespace
}  // namespace novra
