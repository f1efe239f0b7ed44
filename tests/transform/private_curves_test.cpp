/*
 * Checks how a curve record is composed into the curve regions of an existing record, in place.
 * The main test snapshots the ramp-filled regions, applies both calls and compares them with
 * lookups through tables built separately by the curve builders. On the output side the curve runs
 * before the record's own curve, and on the input side its inverse runs after it. The other tests
 * pin down the no-op cases, the refused arguments and the answers when allocation fails.
 */
#include "transform/private_curves.h"

#include <gtest/gtest.h>

#include <vector>

#include "color/curve.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

using PrivateCurvesTest = testkit::ProfileTestBase;

// A 16-bit record with ramps in its curve regions, easy to follow through a composition.
RecordPtr RampRecord(uint32_t kind, uint32_t layout) {
  RecordPtr r = kind == kKindMatrix16 ? AllocMatrix16(3, 3, layout)
                                      : testkit::FilledLattice16(3, 3, layout, 3);
  EXPECT_NE(r, nullptr);
  auto fill = [&](uint32_t offset) {
    // Offset 0 means the layout has no such region, so there is nothing to fill.
    if (offset == 0) return;
    uint16_t* c = RegionAt<uint16_t>(r.get(), offset);
    for (uint32_t ch = 0; ch < 3; ++ch) {
      for (uint32_t v = 0; v < 65536; ++v) {
        // Channel 0 is the identity, channel 1 falls, and channel 2 wraps: v = 30000 gives 90000 -
        // 65536 = 24464. Mixed-up channels or a reversed composition order would therefore change
        // the result.
        c[ch * 65536 + v] = static_cast<uint16_t>(ch == 1 ? 65535 - v : (v * (ch + 1)) & 0xFFFF);
      }
    }
  };
  fill(r->inputCurvesOffset);
  fill(r->outputCurvesOffset);
  return r;
}

// Returns a copy, so a region read before an in-place call still holds the old values afterwards.
std::vector<uint16_t> Region(const TransformRecord* r, uint32_t offset, uint32_t channels) {
  const uint16_t* c = RegionAt<uint16_t>(r, offset);
  return std::vector<uint16_t>(c, c + size_t{channels} * 65536);
}

TEST_F(PrivateCurvesTest, ITrcComposesWithTheCurvesOfSixteenBitRecords) {
  const uint16_t gamma = 0x0233;  // 2.2 in u8.8
  const CurveRecord itrc{1, &gamma};
  std::vector<uint16_t> t(65536), u(65536);
  ASSERT_EQ(BuildCurveTable(1, &gamma, t.data()), kErrNone);
  ASSERT_EQ(BuildInverseCurveTable(1, &gamma, u.data()), kErrNone);
  for (uint32_t kind : {kKindLattice16, kKindMatrix16}) {
    RecordPtr r = RampRecord(kind, LayoutBothCurves);
    const std::vector<uint16_t> in0 = Region(r.get(), r->inputCurvesOffset, 3);
    const std::vector<uint16_t> out0 = Region(r.get(), r->outputCurvesOffset, 3);
    ASSERT_EQ(ApplyITrcToOutputCurves(r.get(), &itrc), kErrNone);
    ASSERT_EQ(ApplyITrcToInputCurves(r.get(), &itrc), kErrNone);
    const std::vector<uint16_t> in1 = Region(r.get(), r->inputCurvesOffset, 3);
    const std::vector<uint16_t> out1 = Region(r.get(), r->outputCurvesOffset, 3);
    for (uint32_t ch = 0; ch < 3; ++ch) {
      for (uint32_t v = 0; v < 65536; ++v) {
        const size_t i = ch * 65536 + v;
        // The order of lookup differs by side: an output entry is the old curve read at t[v],
        // while an input entry is u read at the old curve's value.
        ASSERT_EQ(out1[i], out0[ch * 65536 + t[v]]) << "output " << ch << " at " << v;
        ASSERT_EQ(in1[i], u[in0[i]]) << "input " << ch << " at " << v;
      }
    }
  }
}

TEST_F(PrivateCurvesTest, ITrcEdgeCases) {
  const CurveRecord identity{0, nullptr};
  RecordPtr r = RampRecord(kKindLattice16, LayoutBothCurves);
  const std::vector<uint8_t> before = testkit::RecordBytes(r.get());
  ASSERT_EQ(ApplyITrcToOutputCurves(r.get(), &identity), kErrNone);
  ASSERT_EQ(ApplyITrcToInputCurves(r.get(), &identity), kErrNone);
  EXPECT_EQ(testkit::RecordBytes(r.get()), before) << "a count-0 iTRC is the identity";

  const uint16_t gamma = 0x0200;
  const CurveRecord itrc{1, &gamma};
  // Without curve regions there is nothing to compose with, and the calls must report success and
  // leave the bytes alone.
  RecordPtr bare = RampRecord(kKindLattice16, LayoutNoCurves);
  const std::vector<uint8_t> bare_before = testkit::RecordBytes(bare.get());
  EXPECT_EQ(ApplyITrcToOutputCurves(bare.get(), &itrc), kErrNone);
  EXPECT_EQ(ApplyITrcToInputCurves(bare.get(), &itrc), kErrNone);
  EXPECT_EQ(testkit::RecordBytes(bare.get()), bare_before);

  RecordPtr eight = AllocLattice8(3, 3, 17);
  ASSERT_NE(eight, nullptr);
  for (auto apply : {ApplyITrcToOutputCurves, ApplyITrcToInputCurves}) {
    EXPECT_EQ(apply(eight.get(), &itrc), kErrBadArgument);
    EXPECT_EQ(apply(nullptr, &itrc), kErrBadArgument);
    EXPECT_EQ(apply(r.get(), nullptr), kErrBadArgument);
  }
  // A curve the curve builders refuse fails the call.
  const CurveRecord too_long{65537, &gamma};
  // One entry more than the 65536 a full table has. The pointer covers a single value, so the test
  // relies on the count being refused before the entries are read.
  EXPECT_NE(ApplyITrcToOutputCurves(r.get(), &too_long), kErrNone);
  EXPECT_NE(ApplyITrcToInputCurves(r.get(), &too_long), kErrNone);
}

TEST_F(PrivateCurvesTest, ITrcAllocationFailures) {
  const std::vector<uint16_t> samples = {0, 5000, 20000, 45000, 65535};
  const CurveRecord itrc{5, samples.data()};
  RecordPtr r = RampRecord(kKindLattice16, LayoutBothCurves);
  // Each successful run composes the curve into r again. That does no harm here, because only the
  // returned codes are checked, not the contents.
  for (auto apply : {ApplyITrcToOutputCurves, ApplyITrcToInputCurves}) {
    // Building the curve tables allocates, so some failure must have been driven and answered.
    EXPECT_GT(testkit::RunCodedThroughAllocationFailures([&] { return apply(r.get(), &itrc); }),
              0u);
  }
}

}  // namespace
}  // namespace novra
