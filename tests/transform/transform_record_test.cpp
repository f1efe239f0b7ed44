#include "transform/transform_record.h"

#include <gtest/gtest.h>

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
