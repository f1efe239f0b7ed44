/*
 * Checks how transform records change kind: 16-bit lattices reduced to 8 bits, and matrix records
 * expanded into 17-point lattices of either depth. A test builds a source record with known table
 * contents, runs a conversion and reads the result back through its region offsets. Conversions
 * that return a record report their code through the shared err, while the lower-level ones return
 * it directly. Expected values follow the fixed-point arithmetic, so a switch between truncation
 * and rounding, or a lost clamp, shows up as a mismatch.
 */
#include "transform/kind_conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

// Where the conversions put the code they answer with.
ErrorCode err = kErrNone;

// Lattice positions on the 16-bit scale lie 4096 apart except at the end: 16 * 4096 = 65536 does
// not fit in 16 bits, so the top node sits at 65535.
constexpr int32_t kNodes[17] = {0,     4096,  8192,  12288, 16384, 20480, 24576, 28672, 32768,
                                36864, 40960, 45056, 49152, 53248, 57344, 61440, 65535};

// The matrix is copied in after FillRegions so that the table ends up holding it and not the
// filler. Any curve regions keep the filler, which gives the byte-for-byte copy checks something
// to compare.
RecordPtr Matrix16(uint32_t in_space, uint32_t out_space, const int16_t (&m)[9], uint32_t layout) {
  RecordPtr r = AllocMatrix16(3, 3, layout);
  testkit::FillRegions(r.get(), 11);
  r->inputSpace = in_space;
  r->outputSpace = out_space;
  r->intentHistory = 0x89;
  std::memcpy(RegionAt<int16_t>(r.get(), r->tableOffset), m, sizeof m);
  return r;
}

// 4096 stands for 1.0: from RGB to RGB the 16-bit products are shifted right by 12.
constexpr int16_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

TEST(KindConversionsTest, Lattice16To8TruncatesAndSamplesCurves) {
  RecordPtr r = testkit::FilledLattice16(3, 4, LayoutBothCurves, 5);
  r->intentHistory = 0x42;
  r->reserved = 77;
  uint16_t* lattice = RegionAt<uint16_t>(r.get(), r->tableOffset);
  // 0x80FF and 0x00FF tell truncation from rounding: dropping the low byte gives 0x80 and 0x00,
  // while rounding would give 0x81 and 0x01.
  lattice[0] = 0x80FF;
  lattice[1] = 0xFFFF;
  lattice[2] = 0x00FF;
  RecordPtr d = Lattice16To8(r.get(), &err);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, kKindLattice8);
  // 4913 * 4 lattice bytes, 3 * 256 two-byte input entries and 4 * 4096 output bytes make 19652 +
  // 1536 + 16384 = 37572, which leaves 40 bytes for the rest of the record.
  EXPECT_EQ(d->totalSize, 37612u);
  EXPECT_EQ(d->intentHistory, 0x42);
  EXPECT_EQ(d->reserved, 77u);
  EXPECT_EQ(d->inputSpace, r->inputSpace);
  const uint8_t* l8 = RegionAt<uint8_t>(d.get(), d->tableOffset);
  EXPECT_EQ(l8[0], 0x80);
  EXPECT_EQ(l8[1], 0xFF);
  EXPECT_EQ(l8[2], 0x00);
  for (uint32_t i = 3; i < 4913 * 4; ++i) ASSERT_EQ(l8[i], lattice[i] >> 8) << i;

  const uint16_t* in16 = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  const uint16_t* in8 = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(in8[c * 256 + 255], in16[c * 65536 + 65535]);
    // Entry j of the short curve is sampled at j * 257, so both ends are hit exactly: 255 * 257 =
    // 65535.
    EXPECT_EQ(in8[c * 256 + 1], in16[c * 65536 + 257]);
    EXPECT_EQ(in8[c * 256 + 0], in16[c * 65536 + 0]);
  }
  const uint16_t* out16 = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  const uint8_t* out8 = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  for (int c = 0; c < 4; ++c) {
    // 12-bit result k stands for (k << 4) | (k >> 8).
    EXPECT_EQ(out8[c * 4096 + 4095], out16[c * 65536 + 0xFFFF] >> 8);
    // Index 0x123 widens to 0x1230 | 0x1 = 0x1231. Repeating the top bits at the bottom is what
    // lets 0xFFF reach 0xFFFF.
    EXPECT_EQ(out8[c * 4096 + 0x123], out16[c * 65536 + 0x1231] >> 8);
  }
}

TEST(KindConversionsTest, MissingCurvesReduceToIdentity) {
  RecordPtr r = testkit::FilledLattice16(3, 3, LayoutNoCurves);
  RecordPtr d = Lattice16To8(r.get(), &err);
  ASSERT_TRUE(d);
  const uint16_t* in8 = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  const uint8_t* out8 = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 256; ++j) ASSERT_EQ(in8[c * 256 + j], j * 257);
    // An identity curve returns the widened index itself, and the high byte of (k << 4) | (k >> 8)
    // is k >> 4.
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(out8[c * 4096 + k], k >> 4);
  }
  EXPECT_EQ(out8[4095], 255);
  EXPECT_EQ(out8[16], 1);
}

TEST(KindConversionsTest, IdentityMatrixGivesNodePositions) {
  RecordPtr r = Matrix16(kSpaceRGB, kSpaceRGB, kIdentity, LayoutBothCurves);
  RecordPtr d = MatrixShaperToLattice16(r.get(), &err);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, kKindLattice16);
  EXPECT_EQ(d->intentHistory, 0x89);
  const uint16_t* l = RegionAt<uint16_t>(d.get(), d->tableOffset);
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 17; ++j) {
      for (int k = 0; k < 17; ++k) {
        // The third axis varies fastest; a step on the first axis skips 17 * 17 = 289 nodes of
        // three values.
        const uint16_t* node = l + 3 * (i * 289 + j * 17 + k);
        ASSERT_EQ(node[0], kNodes[i]);
        ASSERT_EQ(node[1], kNodes[j]);
        ASSERT_EQ(node[2], kNodes[k]);
      }
    }
  }
  // Curves are copied as they are.
  EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(d.get(), d->inputCurvesOffset),
                        RegionAt<uint8_t>(r.get(), r->inputCurvesOffset), 3 * 131072),
            0);
  EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(d.get(), d->outputCurvesOffset),
                        RegionAt<uint8_t>(r.get(), r->outputCurvesOffset), 3 * 131072),
            0);
}

TEST(KindConversionsTest, IdentityMatrixToBytesRoundsToNearest) {
  RecordPtr src16 = Matrix16(kSpaceRGB, kSpaceRGB, kIdentity, LayoutNoCurves);
  uint8_t lattice[4913 * 3];
  ASSERT_EQ(MatrixToLattice8(src16.get(), kIdentity, lattice), kErrNone);
  // These are the nodes (0, 0, k), read at the third output. The top one comes to (0x80000 + 4096
  // * 65535) >> 20 = 256, so it has to be clamped to 255 before it is stored in a byte.
  for (int k = 0; k < 17; ++k) EXPECT_EQ(lattice[3 * k + 2], k < 16 ? 16 * k : 255) << k;
}

TEST(KindConversionsTest, SpacePairsChooseTheScaling) {
  // One matrix entry of 4096 on the first row, read at the top node of the first axis.
  struct Case {
    uint32_t in, out;
    bool ok;
    int32_t top16;
    int32_t top8;
  };
  // 2048 is one half, so the top node gives 32768 from RGB to RGB, 65535 from XYZ to RGB and 16384
  // from RGB to XYZ: an XYZ input doubles the result and an XYZ output halves it. The constant
  // added before each shift is half the divisor, which rounds to nearest.
  const int16_t half[9] = {2048, 0, 0, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      {kSpaceRGB, kSpaceRGB, true, (2048 + 2048 * 65535) >> 12, (0x80000 + 2048 * 65535) >> 20},
      {kSpaceXYZ, kSpaceRGB, true, (1024 + 2048 * 65535) >> 11, (0x40000 + 2048 * 65535) >> 19},
      {kSpaceRGB, kSpaceXYZ, true, (4096 + 2048 * 65535) >> 13, (0x100000 + 2048 * 65535) >> 21},
      {kSpaceRGB, kSpaceCMYK, false, 0, 0},
      {kSpaceLab, kSpaceXYZ, false, 0, 0},
  };
  for (const Case& c : cases) {
    RecordPtr r = Matrix16(c.in, c.out, half, LayoutNoCurves);
    std::vector<uint16_t> l16(4913 * 3);
    std::vector<uint8_t> l8(4913 * 3);
    const ErrorCode expected = c.ok ? kErrNone : kErrBadArgument;
    EXPECT_EQ(MatrixToLattice16(r.get(), half, l16.data()), expected);
    EXPECT_EQ(MatrixToLattice8(r.get(), half, l8.data()), expected);
    if (!c.ok) {
      // A pair the lattice functions refuse must also stop the whole conversion, with no record
      // and the same code.
      EXPECT_FALSE(MatrixShaperToLattice16(r.get(), &err));
      EXPECT_EQ(err, kErrBadArgument);
      continue;
    }
    const size_t top = 3 * 16 * 289;  // node (16, 0, 0)
    EXPECT_EQ(l16[top], c.top16 > 65535 ? 65535 : c.top16);
    EXPECT_EQ(l8[top], c.top8 > 255 ? 255 : c.top8);
  }
}

TEST(KindConversionsTest, NegativeAndOversizedProductsClamp) {
  // At position 36864 the first row gives -36864 and the second 73728, one beyond each end of the
  // 16-bit range.
  const int16_t m[9] = {-4096, 0, 0, 8192, 0, 0, 0, 0, 0};
  RecordPtr r = Matrix16(kSpaceRGB, kSpaceRGB, m, LayoutNoCurves);
  std::vector<uint16_t> l16(4913 * 3);
  ASSERT_EQ(MatrixToLattice16(r.get(), m, l16.data()), kErrNone);
  const size_t node = 3 * 9 * 289;  // (9, 0, 0): position 36864
  EXPECT_EQ(l16[node], 0);
  EXPECT_EQ(l16[node + 1], 65535);
}

// Both 8-bit kinds keep 256 two-byte input entries and 4096 output bytes per channel, so the
// curves must arrive byte for byte, without resampling.
TEST(KindConversionsTest, Matrix8ToLattice8CopiesTables) {
  RecordPtr r = AllocMatrix8(3, 3);
  testkit::FillRegions(r.get(), 8);
  r->inputSpace = r->outputSpace = kSpaceRGB;
  std::memcpy(RegionAt<int16_t>(r.get(), r->tableOffset), kIdentity, sizeof kIdentity);
  RecordPtr d = MatrixShaperToLattice8(r.get(), &err);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(d.get(), d->inputCurvesOffset),
                        RegionAt<uint8_t>(r.get(), r->inputCurvesOffset), 3 * 512),
            0);
  EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(d.get(), d->outputCurvesOffset),
                        RegionAt<uint8_t>(r.get(), r->outputCurvesOffset), 3 * 4096),
            0);
  EXPECT_EQ(RegionAt<uint8_t>(d.get(), d->tableOffset)[3 * 4913 - 1], 255);
}

TEST(KindConversionsTest, NullAndAllocationFailures) {
  EXPECT_FALSE(Lattice16To8(nullptr, &err));
  EXPECT_EQ(err, kErrBadArgument);
  EXPECT_EQ(ReduceInputCurves(nullptr, nullptr, 3), kErrBadArgument);
  RecordPtr l16 = testkit::FilledLattice16(4, 4, LayoutBothCurves);
  RecordPtr m16 = Matrix16(kSpaceXYZ, kSpaceRGB, kIdentity, LayoutBothCurves);
  // Compared again after the sweeps, to show that neither failed nor successful conversions write
  // to their source.
  const std::vector<uint8_t> before = testkit::RecordBytes(l16.get());
  RecordPtr out;
  testkit::RunCodedThroughAllocationFailures([&] {
    out = Lattice16To8(l16.get(), &err);
    return testkit::OutcomeOf(out != nullptr, err);
  });
  out.reset();
  testkit::RunCodedThroughAllocationFailures([&] {
    out = MatrixShaperToLattice16(m16.get(), &err);
    return testkit::OutcomeOf(out != nullptr, err);
  });
  EXPECT_EQ(testkit::RecordBytes(l16.get()), before);
}

}  // namespace
}  // namespace novra
