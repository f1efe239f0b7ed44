#include "transform/lattice_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "color/curve.h"
#include "color/pcs_connection.h"
#include "engine/last_error.h"
#include "engine/standard_profiles.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "profile/support_info.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/system_profiles.h"
#include "transform/kind_conversions.h"
#include "transform/lattice_finishing.h"
#include "transform/stage_builders.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

constexpr uint32_t kStandardSrgb = 0x40008;
constexpr uint32_t kStandardLab = 0x4000C;
constexpr uint32_t kStandardXyz = 0x4000D;

class SamplerTest : public testkit::ProfileTestBase {
 protected:
  ProfileHandle OpenFile(const std::string& path) {
    return OpenBytes(testkit::ReadWholeFile(path));
  }
  // Debian's printer profile, or null (the test then skips).
  ProfileHandle DefaultCmyk() {
    const testkit::SystemProfile* p = testkit::FindSystemProfile("default_cmyk.icc");
    return p ? OpenFile(p->path) : nullptr;
  }

  RecordPtr Build(const std::vector<ProfileHandle>& p, const std::vector<int32_t>& intents,
                  std::vector<uint32_t> options = {}) {
    if (options.empty()) options.assign(p.size() > 1 ? p.size() - 1 : 1, ConnectAuto);
    RecordPtr r = BuildLattice16(p.data(), intents.data(), options.data(),
                                 static_cast<uint32_t>(p.size()), &err);
    if (err != kErrNone) SetLastError(err);  // as the creation export reports it
    return r;
  }
};

std::vector<uint16_t> Translate16(const TransformRecord* r, const std::vector<uint16_t>& in) {
  std::vector<uint16_t> out(in.size() / r->inputChannels * r->outputChannels);
  EXPECT_EQ(TranslateLattice16(r, in.data(), out.data(),
                               static_cast<int32_t>(in.size() / r->inputChannels)),
            kErrNone);
  return out;
}

std::vector<uint8_t> Translate8(const TransformRecord* r, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size() / r->inputChannels * r->outputChannels);
  EXPECT_EQ(TranslateLattice8(r, in.data(), out.data(),
                              static_cast<int32_t>(in.size() / r->inputChannels)),
            kErrNone);
  return out;
}

const uint16_t* Lattice(const TransformRecord* r) { return RegionAt<uint16_t>(r, r->tableOffset); }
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
std::vector<uint16_t> OutputCurveValues(const TransformRecord* r) {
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
  RecordPtr r1 = BuildLattice16(&p, &intent, nullptr, 1, &err);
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
  ASSERT_EQ(MakeSRGBCurve(curve, 256), kErrNone);
  std::vector<uint16_t> expected(65536);
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceRGB, 256, curve, expected.data(), 1.0), kErrNone);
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
  RecordPtr r8 = BuildLattice8(seq, intents, options, 2, &err);
  ASSERT_NE(r8, nullptr);
  RecordPtr reduced = Lattice16To8(r.get(), &err);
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
    RecordPtr r8 = BuildLattice8(seq, intents, options, 2, &err);
    ASSERT_NE(r8, nullptr);
    const std::vector<uint8_t> px = Translate8(r8.get(), {255, 255, 255, 0, 0, 0});
    EXPECT_LE(px[0] + px[1] + px[2] + px[3], intent == 3 ? 20 : 0);
    EXPECT_GT(px[4] + px[5] + px[6] + px[7], 3 * 150);
  }
  PX2CloseProfile(srgb);
}

// ---------------------------------------------------------------------------------------------
// Other sequences, end to end.

TEST_F(SamplerTest, CmykToCmykKeepsPaperWhiteAndPrimaries) {
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  std::vector<ProfileHandle> others = {printer};
  if (ProfileHandle debian = DefaultCmyk()) others.push_back(debian);
  for (ProfileHandle dest : others) {
    for (ProfileHandle src : others) {
      RecordPtr r = Build({src, dest}, {1, 1});
      ASSERT_NE(r, nullptr) << GetLastError();
      EXPECT_EQ(r->inputChannels, 4);
      EXPECT_EQ(r->outputChannels, 4);
      EXPECT_EQ(r->inputSpace, kSpaceCMYK);
      EXPECT_EQ(r->outputSpace, kSpaceCMYK);
      // No ink stays no ink (the white node of a CMYK source is node 0).
      const std::vector<uint16_t> out =
          Translate16(r.get(), {0, 0, 0, 0, 40000, 0, 0, 0, 0, 0, 0, 65535});
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], 0) << k;
      // Cyan stays mostly cyan; full black stays dark.
      EXPECT_GT(out[4], 2 * std::max(out[5], out[6]));
      EXPECT_GT(out[8] + out[9] + out[10] + out[11], 3 * 40000);
    }
  }
  // Into itself through the synthetic printer, which inverts exactly inside its gamut, an
  // in-gamut colour returns close to where it started.
  RecordPtr same = Build({printer, printer}, {0, 0});
  ASSERT_NE(same, nullptr);
  const std::vector<uint16_t> back = Translate16(same.get(), {30000, 20000, 10000, 0});
  EXPECT_NEAR(back[0] - back[2], 20000, 3000);
}

TEST_F(SamplerTest, LabAndXyzEndpoints) {
  ProfileHandle lab = PX2CreateStandardProfile(kStandardLab);
  ProfileHandle xyz = PX2CreateStandardProfile(kStandardXyz);
  ProfileHandle lab_printer = Open(testkit::SyntheticCmykPrinter(kSpaceLab).Build());
  ProfileHandle xyz_printer = Open(testkit::SyntheticCmykPrinter(kSpaceXYZ).Build());
  // Lab white and black into a printer.
  // Lab white (0xFF00) lies just below the top node; the XYZ printer's lattice puts D50 white
  // between its nodes: a little ink from interpolation.
  for (ProfileHandle printer : {lab_printer, xyz_printer}) {
    RecordPtr r = Build({lab, printer}, {0, 0});
    ASSERT_NE(r, nullptr) << GetLastError();
    EXPECT_EQ(r->inputSpace, kSpaceLab);
    const std::vector<uint16_t> out =
        Translate16(r.get(), {0xFF00, 0x8000, 0x8000, 0, 0x8000, 0x8000});
    EXPECT_LE(out[0] + out[1] + out[2] + out[3], printer == lab_printer ? 1500 : 12000)
        << "Lab white";
    EXPECT_GT(out[4] + out[5] + out[6] + out[7], 3 * 50000) << "Lab black";
  }
  // A printer into Lab: paper white is L* 100, neutral.
  RecordPtr to_lab = Build({lab_printer, lab}, {1, 1});
  ASSERT_NE(to_lab, nullptr);
  EXPECT_EQ(to_lab->outputSpace, kSpaceLab);
  std::vector<uint16_t> out = Translate16(to_lab.get(), {0, 0, 0, 0, 0, 0, 0, 65535});
  EXPECT_NEAR(out[0], 0xFF00, 400);
  EXPECT_NEAR(out[1], 0x8000, 300);
  EXPECT_NEAR(out[2], 0x8000, 300);
  EXPECT_LT(out[3], 0x3000);
  // A printer into XYZ: the identity XYZ profile is matrix/TRC-like, so the lattice is companded
  // to lightness and its new output curves turn the codes back.
  RecordPtr to_xyz = Build({xyz_printer, xyz}, {1, 1});
  ASSERT_NE(to_xyz, nullptr);
  EXPECT_EQ(to_xyz->outputSpace, kSpaceXYZ);
  ASSERT_NE(to_xyz->outputCurvesOffset, 0u);
  out = Translate16(to_xyz.get(), {0, 0, 0, 0});
  EXPECT_NEAR(out[0], 31595, 300);
  EXPECT_NEAR(out[1], 32768, 300);
  EXPECT_NEAR(out[2], 27030, 300);
  PX2CloseProfile(lab);
  PX2CloseProfile(xyz);
}

TEST_F(SamplerTest, ProofingSequenceRunsFourStagesAndKeepsTheirIntents) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  ProfileHandle display = Open(testkit::MatrixTrcDisplay(2.2).Build());
  RecordPtr r = Build({srgb, printer, display}, {1, 1, 1});
  ASSERT_NE(r, nullptr) << GetLastError();
  EXPECT_EQ(r->inputSpace, kSpaceRGB);
  EXPECT_EQ(r->outputSpace, kSpaceRGB);
  // Relative colorimetry throughout: no adaptation at either junction.
  const std::vector<uint16_t> out =
      Translate16(r.get(), {65535, 65535, 65535, 30000, 30000, 30000, 0, 0, 0});
  for (int k = 0; k < 3; ++k) EXPECT_GT(out[k], 60000) << "white " << k;
  EXPECT_LE(Spread(&out[3], 3), 1500) << "grey stays neutral";
  for (int k = 6; k < 9; ++k) EXPECT_LT(out[k], 12000) << "black " << k;

  // Stages: sRGB 1, printer from PCS 0 (it has only perceptual tags), printer to PCS 0, display
  // 3; the first two and the last are kept.
  RecordPtr mixed = Build({srgb, printer, display}, {1, 0, 3});
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->intentHistory, 0x80 | (1 << 4) | (0 << 2) | 3);

  // Two profiles: 0x40 | first << 2 | second.
  RecordPtr two = Build({srgb, printer}, {3, 2});
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->intentHistory, 0x40 | (3 << 2) | 0) << "the printer falls back to perceptual";
  PX2CloseProfile(srgb);
}

// The sampler's stages run by hand, without companding or finishing beyond white snapping.
RecordPtr TwoStagesByHand(ProfileHandle a, ProfileHandle b, uint32_t layout, uint32_t option) {
  ErrorCode err = kErrNone;
  RecordPtr r = BuildFirstStage(a, 0, layout, &err);
  if (!r) return nullptr;
  const ProfileHandle pair[2] = {a, b};
  const int32_t intents[2] = {0, 0};
  ConnectionRecord k;
  if (PrepareConnection(pair, intents, option, &k) != kErrNone ||
      ApplyConnection(r.get(), &k) != kErrNone) {
    return nullptr;
  }
  r = AppendPcsToDevice(r.get(), b, 0, &err);
  if (r && k.option != ConnectMediaScale) SnapWhiteNode(r.get());
  return r;
}

// Only an intent's low byte picks tags. One outside 0 ... 3 opens no tag of its own, so the
// perceptual tags stand in and the build succeeds, but the refusal stays reported: the build
// answers 11 beside its record, and the creation export leaves 11 in the last error.
TEST_F(SamplerTest, IntentsOutsideTheFourAreReportedEvenWhenPerceptualStandsIn) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ASSERT_NE(srgb, nullptr);
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  struct Case {
    int32_t intent;
    ErrorCode code;
  };
  constexpr Case kCases[] = {{0, kErrNone},
                             {1, kErrNone},
                             {3, kErrNone},
                             {256, kErrNone},
                             {7, kErrBadArgument},
                             {-1, kErrBadArgument},
                             {INT32_MAX, kErrBadArgument}};
  for (const Case& c : kCases) {
    const ProfileHandle seq[2] = {srgb, printer};
    const int32_t intents[2] = {c.intent, c.intent};
    const uint32_t options[1] = {ConnectAuto};
    err = kErrMemory;
    RecordPtr r = BuildLattice16(seq, intents, options, 2, &err);
    ASSERT_NE(r, nullptr) << c.intent;
    EXPECT_EQ(err, c.code) << c.intent;
    for (int32_t type : {0, 1, 2, 3}) {
      ResetLastError();
      PX2Handle t = PX2CreateTransform(seq, 2, &c.intent, 1, nullptr, 0, type);
      EXPECT_NE(t, nullptr) << c.intent << " type " << type;
      EXPECT_EQ(PX2GetLastError(), static_cast<uint32_t>(c.code)) << c.intent << " type " << type;
      PX2DeleteTransform(t);
    }
  }
  // A later failure is what the build reports.
  ProfileHandle bare = Open(testkit::IccBuilder()
                                .DeviceClass(kClassPrinter)
                                .ColorSpace(kSpaceCMYK)
                                .Pcs(kSpaceLab)
                                .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
                                .Build());
  const ProfileHandle failing[2] = {srgb, bare};
  const int32_t intents[2] = {7, 7};
  const uint32_t options[1] = {ConnectAuto};
  EXPECT_EQ(BuildLattice16(failing, intents, options, 2, &err), nullptr);
  EXPECT_EQ(err, kErrNothingUsable);
  PX2CloseProfile(srgb);
}

TEST_F(SamplerTest, LutXyzSourceToMatrixTrcDestinationIsCompandedToLightness) {
  ProfileHandle scanner = Open(testkit::SyntheticRgbLutSource().Build());
  ProfileHandle display = Open(testkit::MatrixTrcDisplay(2.2).Build());
  RecordPtr r = Build({scanner, display}, {0, 0});
  ASSERT_NE(r, nullptr) << GetLastError();
  RecordPtr plain = TwoStagesByHand(scanner, display, LayoutBothCurves, ConnectAuto);
  ASSERT_NE(plain, nullptr);
  std::vector<uint16_t> lattice = LatticeValues(plain.get());
  ASSERT_EQ(LinearToLightnessCodes(kSpaceRGB, lattice.data(), lattice.data(),
                                   static_cast<int32_t>(lattice.size())),
            kErrNone);
  EXPECT_EQ(LatticeValues(r.get()), lattice);
  std::vector<uint16_t> curves = OutputCurveValues(plain.get());
  ASSERT_EQ(LightnessCodesToLinear(kSpaceRGB, curves.data(), curves.data(),
                                   static_cast<int32_t>(curves.size()), 1.0),
            kErrNone);
  EXPECT_EQ(OutputCurveValues(r.get()), curves);
  EXPECT_EQ(InputCurveValues(r.get()), InputCurveValues(plain.get()));
  // Plausible on the way: white stays white, grey stays grey.
  const std::vector<uint16_t> out =
      Translate16(r.get(), {65535, 65535, 65535, 32768, 32768, 32768});
  for (int k = 0; k < 3; ++k) EXPECT_GT(out[k], 64000);
  EXPECT_LE(Spread(&out[3], 3), 1500);
}

TEST_F(SamplerTest, MediaScalingLeavesTheWhiteNodeAlone) {
  // Every node of this printer's B2A0 asks for a trace of each ink.
  LutContents a2b = testkit::SyntheticCmykLuts(kSpaceLab, 5, 5, false).a2b;
  LutContents b2a;
  b2a.in = 3, b2a.out = 4, b2a.grid = 5;
  b2a.clut.assign(125 * 4, 1000);
  ProfileHandle printer = Open(testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build());
  ProfileHandle display = Open(testkit::MatrixTrcDisplay(2.2).Build());
  const uint16_t* white = nullptr;
  RecordPtr snapped = Build({display, printer}, {0, 0}, {ConnectNone});
  ASSERT_NE(snapped, nullptr);
  white = Lattice(snapped.get()) + 4912 * 4;
  EXPECT_EQ(std::vector<uint16_t>(white, white + 4), std::vector<uint16_t>(4, 0));
  RecordPtr scaled = Build({display, printer}, {0, 0}, {ConnectMediaScale});
  ASSERT_NE(scaled, nullptr);
  white = Lattice(scaled.get()) + 4912 * 4;
  EXPECT_EQ(std::vector<uint16_t>(white, white + 4), std::vector<uint16_t>(4, 1000));
}

TEST_F(SamplerTest, PrivateCurveOfTheSecondRgbProfileChangesOnlyTheInputCurves) {
  std::vector<uint16_t> itrc(32);
  for (size_t i = 0; i < itrc.size(); ++i) {
    itrc[i] = static_cast<uint16_t>(std::pow(double(i) / 31.0, 1.3) * 65535.0);
  }
  ProfileHandle a = Open(testkit::MatrixTrcDisplay(2.2).Build());
  ProfileHandle b = Open(testkit::MatrixTrcDisplay(1.8).Build());
  ProfileHandle b_itrc = Open(testkit::MatrixTrcDisplay(1.8).Curve(Sig("iTRC"), itrc).Build());
  ProfileHandle a_itrc = Open(testkit::MatrixTrcDisplay(2.2).Curve(Sig("iTRC"), itrc).Build());
  RecordPtr base = Build({a, b}, {0, 0});
  RecordPtr second = Build({a, b_itrc}, {0, 0});
  RecordPtr first = Build({a_itrc, b}, {0, 0});
  ASSERT_NE(base, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LatticeValues(second.get()), LatticeValues(base.get()));
  EXPECT_EQ(OutputCurveValues(second.get()), OutputCurveValues(base.get()));
  std::vector<uint16_t> inverse(65536);
  ASSERT_EQ(BuildInverseCurveTable(32, itrc.data(), inverse.data()), kErrNone);
  const std::vector<uint16_t> old_in = InputCurveValues(base.get());
  const std::vector<uint16_t> new_in = InputCurveValues(second.get());
  for (size_t i = 0; i < old_in.size(); i += 97) ASSERT_EQ(new_in[i], inverse[old_in[i]]) << i;
  // On the first profile it follows the output curves instead.
  EXPECT_EQ(InputCurveValues(first.get()), old_in);
  EXPECT_NE(OutputCurveValues(first.get()), OutputCurveValues(base.get()));
}

TEST_F(SamplerTest, StandardRgbProbeRefinesEdgesForThisSystemsPrinters) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ProfileHandle ours = Open(testkit::SyntheticCmykPrinter().Cmm(Sig("NVRA")).Build());
  ProfileHandle theirs = Open(testkit::SyntheticCmykPrinter().Cmm(Sig("abcd")).Build());
  RecordPtr first = BuildFirstStage(srgb, 0, LayoutLightnessInput, &err);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(MatchesStandardRgb(first.get())) << "the standard profile is standard RGB";
  RecordPtr refined = Build({srgb, ours}, {0, 2});
  RecordPtr plain = Build({srgb, theirs}, {0, 2});
  ASSERT_NE(refined, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(RefineCmykEdges(plain.get()), kErrNone);
  EXPECT_EQ(LatticeValues(refined.get()), LatticeValues(plain.get()));
  // Without saturation for the printer there is no probe.
  RecordPtr other = Build({srgb, ours}, {0, 0});
  RecordPtr other_plain = Build({srgb, theirs}, {0, 0});
  EXPECT_EQ(LatticeValues(other.get()), LatticeValues(other_plain.get()));
  EXPECT_NE(LatticeValues(other.get()), LatticeValues(refined.get()));
  PX2CloseProfile(srgb);
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST_F(SamplerTest, FailuresReportTheirCodeAndLeaveNothing) {
  const testkit::PrinterLuts luts = testkit::SyntheticCmykLuts(kSpaceLab, 5, 5, false);
  ProfileHandle display = Open(testkit::MatrixTrcDisplay().Build());
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter(kSpaceLab, 5, 5).Build());
  // A CMYK profile with Lab PCS and no lattice tags: nothing to use in either direction.
  ProfileHandle bare = Open(IccBuilder()
                                .DeviceClass(Sig("prtr"))
                                .ColorSpace(kSpaceCMYK)
                                .Pcs(kSpaceLab)
                                .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
                                .Build());
  // An RGB profile with XYZ PCS whose matrix/TRC tags are incomplete.
  ProfileHandle broken = Open(testkit::MatrixTrcDisplay().RemoveTag(Sig("gXYZ")).Build());
  // B2A0 only: usable from PCS, not to it.
  LutContents none = luts.a2b;
  ProfileHandle b2a_only = Open(IccBuilder()
                                    .DeviceClass(Sig("prtr"))
                                    .ColorSpace(kSpaceCMYK)
                                    .Pcs(kSpaceLab)
                                    .Lut16(Sig("B2A0"), luts.b2a)
                                    .Build());
  struct Case {
    const char* name;
    std::vector<ProfileHandle> profiles;
    uint32_t code;
  };
  const Case cases[] = {
      {"first profile offers nothing", {bare}, kErrNothingUsable},
      {"first profile's matrix/TRC unreadable", {broken, printer}, kErrMalformed},
      {"last profile offers nothing from PCS", {display, bare}, kErrNothingUsable},
      {"middle profile offers nothing from PCS", {display, bare, printer}, kErrNothingUsable},
      {"middle profile offers nothing to PCS", {display, b2a_only, printer}, kErrNothingUsable},
      {"null handle", {display, nullptr}, kErrBadArgument},
  };
  for (const Case& c : cases) {
    ResetLastError();
    RecordPtr r = Build(c.profiles, std::vector<int32_t>(c.profiles.size(), 0));
    EXPECT_EQ(r, nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
  // Arrays.
  const ProfileHandle seq[2] = {display, printer};
  const int32_t intents[2] = {0, 0};
  const uint32_t options[1] = {ConnectAuto};
  using Builder =
      RecordPtr (*)(const ProfileHandle*, const int32_t*, const uint32_t*, uint32_t, ErrorCode*);
  struct ArrayCase {
    Builder build;
    const ProfileHandle* profiles;
    const int32_t* intents;
    const uint32_t* options;
    uint32_t count;
  };
  const ArrayCase array_cases[] = {{BuildLattice16, nullptr, intents, options, 2},
                                   {BuildLattice16, seq, nullptr, options, 2},
                                   {BuildLattice16, seq, intents, nullptr, 2},
                                   {BuildLattice16, seq, intents, options, 0},
                                   {BuildLattice8, nullptr, intents, options, 2}};
  for (const ArrayCase& c : array_cases) {
    err = kErrNone;
    EXPECT_EQ(c.build(c.profiles, c.intents, c.options, c.count, &err), nullptr);
    EXPECT_EQ(err, kErrBadArgument);
  }
  // Stages on their own.
  EXPECT_EQ(BuildFirstStage(nullptr, 0, LayoutBothCurves, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  RecordPtr lab_record = BuildFirstStage(printer, 0, LayoutBothCurves, &err);
  ASSERT_NE(lab_record, nullptr);
  err = kErrNone;
  EXPECT_EQ(AppendPcsToDevice(nullptr, printer, 0, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  err = kErrNone;
  EXPECT_EQ(AppendDeviceToPcs(lab_record.get(), nullptr, 0, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  EXPECT_EQ(AppendDeviceToPcs(lab_record.get(), b2a_only, 0, &err), nullptr);
  EXPECT_EQ(err, kErrNothingUsable);
}

TEST_F(SamplerTest, ConnectionFoldsOutputCurvesAndRefusesAMismatch) {
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter(kSpaceLab, 5, 5).Build());
  ProfileHandle xyz_printer = Open(testkit::SyntheticCmykPrinter(kSpaceXYZ, 5, 5).Build());
  RecordPtr r = BuildFirstStage(printer, 0, LayoutBothCurves, &err);
  ASSERT_NE(r, nullptr);
  // Give the output curves something to do.
  uint16_t* curves = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  for (uint32_t v = 0; v < 65536; ++v) curves[65536 + v] = static_cast<uint16_t>(65535 - v);
  const std::vector<uint16_t> before = LatticeValues(r.get());
  const ProfileHandle pair[2] = {printer, xyz_printer};
  const int32_t intents[2] = {1, 1};
  ConnectionRecord k;
  ASSERT_EQ(PrepareConnection(pair, intents, ConnectNone, &k), kErrNone);
  ASSERT_EQ(ApplyConnection(r.get(), &k), kErrNone);
  EXPECT_EQ(r->outputSpace, kSpaceXYZ);
  std::vector<uint16_t> expected = before;
  for (size_t i = 0; i < expected.size(); i += 3)
    expected[i + 1] = static_cast<uint16_t>(65535 - expected[i + 1]);
  ASSERT_EQ(ConnectPcs16(&k, expected.data(), expected.data(),
                         static_cast<uint32_t>(expected.size() / 3)),
            kErrNone);
  EXPECT_EQ(LatticeValues(r.get()), expected);
  EXPECT_EQ(OutputCurveValues(r.get())[65536 + 7], 7) << "curves reset to the identity";
  // The record's output is now XYZ; a connection from Lab does not fit.
  EXPECT_EQ(ApplyConnection(r.get(), &k), kErrBadArgument);
  EXPECT_NE(ApplyConnection(nullptr, &k), kErrNone);
  EXPECT_NE(ApplyConnection(r.get(), nullptr), kErrNone);
}

// ---------------------------------------------------------------------------------------------
// Every allocation of whole builds.

TEST_F(SamplerTest, WholeBuildsReleaseEverythingWhenMemoryRunsOut) {
  const ProfileImage printer = testkit::SyntheticCmykPrinter(kSpaceLab, 5, 9).Build();
  const ProfileImage xyz_printer = testkit::SyntheticCmykPrinter(kSpaceXYZ, 5, 5, true).Build();
  const ProfileImage display = testkit::MatrixTrcDisplay(2.2).Build();
  const ProfileImage display18 = testkit::MatrixTrcDisplay(1.8).Build();
  std::vector<uint16_t> itrc = {0, 20000, 65535};
  const ProfileImage display_itrc = testkit::MatrixTrcDisplay(1.8).Curve(Sig("iTRC"), itrc).Build();
  const ProfileImage scanner = testkit::SyntheticRgbLutSource(9).Build();
  // An XYZ identity profile: matrix/TRC with count-0 curves, so the companded record is rebuilt
  // with output curves.
  const ProfileImage xyz_identity = IccBuilder()
                                        .ColorSpace(kSpaceXYZ)
                                        .Pcs(kSpaceXYZ)
                                        .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
                                        .XYZ(Sig("rXYZ"), 0x10000, 0, 0)
                                        .XYZ(Sig("gXYZ"), 0, 0x10000, 0)
                                        .XYZ(Sig("bXYZ"), 0, 0, 0x10000)
                                        .Curve(Sig("rTRC"), {})
                                        .Curve(Sig("gTRC"), {})
                                        .Curve(Sig("bTRC"), {})
                                        .Build();
  struct Case {
    const char* name;
    std::vector<const ProfileImage*> images;
    std::vector<int32_t> intents;
  };
  const Case cases[] = {
      {"one LUT profile", {&printer}, {0}},
      {"matrix/TRC to LUT", {&display, &printer}, {0, 0}},
      {"LUT to matrix/TRC", {&scanner, &display}, {1, 1}},
      {"LUT to identity XYZ", {&xyz_printer, &xyz_identity}, {0, 0}},
      {"CMYK to CMYK", {&printer, &xyz_printer}, {0, 3}},
      {"proofing", {&display, &printer, &display18}, {0, 1, 0}},
      {"iTRC", {&display, &display_itrc}, {0, 0}},
  };
  for (const Case& c : cases) {
    RecordPtr kept;
    auto open_build_close = [&] {
      std::vector<ProfileHandle> handles;
      bool opened = true;
      for (const ProfileImage* img : c.images) {
        ProfileHandle h = OpenProfile(kModeMemory, img->data(), img->size());
        if (h == nullptr) {
          SetLastError(GetStoreError());
          opened = false;
          break;
        }
        handles.push_back(h);
      }
      if (opened) kept = Build(handles, c.intents);
      for (ProfileHandle h : handles) CloseProfile(h);
      return kept != nullptr;
    };
    // Every allocation of a clean run is made to fail in turn: none of them is absorbed by a
    // fallback that would end the sweep early.
    const uint64_t before = alloc_test::TotalAllocations();
    ASSERT_TRUE(open_build_close()) << c.name;
    const uint64_t allocations = alloc_test::TotalAllocations() - before;
    kept.reset();
    const uint64_t failures = testkit::RunThroughAllocationFailures(open_build_close);
    EXPECT_EQ(failures, allocations) << c.name;
    EXPECT_GT(failures, 5u) << c.name;
    EXPECT_NE(kept, nullptr) << c.name;
    if (::testing::Test::HasFailure()) break;
  }
}
}  // namespace
}  // namespace novra
