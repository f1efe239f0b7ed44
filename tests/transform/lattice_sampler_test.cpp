#include "transform/lattice_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "color/curve.h"
#include "color/pcs_connection.h"
#include "engine/last_error.h"
#include "engine/px2.h"
#include "engine/standard_profiles.h"
#include "engine/support_info.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/system_profiles.h"
#include "transform/kind_conversions.h"
#include "transform/lattice_finishing.h"
#include "transform/stage_builders.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::LutSpec;
using testkit::ProfileImage;

constexpr uint32_t kStandardSrgb = 0x40008;
constexpr uint32_t kStandardLab = 0x4000C;
constexpr uint32_t kStandardXyz = 0x4000D;

class SamplerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProfileRegistryForTest();
    ResetStoreErrorForTest();
    ResetLastError();
    live_ = alloc_test::LiveAllocations();
  }
  void TearDown() override {
    ResetProfileRegistryForTest();
    EXPECT_EQ(alloc_test::LiveAllocations(), live_) << "blocks left behind";
  }

  // Memory-mode profiles borrow their image; the fixture keeps it alive.
  ProfileHandle Open(const ProfileImage& img) {
    images_.push_back(img.bytes);
    ProfileHandle h = OpenProfile(kModeMemory, images_.back().data(),
                                  static_cast<uint32_t>(images_.back().size()));
    EXPECT_NE(h, nullptr);
    return h;
  }
  ProfileHandle OpenFile(const std::string& path) {
    images_.push_back(testkit::ReadWholeFile(path));
    ProfileHandle h = OpenProfile(kModeMemory, images_.back().data(),
                                  static_cast<uint32_t>(images_.back().size()));
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Debian's printer profile, or null (the test then skips).
  ProfileHandle DefaultCmyk() {
    const testkit::SystemProfile* p = testkit::FindSystemProfile("default_cmyk.icc");
    return p ? OpenFile(p->path) : nullptr;
  }

  static RecordPtr Build(const std::vector<ProfileHandle>& p, const std::vector<int32_t>& intents,
                         std::vector<uint32_t> options = {}) {
    if (options.empty()) options.assign(p.size() > 1 ? p.size() - 1 : 1, ConnectAuto);
    return BuildLattice16(p.data(), intents.data(), options.data(),
                          static_cast<uint32_t>(p.size()));
  }

 private:
  std::deque<std::vector<uint8_t>> images_;
  uint64_t live_ = 0;
};

std::vector<uint16_t> Translate16(const TransformRecord* r, const std::vector<uint16_t>& in) {
  std::vector<uint16_t> out(in.size() / r->inputChannels * r->outputChannels);
  EXPECT_EQ(TranslateLattice16(r, in.data(), out.data(),
                               static_cast<int32_t>(in.size() / r->inputChannels)),
            1);
  return out;
}

std::vector<uint8_t> Translate8(const TransformRecord* r, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() / r->inputChannels * r->outputChannels);
  EXPECT_EQ(TranslateLattice8(r, in.data(), out.data(),
                              static_cast<int32_t>(in.size() / r->inputChannels)),
            1);
  return out;
}

[[maybe_unused]] const uint16_t* Lattice(const TransformRecord* r) {
  return RegionAt<uint16_t>(r, r->tableOffset);
}
std::vector<uint16_t> Region(const TransformRecord* r, uint32_t offset, size_t count) {
  const uint16_t* p = RegionAt<uint16_t>(r, offset);
  return std::vector<uint16_t>(p, p + count);
}
std::vector<uint16_t> LatticeValues(const TransformRecord* r) {
  return Region(r, r->tableOffset, size_t{LatticeNodes(17, r->inputChannels)} * r->outputChannels);
}
std::vector<uint16_t> InputCurveValues(const TransformRecord* r) {
  return r->inputCurvesOffset ? Region(r, r->inputCurvesOffset, size_t{r->inputChannels} * 65536)
                              : std::vector<uint16_t>{};
}
[[maybe_unused]] std::vector<uint16_t> OutputCurveValues(const TransformRecord* r) {
  return r->outputCurvesOffset ? Region(r, r->outputCurvesOffset, size_t{r->outputChannels} * 65536)
                               : std::vector<uint16_t>{};
}

int Spread(const uint16_t* v, int n) {
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return *hi - *lo;
}

// ---------------------------------------------------------------------------------------------
// Decisions of the sequence.

TEST(LatticeSamplerDecisionTest, LayoutAndCompandingFollowTheModelsAtBothEnds) {
  const uint32_t lab = kSpaceLab, xyz = kSpaceXYZ, yes = kSupported, no = kAbsent;
  const uint32_t other = kUnsupportedType;
  struct Case {
    uint32_t count, first_pcs, first_a2b0, last_pcs, last_b2a0;
    bool lightness_input, compands;
  };
  const Case cases[] = {
      {2, xyz, no, lab, yes, true, false},    // matrix/TRC RGB to a Lab printer
      {2, xyz, no, xyz, yes, true, false},    // to an XYZ printer
      {2, xyz, other, lab, no, true, false},  // an A2B0 of another type counts as no LUT
      {2, xyz, no, xyz, no, false, true},     // matrix/TRC to matrix/TRC
      {2, xyz, yes, xyz, no, false, true},    // XYZ LUT source to matrix/TRC
      {2, lab, yes, xyz, no, false, true},    // Lab LUT source to matrix/TRC
      {2, lab, no, xyz, no, false, false},    // Lab identity source to matrix/TRC
      {2, xyz, yes, lab, yes, false, false},  // LUT to LUT
      {1, xyz, no, xyz, no, false, false},    // a single profile does neither
      {3, xyz, no, xyz, other, false, true},  // B2A0 of another type: matrix/TRC-like end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstStageLayout(c.count, c.first_pcs, c.first_a2b0, c.last_pcs, c.last_b2a0),
              c.lightness_input ? LayoutLightnessInput : LayoutBothCurves)
        << c.count << " " << c.first_a2b0 << " " << c.last_b2a0;
    EXPECT_EQ(CompandsLightnessOutput(c.count, c.first_pcs, c.first_a2b0, c.last_pcs, c.last_b2a0),
              c.compands);
  }
}

// ---------------------------------------------------------------------------------------------
// One profile.

TEST_F(SamplerTest, OneLutProfileMapsDeviceToPcsAndTakesTheHeaderIntent) {
  const testkit::PrinterLuts luts = testkit::SyntheticCmykLuts(kSpaceLab, 17, 17, false);
  const ProfileImage img =
      testkit::LutPrinter(kSpaceCMYK, kSpaceLab, luts.a2b, luts.b2a).RenderingIntent(2).Build();
  ProfileHandle p = Open(img);
  // Intent 1 has no A2B1: the perceptual tag serves and the stage records 0, which the header's
  // intent then replaces.
  RecordPtr r = Build({p}, {1});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kKindLattice16);
  EXPECT_EQ(r->inputSpace, kSpaceCMYK);
  EXPECT_EQ(r->outputSpace, kSpaceLab);
  EXPECT_EQ(r->inputChannels, 4);
  EXPECT_EQ(r->outputChannels, 3);
  EXPECT_EQ(r->intentHistory, 2);
  // A 17-point tag is copied: no connection, snapping or companding touched it.
  EXPECT_EQ(LatticeValues(r.get()), luts.a2b.clut);

  // A recorded intent stays: intent 2 opens nothing of its own either, but A2B0 of a profile
  // whose header says 0 leaves 0.
  const ProfileImage plain = testkit::LutPrinter(kSpaceCMYK, kSpaceLab, luts.a2b, luts.b2a).Build();
  RecordPtr r0 = Build({Open(plain)}, {2});
  ASSERT_NE(r0, nullptr);
  EXPECT_EQ(r0->intentHistory, 0);
  // Options are not needed for a single profile.
  const int32_t intent = 0;
  RecordPtr r1 = BuildLattice16(&p, &intent, nullptr, 1);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(LatticeValues(r1.get()), luts.a2b.clut);
}

// ---------------------------------------------------------------------------------------------
// RGB to CMYK.

void ExpectPlausibleRgbToCmyk(const TransformRecord* r, int white_ink_limit) {
  // White, black, then a grey ramp from light to dark.
  const std::vector<uint16_t> in = {65535, 65535, 65535, 0,     0,     0,     52000, 52000, 52000,
                                    40000, 40000, 40000, 28000, 28000, 28000, 14000, 14000, 14000};
  const std::vector<uint16_t> out = Translate16(r, in);
  for (int k = 0; k < 4; ++k) EXPECT_LE(out[k], white_ink_limit) << "white ink " << k;
  EXPECT_GT(out[4] + out[5] + out[6] + out[7], 3 * 50000) << "black is heavy ink";
  int previous_ink = 0;
  for (int g = 2; g < 6; ++g) {
    const uint16_t* cmyk = &out[4 * static_cast<size_t>(g)];
    const int ink = cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3];
    EXPECT_GT(ink, previous_ink) << "darker greys take more ink, step " << g;
    previous_ink = ink;
  }
}

TEST_F(SamplerTest, StandardRgbToSyntheticPrinterIsPlausibleAndLightnessSpaced) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ASSERT_NE(srgb, nullptr);
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  RecordPtr r = Build({srgb, printer}, {0, 0});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->inputSpace, kSpaceRGB);
  EXPECT_EQ(r->outputSpace, kSpaceCMYK);
  EXPECT_EQ(r->intentHistory, 0x40);

  // The input curves end in lightness codes of the sRGB tone curve.
  uint16_t curve[256];
  ASSERT_TRUE(MakeSRGBCurve(curve, 256));
  std::vector<uint16_t> expected(65536);
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceRGB, 256, curve, expected.data(), 1.0), 1);
  const std::vector<uint16_t> curves = InputCurveValues(r.get());
  for (int c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), curves.begin() + 65536 * c)) << c;
  }

  // The sRGB curve ends at 65534, a hair below the white node: a trace of ink at most.
  ExpectPlausibleRgbToCmyk(r.get(), 4);
  // Greys of this printer are neutral: equal C, M and Y.
  const std::vector<uint16_t> grey = Translate16(r.get(), {30000, 30000, 30000});
  EXPECT_LE(Spread(grey.data(), 3), 1200);

  // The 8-bit build is the 16-bit one reduced.
  const ProfileHandle seq[2] = {srgb, printer};
  const int32_t intents[2] = {0, 0};
  const uint32_t options[1] = {ConnectAuto};
  RecordPtr r8 = BuildLattice8(seq, intents, options, 2);
  ASSERT_NE(r8, nullptr);
  RecordPtr reduced = Lattice16To8(r.get());
  ASSERT_NE(reduced, nullptr);
  EXPECT_EQ(r8->totalSize, reduced->totalSize);
  EXPECT_EQ(std::memcmp(r8.get(), reduced.get(), r8->totalSize), 0);
  const std::vector<uint8_t> px = Translate8(r8.get(), {255, 255, 255, 0, 0, 0, 128, 128, 128});
  EXPECT_EQ(px[0] + px[1] + px[2] + px[3], 0);
  EXPECT_GT(px[4] + px[5] + px[6] + px[7], 3 * 190);
  EXPECT_LE(std::max({px[8], px[9], px[10]}) - std::min({px[8], px[9], px[10]}), 5);
  PX2CloseProfile(srgb);
}

TEST_F(SamplerTest, StandardRgbToDebianPrinterIsPlausible) {
  ProfileHandle printer = DefaultCmyk();
  if (printer == nullptr) GTEST_SKIP() << "default_cmyk.icc not installed";
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  for (int32_t intent : {0, 1, 2, 3}) {
    RecordPtr r = Build({srgb, printer}, {intent, intent});
    ASSERT_NE(r, nullptr) << intent << " error " << GetLastError();
    EXPECT_EQ(r->outputSpace, kSpaceCMYK);
    // Absolute colorimetry prints the monitor's white on the printer's paper: a tint of ink, and
    // no snapping to paper white.
    ExpectPlausibleRgbToCmyk(r.get(), intent == 3 ? 4000 : 0);
    const ProfileHandle seq[2] = {srgb, printer};
    const int32_t intents[2] = {intent, intent};
    const uint32_t options[1] = {ConnectAuto};
    RecordPtr r8 = BuildLattice8(seq, intents, options, 2);
    ASSERT_NE(r8, nullptr);
    const std::vector<uint8_t> px = Translate8(r8.get(), {255, 255, 255, 0, 0, 0});
    EXPECT_LE(px[0] + px[1] + px[2] + px[3], intent == 3 ? 20 : 0);
    EXPECT_GT(px[4] + px[5] + px[6] + px[7], 3 * 150);
  }
  PX2CloseProfile(srgb);
}

}  // namespace
}  // namespace novra
