#include "transform/transform_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"

namespace novra {
namespace {

struct LayoutCase {
  char kind;  // 'L' lattice16, 'l' lattice8, 'M' matrix16, 'm' matrix8
  int in, out;
  uint32_t layout;
  uint32_t input_offset, table_offset, output_offset, size;
};

constexpr LayoutCase kLayouts[] = {
    {'L', 3, 3, LayoutNoCurves, 0, 40, 0, 29518},
    {'L', 3, 4, LayoutBothCurves, 40, 393256, 432560, 956848},
    {'L', 4, 4, LayoutBothCurves, 40, 524328, 1192496, 1716784},
    {'L', 3, 3, LayoutNoInputCurves, 0, 40, 29518, 29518 + 393216},
    {'L', 3, 3, LayoutLightnessInput, 40, 393256, 422734, 815950},
    {'L', 3, 3, 0x12345678u, 40, 393256, 422734, 815950},  // unknown codes reserve both
    {'M', 3, 3, LayoutNoOutputCurves, 40, 393256, 0, 393274},
    {'M', 3, 3, LayoutBothCurves, 40, 393256, 393274, 786490},
    {'l', 3, 4, 0, 40, 1576, 21228, 37612},
    {'m', 3, 3, 0, 40, 1576, 1594, 13882},
};

TEST(TransformRecordTest, AllocatorsLayOutRegionsWithoutGaps) {
  for (const LayoutCase& c : kLayouts) {
    RecordPtr r;
    switch (c.kind) {
      case 'L':
        r = AllocLattice16(c.in, c.out, 17, c.layout);
        break;
      case 'l':
        r = AllocLattice8(c.in, c.out, 17);
        break;
      case 'M':
        r = AllocMatrix16(c.in, c.out, c.layout);
        break;
      default:
        r = AllocMatrix8(c.in, c.out);
        break;
    }
    ASSERT_TRUE(r);
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.in << "->" << c.out);
    EXPECT_EQ(r->inputCurvesOffset, c.input_offset);
    EXPECT_EQ(r->tableOffset, c.table_offset);
    EXPECT_EQ(r->outputCurvesOffset, c.output_offset);
    EXPECT_EQ(r->totalSize, c.size);
    EXPECT_EQ(r->trailerOffset, 0u);
    EXPECT_EQ(r->intentHistory, 0);
    EXPECT_EQ(r->reserved, 0u);
    EXPECT_EQ(r->inputChannels, c.in);
    EXPECT_EQ(r->outputChannels, c.out);
    EXPECT_EQ(r->gridPoints, (c.kind == 'L' || c.kind == 'l') ? 17 : 0);
  }
}

// Stored records were always sized by the power taken in double and truncated; the integer count
// must give the same nodes for every grid and input count a record header can hold.
TEST(TransformRecordTest, NodeCountsMatchTheSizesRecordsWereMadeWith) {
  for (int grid = 0; grid <= 255; ++grid) {
    for (int inputs = 0; inputs <= 4; ++inputs) {
      const auto by_power = static_cast<uint32_t>(std::pow(static_cast<double>(grid), inputs));
      ASSERT_EQ(LatticeNodes(grid, inputs), by_power) << grid << "^" << inputs;
    }
  }
  EXPECT_EQ(LatticeNodes(255, 5), UINT32_MAX) << "past 32 bits the count is held, not wrapped";
  EXPECT_EQ(LatticeNodes(17, -1), 0u);
  static_assert(LatticeNodes(kLatticePoints, 4) == 83521, "four inputs");
}

TEST(TransformRecordTest, NodePositionsAndCurveLayouts) {
  for (int k = 0; k < kLatticePoints; ++k) {
    EXPECT_EQ(kNodePositions[k], k < 16 ? k * 4096 : 65535) << k;
  }
  struct Case {
    bool input, output;
    uint32_t layout;
  };
  constexpr Case kCases[] = {{true, true, LayoutBothCurves},
                             {true, false, LayoutNoOutputCurves},
                             {false, true, LayoutNoInputCurves},
                             {false, false, LayoutNoCurves}};
  for (const Case& c : kCases) {
    const uint32_t layout = LayoutFor(c.input, c.output);
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(LayoutHasInputCurves(layout), c.input);
    EXPECT_EQ(LayoutHasOutputCurves(layout), c.output);
  }
}

TEST(TransformRecordTest, KindsCarryTheirSignatures) {
  EXPECT_EQ(kKindLattice16, 0x776C3136u);
  EXPECT_EQ(AllocLattice8(3, 3, 17)->kind, kKindLattice8);
  EXPECT_EQ(AllocMatrix16(3, 3, LayoutNoCurves)->kind, kKindMatrix16);
  EXPECT_EQ(AllocMatrix8(3, 3)->kind, kKindMatrix8);
}

TEST(TransformRecordTest, AllocationFailureReportsMemoryAndLeavesNothing) {
  RecordPtr kept;
  // Running out of memory is the allocators' only failure: null stands for 1.
  testkit::RunCodedThroughAllocationFailures([&] {
    kept = AllocLattice16(4, 4, 17, LayoutBothCurves);
    return kept != nullptr ? kErrNone : kErrMemory;
  });
  EXPECT_TRUE(kept);
}

TEST(TransformRecordTest, AppendIntentKeepsFirstTwoAndLatest) {
  // The first stage stores its code as is; later stages append.
  uint8_t h = 0;
  const int later[] = {2, 1, 3};
  const uint8_t expected[] = {0x42, 0x89, 0x8B};
  for (int i = 0; i < 3; ++i) {
    h = AppendIntent(h, later[i]);
    EXPECT_EQ(h, expected[i]) << i;
  }
  // A fourth and fifth stage only replace the newest pair.
  EXPECT_EQ(AppendIntent(0x8B, 0), 0x88);
  EXPECT_EQ(AppendIntent(AppendIntent(0x8B, 2), 1), 0x89);
  // Two stages: 0x40 | a0 << 2 | a1.
  EXPECT_EQ(AppendIntent(3, 1), 0x40 | 3 << 2 | 1);
}

}  // namespace
}  // namespace novra
