// The records of the C interface keep natural C alignment with their fields in the order given.
#include <gtest/gtest.h>

#include <cstddef>

#include "novra/cmp.h"
#include "novra/px2.h"

namespace {

TEST(AbiLayoutTest, RecordsHaveNaturalAlignmentInFieldOrder) {
  EXPECT_EQ(sizeof(PX2Version), 12u);
  EXPECT_EQ(offsetof(PX2Version, date), 8u);
  EXPECT_EQ(sizeof(PX2SupportInfo), 12u);
  EXPECT_EQ(offsetof(PX2SupportInfo, matrixTrc), 8u);
  EXPECT_EQ(offsetof(CMPProfileDescriptor, value), 4u);
  EXPECT_EQ(offsetof(CMPProfileDescriptor, pointer), 8u);
  EXPECT_EQ(sizeof(CMPProfileDescriptor), 16u);
  EXPECT_EQ(offsetof(CMPVersion, fourth), 4u);
  EXPECT_EQ(offsetof(CMPVersion, year), 6u);
  EXPECT_EQ(offsetof(CMPVersion, day), 9u);
  EXPECT_EQ(sizeof(CMPVersion), 10u);
  EXPECT_EQ(sizeof(CMPExpectedHeader), 16u);
  EXPECT_EQ(offsetof(CMPValidityResult, version), 4u);
  EXPECT_EQ(sizeof(CMPValidityResult), 20u);
  EXPECT_EQ(offsetof(CMPHardwareResult, size), 4u);
  EXPECT_EQ(offsetof(CMPHardwareResult, data), 8u);
  EXPECT_EQ(sizeof(CMPHardwareResult), 16u);
  // Four words and no padding: the size field of a later, longer record still comes first.
  EXPECT_EQ(offsetof(PX2PrintOptions, size), 0u);
  EXPECT_EQ(offsetof(PX2PrintOptions, bpcJunctions), 4u);
  EXPECT_EQ(offsetof(PX2PrintOptions, preserveBlack), 8u);
  EXPECT_EQ(offsetof(PX2PrintOptions, inkLimit), 12u);
  EXPECT_EQ(sizeof(PX2PrintOptions), 16u);
  EXPECT_EQ(alignof(PX2PrintOptions), 4u);
}

}  // namespace
