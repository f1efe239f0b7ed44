/*
 * Checks the 8-bit lattice kernel sample for sample against a reference, then against results
 * worked out by hand, and last through the PX2TranslateColors8 export. The helpers build a
 * 17-point record with random contents; the hand-worked tests then overwrite just the curve
 * entries and nodes their one or two pixels reach, so patches must come after FillRandom. The
 * export tests hand their record over to a registered handle, so anything derived from the record
 * is computed before that.
 */
#include "translate/lattice8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "tests/translate/reference_kernels.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

// Which curve regions a record read back from storage kept.
enum Regions { kBoth, kNoInput, kNoOutput, kNeither };

// Dropping a region only zeroes its offset, which stands for a missing curve region; the record
// keeps its size. A failed allocation comes back as null, so callers assert on the result before
// using it.
RecordPtr RandomLattice8(int in, int out, Regions regions, uint64_t seed) {
  RecordPtr r = AllocLattice8(in, out, 17);
  if (!r) return r;
  FillRandom(r.get(), seed);
  if (regions == kNoInput || regions == kNeither) r->inputCurvesOffset = 0;
  if (regions == kNoOutput || regions == kNeither) r->outputCurvesOffset = 0;
  return r;
}

// The pixel count follows from the size of src, which must hold whole pixels. ties_reversed makes
// the reference order equal fractions the other way round.
std::vector<uint8_t> Reference(const TransformRecord* r, const std::vector<uint8_t>& src,
                               bool ties_reversed = false) {
  return reference::TranslateAll(r, src, src.size() / r->inputChannels,
                                 [&](const TransformRecord* rec, const uint8_t* s, uint8_t* d) {
                                   reference::Lattice8Pixel(rec, s, d, ties_reversed);
                                 });
}

// These point into the record and are valid only while it lives. Nodes are interleaved by output
// channel, input curves have 256 entries per channel and output curves 4096.
uint8_t* Nodes(TransformRecord* r) { return RegionAt<uint8_t>(r, r->tableOffset); }
uint16_t* InputCurves(TransformRecord* r) { return RegionAt<uint16_t>(r, r->inputCurvesOffset); }
uint8_t* OutputCurves(TransformRecord* r) { return RegionAt<uint8_t>(r, r->outputCurvesOffset); }

TEST(TranslateLattice8Test, MatchesReferenceForEveryShapeAndCurveRegion) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (Regions regions : {kBoth, kNoInput, kNoOutput, kNeither}) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
          // The shape adds 33 to 44, less than the step of 131 between seeds, so no two shape and
          // seed pairs share record contents. The four curve layouts do share them.
          RecordPtr r = RandomLattice8(in, out, regions, seed * 131 + uint64_t(in * 10 + out));
          ASSERT_TRUE(r);
          // An odd count, so a path working in even-sized blocks also has a tail to finish.
          const size_t count = 20011;
          const std::vector<uint8_t> src = RandomPixels<uint8_t>(count, in, seed + 100);
          const std::vector<uint8_t> want = Reference(r.get(), src);
          std::vector<uint8_t> fast(count * size_t(out)), scalar(count * size_t(out));
          ASSERT_EQ(TranslateLattice8(r.get(), src.data(), fast.data(), int32_t(count)), kErrNone);
          ASSERT_EQ(testkit::Scalar([&] {
                      return TranslateLattice8(r.get(), src.data(), scalar.data(), int32_t(count));
                    }),
                    kErrNone);
          ASSERT_EQ(scalar, want) << in << "->" << out << " regions " << regions;
          ASSERT_EQ(fast, want) << in << "->" << out << " regions " << regions;
          // When two fractions are equal, the vertex between them gets weight zero, so the order
          // chosen for ties must not show in the result.
          ASSERT_EQ(Reference(r.get(), src, true), want);
        }
      }
    }
  }
}

TEST(TranslateLattice8Test, ShortCallsMatchOneLongCall) {
  // Every count up to a few vector widths, so each tail length is met.
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      RecordPtr r = RandomLattice8(in, out, kBoth, 7);
      ASSERT_TRUE(r);
      const std::vector<uint8_t> src = RandomPixels<uint8_t>(70, in, 8);
      // One reference run serves every count, because a pixel's result does not depend on its
      // neighbours or on the call's length.
      const std::vector<uint8_t> want = Reference(r.get(), src);
      for (int32_t n = 1; n <= 70; ++n) {
        std::vector<uint8_t> part(src.begin(), src.begin() + n * in);  // exactly n pixels
        // Sized to exactly n results, so a store running past the tail would leave the buffer.
        std::vector<uint8_t> dst(size_t(n * out));
        ASSERT_EQ(TranslateLattice8(r.get(), part.data(), dst.data(), n), kErrNone);
        ASSERT_TRUE(std::equal(dst.begin(), dst.end(), want.begin())) << in << out << " " << n;
      }
    }
  }
}

TEST(TranslateLattice8Test, WorkedExampleScalesTheSumToTwelveBits) {
  RecordPtr r = AllocLattice8(3, 3, 17);
  ASSERT_TRUE(r);
  FillRandom(r.get(), 3);
  uint16_t* ic = InputCurves(r.get());
  // The top four bits pick the cell and the low twelve are the fraction: 0x1800 is cell 1 with
  // 2048, 0x0400 cell 0 with 1024, 0x0C00 cell 0 with 3072.
  ic[0 * 256 + 1] = 0x1800;
  ic[1 * 256 + 2] = 0x0400;
  ic[2 * 256 + 3] = 0x0C00;
  // The walk starts at the base node and steps along the axes from largest fraction to smallest:
  // third, first, second. The weights are 4096 - 3072, 3072 - 2048, 2048 - 1024 and 1024, so each
  // vertex weighs 1024.
  const struct {
    int a, b, c;
    uint8_t v;
  } kVertices[] = {{1, 0, 0, 10}, {1, 0, 1, 20}, {2, 0, 1, 30}, {2, 1, 1, 40}};
  for (const auto& v : kVertices) {
    for (int k = 0; k < 3; ++k) Nodes(r.get())[((v.a * 17 + v.b) * 17 + v.c) * 3 + k] = v.v;
  }
  // (10 + 20 + 30 + 40) * 1024 = 102400, and 102400 >> 8 = 400 is the curve index. Each channel
  // stores a different byte there, so mixed-up curves would show.
  for (int k = 0; k < 3; ++k) OutputCurves(r.get())[k * 4096 + 400] = uint8_t(101 + k);
  const uint8_t src[3] = {1, 2, 3};
  uint8_t dst[3] = {};
  ASSERT_EQ(TranslateLattice8(r.get(), src, dst, 1), kErrNone);
  EXPECT_EQ(dst[0], 101);
  EXPECT_EQ(dst[1], 102);
  EXPECT_EQ(dst[2], 103);
}

TEST(TranslateLattice8Test, ExactNodesReadSixteenTimesTheNodeValue) {
  for (int out = 3; out <= 4; ++out) {
    RecordPtr r = AllocLattice8(3, out, 17);
    ASSERT_TRUE(r);
    FillRandom(r.get(), 4);
    uint16_t* ic = InputCurves(r.get());
    // All three fractions are zero, in cells 2, 0 and 15, so the base node has the whole weight of
    // 4096 and its random neighbours add nothing.
    ic[0 * 256 + 10] = 0x2000;
    ic[1 * 256 + 20] = 0x0000;
    ic[2 * 256 + 30] = 0xF000;
    uint8_t* node = Nodes(r.get()) + ((2 * 17 + 0) * 17 + 15) * out;
    for (int k = 0; k < out; ++k) {
      node[k] = uint8_t(50 + 60 * k);
      // (v * 4096) >> 8 is 16 * v: node values 50, 110, 170 and 230 read entries 800, 1760, 2720
      // and 3680.
      OutputCurves(r.get())[k * 4096 + 16 * (50 + 60 * k)] = uint8_t(7 + k);
    }
    const uint8_t src[3] = {10, 20, 30};
    uint8_t dst[4] = {};
    ASSERT_EQ(TranslateLattice8(r.get(), src, dst, 1), kErrNone);
    for (int k = 0; k < out; ++k) EXPECT_EQ(dst[k], 7 + k);
  }
}

TEST(TranslateLattice8Test, TopCornerIsTheLastNodeOnlyForThreeOutputs) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      RecordPtr r = AllocLattice8(in, out, 17);
      ASSERT_TRUE(r);
      FillRandom(r.get(), 5);
      // 0xFFFF is cell 15 with fraction 4095 on every axis, so interpolation leaves weight 1 on
      // the base node and 4095 on the last one.
      for (int c = 0; c < in; ++c) InputCurves(r.get())[c * 256 + 200] = 0xFFFF;
      const size_t nodes = LatticeNodes(17, in);
      // The distance in nodes of one step along every axis, which leads from the last node back to
      // the cell's base node.
      const size_t diagonal = in == 3 ? 17 * 17 + 17 + 1 : 17 * 17 * 17 + 17 * 17 + 17 + 1;
      for (int k = 0; k < out; ++k) {
        Nodes(r.get())[(nodes - 1) * size_t(out) + size_t(k)] = 255;
        // The base must not be 255 here: its weight of 1 would then lift the sum to 255 * 4096,
        // which is 4080 as well, and the two cases could not be told apart.
        Nodes(r.get())[(nodes - 1 - diagonal) * size_t(out) + size_t(k)] = 0;
        OutputCurves(r.get())[k * 4096 + 4080] = 33;
        OutputCurves(r.get())[k * 4096 + 4079] = 44;
      }
      const uint8_t src[4] = {200, 200, 200, 200};
      uint8_t dst[4] = {};
      ASSERT_EQ(TranslateLattice8(r.get(), src, dst, 1), kErrNone);
      // Three outputs take node 16 whole (4080); four interpolate to (255 * 4095) >> 8 = 4079.
      for (int k = 0; k < out; ++k) EXPECT_EQ(dst[k], out == 3 ? 33 : 44) << in << out;
    }
  }
}

TEST(TranslateLattice8Test, MissingCurveRegionsActAsTheIdentityOfTheReduction) {
  RecordPtr r = RandomLattice8(3, 4, kNeither, 6);
  ASSERT_TRUE(r);
  // A flat lattice: every result is 16 * 200, which the stand-in output curve turns back into 200.
  for (size_t i = 0; i < 4913 * 4; ++i) Nodes(r.get())[i] = 200;
  // Input byte 16 is coordinate 16 * 257 = 0x1010: cell 1, so node (1, ., .) is the base.
  Nodes(r.get())[(1 * 17 * 17 + 1 * 17 + 1) * 4] = 0;
  // The first pixel lies in cell 0 of the first axis with fraction zero, so the zeroed node has no
  // part in it. The second has fraction 16 on all axes, which leaves weight 16 for the far corner.
  const uint8_t src[6] = {0, 255, 128, 16, 16, 16};
  uint8_t dst[8] = {};
  ASSERT_EQ(TranslateLattice8(r.get(), src, dst, 2), kErrNone);
  EXPECT_EQ(dst[0], 200);
  EXPECT_EQ(dst[3], 200);
  // Base weight 4096 - 16 = 4080 on the zero node: (200 * 16) >> 8 = 12, byte 12 >> 4 = 0.
  EXPECT_EQ(dst[4], 0);
  // Only channel 0 of the node was zeroed, so channel 1 still gives 3200 >> 4 = 200.
  EXPECT_EQ(dst[5], 200);
}

class TranslateColors8Test : public ::testing::Test {
 protected:
  // Resets the state between tests, so that handles and the last error of one do not reach the
  // next.
  void TearDown() override { testkit::ResetAllStateForTest(); }
  PX2Handle Register(RecordPtr r) { return RegisterTransform(MakeHandleRecord(std::move(r))); }
};

TEST_F(TranslateColors8Test, LatticeHandlesReachTheKernel) {
  RecordPtr r = RandomLattice8(3, 4, kBoth, 8);
  ASSERT_TRUE(r);
  const std::vector<uint8_t> src = RandomPixels<uint8_t>(999, 3, 4);
  // Computed first, because Register takes the record away from r.
  const std::vector<uint8_t> want = Reference(r.get(), src);
  PX2Handle h = Register(std::move(r));
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> dst(want.size());
  ASSERT_EQ(PX2TranslateColors8(h, src.data(), 999, dst.data()), 1);
  EXPECT_EQ(dst, want);
}

TEST_F(TranslateColors8Test, HandlesSkipIdentityOutputsFoundWhenTheyTookTheRecord) {
  // An RGB -> CMYK record as a printer profile gives it: two equal output curves and black kept
  // as the top eight bits of its result.
  RecordPtr r = RandomLattice8(3, 4, kBoth, 12);
  ASSERT_TRUE(r);
  uint8_t* out = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  // Makes output curve 1 a copy of curve 0. This and the change to curve 3 must precede Register,
  // since copies are looked for when the handle takes the record.
  std::memcpy(out + kOutput8Entries, out, kOutput8Entries);
  for (uint32_t v = 0; v < kOutput8Entries; ++v) {
    out[3 * kOutput8Entries + v] = static_cast<uint8_t>(v >> 4);
  }
  const std::vector<uint8_t> src = RandomPixels<uint8_t>(5000, 3, 9);
  const std::vector<uint8_t> want = Reference(r.get(), src);
  PX2Handle h = Register(std::move(r));
  ASSERT_NE(h, nullptr);
  const CurveCopies found = HandleRecordOf(h)->copies;
  // In the second row, channel 1 refers to curve 0 and channel 3 is marked as needing no lookup;
  // entries with their own index are curves without an earlier equal.
  const CurveCopies expected = {{0, 1, 2, 3}, {0, 0, 2, kIdentityCurve}};
  EXPECT_EQ(std::memcmp(&found, &expected, sizeof found), 0);
  // Each path must give the reference samples despite the skipped or shared curves.
  for (ForcedPath path : kForcedPaths) {
    if (!PathAvailable(path)) continue;
    std::vector<uint8_t> dst(want.size());
    ASSERT_EQ(testkit::WithPath(
                  path, [&] { return PX2TranslateColors8(h, src.data(), 5000, dst.data()); }),
              1);
    EXPECT_EQ(dst, want) << PathName(path);
  }
}

TEST_F(TranslateColors8Test, RefusesNullHandlesAndOtherKinds) {
  RecordPtr sixteen = AllocLattice16(3, 3, 17, LayoutNoCurves);
  ASSERT_TRUE(sixteen);
  FillRandom(sixteen.get(), 1);
  PX2Handle h16 = Register(std::move(sixteen));
  ASSERT_NE(h16, nullptr);
  const uint8_t src[3] = {1, 2, 3};
  uint8_t dst[3] = {9, 9, 9};
  for (PX2Handle h : {PX2Handle{nullptr}, h16}) {
    // Without this, the error left by the null handle would also satisfy the check for the 16-bit
    // one.
    ResetLastError();
    EXPECT_EQ(PX2TranslateColors8(h, src, 1, dst), 0);
    EXPECT_EQ(GetLastError(), kErrBadArgument);
    EXPECT_EQ(dst[0], 9);
  }
}

// The kernels return their code; the export is where it becomes the last error, and where a
// success leaves the last error as it was.
TEST_F(TranslateColors8Test, KernelCodesBecomeTheLastError) {
  RecordPtr r = RandomLattice8(3, 4, kBoth, 9);
  ASSERT_TRUE(r);
  PX2Handle h = Register(std::move(r));
  ASSERT_NE(h, nullptr);
  // Room for 400 four-channel results; the three-channel input fills only the first 1200 bytes.
  std::vector<uint8_t> buf(400 * 4, 7);
  ResetLastError();
  EXPECT_EQ(PX2TranslateColors8(h, buf.data(), -1, buf.data()), 0);
  EXPECT_EQ(GetLastError(), kErrBadArgument);
  // A marker that a successful call, here one with no pixels, has to leave in place.
  SetLastError(kErrMalformed);
  EXPECT_EQ(PX2TranslateColors8(h, buf.data(), 0, buf.data()), 1);
  EXPECT_EQ(GetLastError(), kErrMalformed);
  // An in-place widening call without memory for its work buffer: code 1 through the export.
  testkit::AllocFailureOptions options;
  options.before_each = [] { ResetLastError(); };
  // Four bytes are written for every three read, so the first pixel's result would already cover
  // byte 3, where the second pixel starts. That is why this call needs a work buffer.
  EXPECT_EQ(testkit::RunThroughAllocationFailures(
                [&] { return PX2TranslateColors8(h, buf.data(), 400, buf.data()) == 1; }, options),
            1u);
}

}  // namespace
}  // namespace novra
