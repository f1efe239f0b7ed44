// The slot exports as a client of the shared library finds them: every name visible, the two end
// names one function, the records laid out as C lays them out.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "novra/cmp.h"
#include "tests/support/platform.h"

namespace {

TEST(SlotAbiTest, SharedLibraryExportsEverySlotFunction) {
  const novra::testkit::SharedLibrary lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  static const char* const kNames[] = {"CMPColorMatching_init",
                                       "CMPColorMatching_init16",
                                       "CMPColorMatching_Printinit",
                                       "CMPColorMatching_Printinit16",
                                       "CMPColorMatching_Proofinit",
                                       "CMPColorMatching_Proofinit16",
                                       "CMPColorMatching_Linkinit",
                                       "CMPColorMatching_Linkinit16",
                                       "CMPLoadDeviceLinkProfile",
                                       "CMPLoadDeviceLinkProfile16",
                                       "CMPLoadInnerLut",
                                       "CMPColorMatching_exec",
                                       "CMPColorMatching_exec16",
                                       "CMPColorMatching_end",
                                       "CMPColorMatching_end16",
                                       "CMPGetInputChannels",
                                       "CMPGetOutputChannels",
                                       "CMPGetInputColorSpace",
                                       "CMPGetOutputColorSpace",
                                       "CMPGetImageMode",
                                       "CMPSaveInnerLut",
                                       "CMPGetVersion",
                                       "CMPGetColorMatching_unitno",
                                       "CMPCheckProfileValid",
                                       "CMPSaveDeviceLinkProfile",
                                       "CMPHardwareColorMatching_init",
                                       "CMPHardwareColorMatching_end"};
  for (const char* name : kNames) {
    EXPECT_NE(lib.Find(name), nullptr) << name;
  }
  EXPECT_EQ(lib.Find("CMPColorMatching_end16"), lib.Find("CMPColorMatching_end"));
  // The slot table's own functions stay inside.
  EXPECT_EQ(lib.Find("_ZN5novra13SlotTransformEi"), nullptr);
  auto unit_count =
      reinterpret_cast<CMPSlotStatus (*)(int32_t*)>(lib.Find("CMPGetColorMatching_unitno"));
  ASSERT_NE(unit_count, nullptr);
  int32_t units = 0;
  EXPECT_EQ(unit_count(&units), 0);
  EXPECT_EQ(units, 10);
}

TEST(SlotAbiTest, RecordsHaveNaturalAlignmentInFieldOrder) {
  static_assert(std::is_same<CMPSlotStatus, uint16_t>::value, "statuses are 16 bits");
  EXPECT_EQ(offsetof(CMPProfileDescriptor, value), 4u);
  EXPECT_EQ(offsetof(CMPProfileDescriptor, pointer), 8u);
  EXPECT_EQ(offsetof(CMPVersion, year), 6u);
  EXPECT_EQ(sizeof(CMPVersion), 10u);
  EXPECT_EQ(offsetof(CMPExpectedHeader, pcs), 12u);
  EXPECT_EQ(offsetof(CMPValidityResult, version), 4u);
  EXPECT_EQ(offsetof(CMPValidityResult, pcs), 16u);
  EXPECT_EQ(offsetof(CMPHardwareResult, size), 4u);
  EXPECT_EQ(offsetof(CMPHardwareResult, data), 8u);
  // The print openers take the engine's record itself, not a copy of its layout.
  static_assert(
      std::is_same<decltype(&CMPColorMatching_Printinit16),
                   CMPSlotStatus (*)(int32_t, int32_t, const CMPProfileDescriptor*,
                                     const CMPProfileDescriptor*, const PX2PrintOptions*)>::value,
      "Printinit16 takes a PX2PrintOptions");
  EXPECT_EQ(offsetof(PX2PrintOptions, preserveBlack), 8u);
  EXPECT_EQ(sizeof(PX2PrintOptions), 16u);
}

}  // namespace
