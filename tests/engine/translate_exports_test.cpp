// The translation exports take source and destination either as one buffer (in place) or as two
// that share no byte. Any other overlap is refused with 11 before a pixel is written: a kernel
// writing ahead of what it still has to read would answer success with wrong pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

constexpr int32_t kPixels = 17;

class TranslateExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }
};

// Offsets of the destination from the source, in samples, for a 3 → 4 transform of kPixels
// pixels: the source spans 3 × kPixels samples, the destination 4 × kPixels.
struct Case {
  ptrdiff_t offset;
  bool refused;
};
constexpr Case kCases[] = {
    {0, false},                 // in place
    {1, true},                  // destination starts inside the source
    {3, true},                  // one pixel ahead
    {3 * kPixels - 1, true},    // on the source's last sample
    {3 * kPixels, false},       // right after it
    {-1, true},                 // source starts inside the destination
    {-4 * kPixels + 1, true},   // on the destination's last sample
    {-4 * kPixels, false},      // right before it
    {-4 * kPixels - 50, false}  // well apart
};

template <class Sample, class Translate>
void ExpectOverlapsRefused(PX2Handle h, Translate translate) {
  const std::vector<Sample> src = testkit::RandomPixels<Sample>(kPixels, 3, 8);
  // The reference: separate buffers.
  std::vector<Sample> want(4 * kPixels);
  ASSERT_EQ(translate(h, src.data(), kPixels, want.data()), 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    // One arena holding both buffers, the source in the middle.
    constexpr ptrdiff_t kBase = 8 * kPixels;
    std::vector<Sample> arena(16 * kPixels, Sample{0x5A});
    std::memcpy(&arena[kBase], src.data(), src.size() * sizeof(Sample));
    const std::vector<Sample> untouched = arena;
    Sample* s = &arena[kBase];
    Sample* d = &arena[static_cast<size_t>(kBase + c.offset)];
    ResetLastError();
    const int32_t ok = translate(h, s, kPixels, d);
    if (c.refused) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(PX2GetLastError(), 11u);
      EXPECT_EQ(arena, untouched) << "nothing written";
    } else {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(std::vector<Sample>(d, d + 4 * kPixels), want);
    }
  }
}

TEST_F(TranslateExportsTest, PartlyOverlappingBuffersAreRefusedAtBothWidths) {
  RecordPtr r16 = testkit::FilledLattice16(3, 4, LayoutBothCurves);
  ErrorCode error = kErrNone;
  RecordPtr r8 = Lattice16To8(r16.get(), &error);
  ASSERT_TRUE(r8);
  PX2Handle h8 = RegisterTransform(MakeHandleRecord(std::move(r8)));
  PX2Handle h16 = RegisterTransform(MakeHandleRecord(std::move(r16)));
  ASSERT_NE(h8, nullptr);
  ASSERT_NE(h16, nullptr);
  {
    SCOPED_TRACE("8-bit");
    ExpectOverlapsRefused<uint8_t>(h8, PX2TranslateColors8);
  }
  {
    SCOPED_TRACE("16-bit");
    ExpectOverlapsRefused<uint16_t>(h16, PX2TranslateColors16);
  }
}

}  // namespace
}  // namespace novra
