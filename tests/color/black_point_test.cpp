// Black points of profiles, source and destination, and the compensation between two of them:
// against Little CMS on the installed profiles and on profiles built here, and fixtures for each
// rule that decides where a black comes from.
#include "color/black_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sig.h"
#include "color/pcs_connection.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/system_profiles.h"

#if NOVRA_HAVE_LCMS
#include <lcms2.h>

#include "tests/support/lcms_v4.h"
#endif

namespace novra {
namespace {

using testkit::Bytes;
using testkit::IccBuilder;
using testkit::LutContents;

using BlackPointTest = testkit::ProfileTestBase;

constexpr uint16_t kLabNeutral = 0x8000;

uint16_t LabCode(double l) { return static_cast<uint16_t>(std::lround(l * 652.8)); }

// An RGB printer with Lab connection space whose colorimetric tables describe a device that
// prints L* = floor + (100 - floor) R, neutral: its A2B lattice has two points per axis and
// follows R alone. Its B2A input table on L* inverts that and holds every L* below the floor at
// R = 0, except that with `step` it jumps from R = 0 to 1 at L* 50. `flat` makes every B2A node
// 0, a device that prints one colour for every request.
struct LinearPrinterOptions {
  double floor = 10.0;
  bool step = false;
  bool flat = false;
  bool perceptual_too = true;  // A2B0/B2A0 the same as the colorimetric tags
};

IccBuilder LinearRgbPrinter(const LinearPrinterOptions& o) {
  LutContents a2b;  // R, G, B -> Lab
  a2b.in = 3, a2b.out = 3, a2b.grid = 2;
  for (int r = 0; r < 2; ++r) {
    for (int g = 0; g < 4; ++g) {
      a2b.clut.push_back(LabCode(o.floor + (100.0 - o.floor) * r));
      a2b.clut.push_back(kLabNeutral);
      a2b.clut.push_back(kLabNeutral);
    }
  }
  LutContents b2a;  // Lab -> R, G, B with R = G = B
  b2a.in = 3, b2a.out = 3, b2a.grid = 2;
  for (int e = 0; e < 256; ++e) {
    const double l = e / 255.0 * 65535.0 / 652.8;
    double r = (l - o.floor) / (100.0 - o.floor);
    if (o.step) r = l < 50.0 ? 0.0 : 1.0;
    r = r < 0.0 ? 0.0 : r > 1.0 ? 1.0 : r;
    b2a.input_tables.push_back(static_cast<uint16_t>(std::lround(r * 65535.0)));
  }
  for (int c = 1; c < 3; ++c) {
    for (int e = 0; e < 256; ++e) b2a.input_tables.push_back(static_cast<uint16_t>(e * 257));
  }
  for (int l = 0; l < 2; ++l) {
    for (int ab = 0; ab < 4; ++ab) {
      for (int c = 0; c < 3; ++c) b2a.clut.push_back(o.flat ? 0 : static_cast<uint16_t>(l * 65535));
    }
  }
  IccBuilder b;
  b.DeviceClass(kClassPrinter).ColorSpace(kSpaceRGB).Pcs(kSpaceLab);
  b.Desc(Sig("desc"), "linear printer").Text(Sig("cprt"), "no copyright");
  b.XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D);
  b.Lut16(Sig("A2B1"), a2b).Lut16(Sig("B2A1"), b2a);
  if (o.perceptual_too) b.Lut16(Sig("A2B0"), a2b).Lut16(Sig("B2A0"), b2a);
  return b;
}

// A device link and a Lab colour-space profile: neither has a black of its own.
IccBuilder LabSpaceProfile() {
  LutContents lut;  // identity 3 -> 3
  IccBuilder b;
  b.DeviceClass(Sig("spac")).ColorSpace(kSpaceLab).Pcs(kSpaceLab);
  b.Desc(Sig("desc"), "lab").Text(Sig("cprt"), "no copyright");
  b.XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D);
  b.Lut16(Sig("A2B0"), lut).Lut16(Sig("B2A0"), lut);
  return b;
}

struct RuleCase {
  const char* what;
  IccBuilder profile;
  int32_t intent;
  bool destination;
  BlackPointMethod method;
  double l;  // the black's L*, within 0.05
};

TEST_F(BlackPointTest, EachRuleFindsItsBlack) {
  LinearPrinterOptions step;
  step.step = true;
  LinearPrinterOptions flat;
  flat.flat = true;
  LinearPrinterOptions colorimetric_only;
  colorimetric_only.perceptual_too = false;
  IccBuilder v4_display = testkit::MatrixTrcDisplay().Version(0x04300000);
  IccBuilder v4_printer = testkit::SyntheticCmykPrinter().Version(0x04300000);
  // L* of the reference medium's black.
  const double reference_l = 903.29 * kPerceptualReferenceBlack[1];  // below the knee
  const RuleCase cases[] = {
      {"display, darkest colorant", testkit::MatrixTrcDisplay(), 1, false,
       BlackPointMethod::kDarkestColorant, 0.0},
      {"display as destination: no table, its source black", testkit::MatrixTrcDisplay(), 1, true,
       BlackPointMethod::kDarkestColorant, 0.0},
      {"v4 display at perceptual: its colorimetric colorant", v4_display, 0, false,
       BlackPointMethod::kDarkestColorant, 0.0},
      {"v4 printer at perceptual: reference medium", v4_printer, 0, false,
       BlackPointMethod::kReferenceMedium, reference_l},
      {"v4 printer at saturation as destination", v4_printer, 2, true,
       BlackPointMethod::kReferenceMedium, reference_l},
      {"v4 printer at colorimetric: through its perceptual table", v4_printer, 1, false,
       BlackPointMethod::kPerceptualInverse, -1.0},
      {"CMYK printer at colorimetric: through its perceptual table",
       testkit::SyntheticCmykPrinter(), 1, false, BlackPointMethod::kPerceptualInverse, -1.0},
      {"CMYK printer at perceptual: every ink", testkit::SyntheticCmykPrinter(), 0, false,
       BlackPointMethod::kDarkestColorant, -1.0},
      {"CMYK printer without B2A1 as colorimetric destination: its source black",
       testkit::SyntheticCmykPrinter(), 1, true, BlackPointMethod::kPerceptualInverse, -1.0},
      {"RGB printer, darkest colorant above 0", LinearRgbPrinter({}), 1, false,
       BlackPointMethod::kDarkestColorant, 10.0},
      {"RGB printer, straight colorimetric round trip", LinearRgbPrinter({}), 1, true,
       BlackPointMethod::kStraightRoundTrip, 10.0},
      {"RGB printer, perceptual round trip fitted", LinearRgbPrinter({}), 0, true,
       BlackPointMethod::kFittedRoundTrip, 10.0},
      {"RGB printer without B2A2: the source black of its perceptual tables", LinearRgbPrinter({}),
       2, true, BlackPointMethod::kDarkestColorant, 10.0},
      {"RGB printer without perceptual tables: no model, no black",
       LinearRgbPrinter(colorimetric_only), 0, true, BlackPointMethod::kNone, 0.0},
      {"round trip that never gets lighter", LinearRgbPrinter(flat), 1, true,
       BlackPointMethod::kNone, 0.0},
      {"round trip with a step: nothing to fit", LinearRgbPrinter(step), 0, true,
       BlackPointMethod::kNone, 0.0},
      {"absolute colorimetric", testkit::SyntheticCmykPrinter(), 3, true, BlackPointMethod::kNone,
       0.0},
      {"device link",
       testkit::DeviceLink(kSpaceRGB, kSpaceCMYK,
                           [] {
                             LutContents l;
                             l.out = 4;
                             return l;
                           }()),
       1, false, BlackPointMethod::kNone, 0.0},
      {"Lab colour space", LabSpaceProfile(), 1, true, BlackPointMethod::kNone, 0.0},
      {"CMYK printer whose B2A0 gives three channels",
       [] {
         testkit::PrinterLuts luts = testkit::SyntheticCmykLuts(kSpaceLab, 9, 17, false);
         LutContents three;  // Lab -> 3 channels
         return testkit::LutPrinter(kSpaceCMYK, kSpaceLab, luts.a2b, three);
       }(),
       1, false, BlackPointMethod::kNone, 0.0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileHandle h = Open(c.profile.Build());
    BlackPoint bp{};
    ASSERT_EQ(c.destination ? DetectDestinationBlackPoint(h, c.intent, &bp)
                            : DetectSourceBlackPoint(h, c.intent, &bp),
              kErrNone);
    EXPECT_EQ(bp.method, c.method);
    if (c.l >= 0.0) {
      EXPECT_NEAR(bp.lab[0], c.l, 0.05);
    }
    // Every black is neutral, and its XYZ is its L*a*b* on D50.
    if (bp.method != BlackPointMethod::kReferenceMedium) {
      EXPECT_EQ(bp.lab[1], 0.0);
      EXPECT_EQ(bp.lab[2], 0.0);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(bp.xyz[i], bp.xyz[1] * kCompensationWhite[i], 1e-12);
      }
    }
    EXPECT_GE(bp.lab[0], 0.0);
    EXPECT_LE(bp.lab[0], 50.0);
  }
}

// The synthetic printer's black: all four inks reach L* near 0 in its tables, but its perceptual
// table sends L* 0 to the inks its grey replacement gives, and that is the black it prints.
TEST_F(BlackPointTest, InkLimitedBlackIsTheOnePrinted) {
  ProfileHandle h = Open(testkit::SyntheticCmykPrinter().Build());
  BlackPoint colorant{}, printed{};
  ASSERT_EQ(DetectSourceBlackPoint(h, 0, &colorant), kErrNone);
  ASSERT_EQ(DetectSourceBlackPoint(h, 1, &printed), kErrNone);
  EXPECT_EQ(colorant.method, BlackPointMethod::kDarkestColorant);
  EXPECT_EQ(printed.method, BlackPointMethod::kPerceptualInverse);
  EXPECT_LE(colorant.lab[0], printed.lab[0] + 1e-9);
}

// A lattice tag whose grid reaches past its size is no model: the printer then has no black to
// offer, which is no failure.
TEST_F(BlackPointTest, MalformedTablesGiveNoBlack) {
  testkit::ProfileImage image = testkit::SyntheticCmykPrinter().Build();
  image.Poke8(image.TagPos(Sig("B2A0")) + 10, 255);  // grid points of the mft2
  ProfileHandle h = Open(image);
  BlackPoint bp{};
  for (bool destination : {false, true}) {
    bp.lab[0] = -1.0;
    ASSERT_EQ(
        destination ? DetectDestinationBlackPoint(h, 1, &bp) : DetectSourceBlackPoint(h, 1, &bp),
        kErrNone);
    EXPECT_EQ(bp.method, BlackPointMethod::kNone);
    EXPECT_EQ(bp.lab[0], 0.0);
  }
}

TEST_F(BlackPointTest, RefusesBadArgumentsAndLeavesTheResult) {
  ProfileHandle h = Open(testkit::MatrixTrcDisplay().Build());
  BlackPoint bp{};
  bp.lab[0] = 42.0;
  for (int32_t intent : {-1, 4, 0x100}) {
    EXPECT_EQ(DetectSourceBlackPoint(h, intent, &bp), kErrBadArgument) << intent;
    EXPECT_EQ(DetectDestinationBlackPoint(h, intent, &bp), kErrBadArgument) << intent;
  }
  EXPECT_EQ(bp.lab[0], 42.0);
  EXPECT_EQ(DetectSourceBlackPoint(nullptr, 1, &bp), kErrBadArgument);
  EXPECT_EQ(DetectDestinationBlackPoint(h, 1, nullptr), kErrBadArgument);
}

// Detection opens models, splines and tag loads: each allocation that fails gives 1, leaves the
// result alone and leaks nothing.
TEST_F(BlackPointTest, RunsThroughAllocationFailures) {
  struct Case {
    const char* what;
    IccBuilder profile;
    int32_t intent;
  };
  const Case cases[] = {
      {"16-bit CMYK printer, fitted", testkit::SyntheticCmykPrinter(), 0},
      {"8-bit CMYK printer, perceptual inverse",
       testkit::SyntheticCmykPrinter(kSpaceXYZ, 9, 17, true), 1},
      {"RGB printer, straight", LinearRgbPrinter({}), 1},
      {"display", testkit::MatrixTrcDisplay(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testkit::ProfileImage image = c.profile.Build();
    BlackPoint bp{};
    bp.lab[0] = -7.0;
    testkit::AllocFailureOptions options;
    options.after_failure = [&] { EXPECT_EQ(bp.lab[0], -7.0); };
    // The profile is opened and closed inside each attempt: the tags a detection loads belong to
    // the profile until it closes.
    const uint64_t failed = testkit::RunCodedThroughAllocationFailures(
        [&] {
          ProfileHandle h = OpenImage(image);
          if (h == nullptr) return static_cast<ErrorCode>(GetStoreError());
          const ErrorCode code = DetectDestinationBlackPoint(h, c.intent, &bp);
          CloseProfile(h);
          return code;
        },
        options);
    EXPECT_GT(failed, 3u);
    EXPECT_NE(bp.lab[0], -7.0);
  }
}

// ---- The scaling ----

TEST(BlackPointScalingTest, MapsBlackToBlackAndKeepsWhite) {
  const double d50[3] = {kCompensationWhite[0], kCompensationWhite[1], kCompensationWhite[2]};
  const double blacks[][3] = {
      {0.0, 0.0, 0.0},
      {0.0201, 0.0209, 0.0172},  // a press: L* about 16
      {kPerceptualReferenceBlack[0], kPerceptualReferenceBlack[1], kPerceptualReferenceBlack[2]},
      {0.05, 0.04, 0.06},  // not neutral
  };
  for (const auto& s : blacks) {
    for (const auto& d : blacks) {
      const bool same = &s == &d;
      BlackPointScaling k{};
      ASSERT_EQ(ComputeBlackPointScaling(s, d, &k), kErrNone);
      double v[6] = {s[0], s[1], s[2], d50[0], d50[1], d50[2]};
      ASSERT_EQ(ApplyBlackPointScaling(k, v, v, 2), kErrNone);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(v[i], d[i], 1e-15);
        EXPECT_NEAR(v[3 + i], d50[i], 1e-15);
      }
      EXPECT_EQ(IsIdentityScaling(k), same);
    }
  }
}

// The connection's version-4 perceptual black scaling is this scaling between black 0 and the
// reference medium's black, either way.
TEST(BlackPointScalingTest, IsTheConnectionsPerceptualBlackScaling) {
  const double zero[3] = {0, 0, 0};
  BlackPointScaling lift{}, lower{};
  ASSERT_EQ(ComputeBlackPointScaling(zero, kPerceptualReferenceBlack, &lift), kErrNone);
  ASSERT_EQ(ComputeBlackPointScaling(kPerceptualReferenceBlack, zero, &lower), kErrNone);
  for (double y : {0.0, 0.001, 0.01, 0.18, 0.5, 1.0}) {
    const double xyz[3] = {y * 0.9642, y, y * 0.8249};
    double a[3], b[3], up[3], down[3];
    std::copy(xyz, xyz + 3, a);
    std::copy(xyz, xyz + 3, b);
    ScalePerceptualBlack(1, a);
    ScalePerceptualBlack(-1, b);
    ASSERT_EQ(ApplyBlackPointScaling(lift, xyz, up, 1), kErrNone);
    ASSERT_EQ(ApplyBlackPointScaling(lower, xyz, down, 1), kErrNone);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(up[i], a[i], 1e-15) << y;
      EXPECT_NEAR(down[i], b[i], 1e-15) << y;
    }
  }
}

TEST(BlackPointScalingTest, RefusesBlacksAtOrAboveWhite) {
  const double zero[3] = {0, 0, 0};
  const double bad[][3] = {
      {0.9642, 0.0, 0.0}, {0.0, 1.5, 0.0}, {0.0, 0.0, std::nan("")}, {0.0, INFINITY, 0.0}};
  BlackPointScaling k{};
  k.scale[0] = 3.0;
  for (const auto& b : bad) {
    EXPECT_EQ(ComputeBlackPointScaling(b, zero, &k), kErrBadArgument);
    EXPECT_EQ(ComputeBlackPointScaling(zero, b, &k), kErrBadArgument);
  }
  EXPECT_EQ(k.scale[0], 3.0);
  EXPECT_EQ(ComputeBlackPointScaling(nullptr, zero, &k), kErrBadArgument);
  EXPECT_EQ(ComputeBlackPointScaling(zero, zero, nullptr), kErrBadArgument);
  EXPECT_EQ(ApplyBlackPointScaling(k, nullptr, nullptr, 1), kErrBadArgument);
}

#if NOVRA_HAVE_LCMS
// ---- Against Little CMS ----

// `missing` names an intent the profile has no tags for. Little CMS then finds no black (0);
// the detection here reads the perceptual tables, the ones a transform at that intent renders
// through, so that intent is compared with Little CMS at perceptual.
struct Reference {
  std::string name;
  Bytes bytes;
  int32_t missing = -1;
};

std::vector<Reference> ReferenceProfiles() {
  std::vector<Reference> out;
  auto add_file = [&](const std::string& name, const std::string& path) {
    if (path.empty()) return;
    out.push_back({name, testkit::ReadWholeFile(path)});
  };
  add_file("default_cmyk.icc", testkit::FindSystemProfilePath("default_cmyk.icc"));
  add_file("ps_cmyk.icc", testkit::FindSystemProfilePath("ps_cmyk.icc"));
  add_file("gray_to_k.icc", testkit::FindSystemProfilePath("gray_to_k.icc"));
  add_file("sRGB.icc (v2)", testkit::FindSystemProfilePath("sRGB.icc"));
  for (const char* v4 : {"AdobeRGB1998.icc", "ProPhotoRGB.icc"}) {
    const testkit::SystemProfile* p = testkit::FindSystemProfile(v4);
    if (p != nullptr && !p->IsVersion2()) add_file(std::string(v4) + " (v4)", p->path);
  }
  const Bytes v4_printer = testkit::LcmsV4Printer();
  if (!v4_printer.empty()) out.push_back({"default_cmyk as v4.3 (mAB/mBA)", v4_printer});
  out.push_back({"synthetic CMYK printer, Lab", testkit::SyntheticCmykPrinter().Build().bytes});
  out.push_back({"synthetic CMYK printer, XYZ, mft1",
                 testkit::SyntheticCmykPrinter(kSpaceXYZ, 9, 17, true).Build().bytes});
  out.push_back({"linear RGB printer (no saturation tags)", LinearRgbPrinter({}).Build().bytes, 2});
  return out;
}

void LcmsLab(const cmsCIEXYZ& xyz, double* lab) {
  cmsCIELab l;
  cmsXYZ2Lab(nullptr, &l, &xyz);
  lab[0] = l.L, lab[1] = l.a, lab[2] = l.b;
}

const char* MethodName(BlackPointMethod m) {
  switch (m) {
    case BlackPointMethod::kNone:
      return "none";
    case BlackPointMethod::kDarkestColorant:
      return "colorant";
    case BlackPointMethod::kPerceptualInverse:
      return "perc. inverse";
    case BlackPointMethod::kReferenceMedium:
      return "reference";
    case BlackPointMethod::kStraightRoundTrip:
      return "straight";
    case BlackPointMethod::kFittedRoundTrip:
      return "fitted";
  }
  return "?";
}

// Within 0.2 L* (and a*, b*) of Little CMS for every profile, intent and side: both read the same
// tables, this engine in 16-bit integers, Little CMS in floating point (0.11 apart at most here).
TEST_F(BlackPointTest, AgreesWithLittleCms) {
  const std::vector<Reference> profiles = ReferenceProfiles();
  if (testkit::FindSystemProfilePath("default_cmyk.icc").empty()) {
    GTEST_SKIP() << "Ghostscript's profiles are not installed";
  }
  int compared = 0;
  for (const Reference& r : profiles) {
    cmsHPROFILE theirs =
        cmsOpenProfileFromMem(r.bytes.data(), static_cast<cmsUInt32Number>(r.bytes.size()));
    ASSERT_NE(theirs, nullptr) << r.name;
    ProfileHandle ours = OpenBytes(r.bytes);
    for (int32_t intent = 0; intent <= 2; ++intent) {
      for (bool destination : {false, true}) {
        SCOPED_TRACE(r.name + " intent " + std::to_string(intent) +
                     (destination ? " destination" : " source"));
        cmsCIEXYZ xyz{};
        const auto lcms_intent = static_cast<cmsUInt32Number>(intent == r.missing ? 0 : intent);
        if (destination) {
          cmsDetectDestinationBlackPoint(&xyz, theirs, lcms_intent, 0);
        } else {
          cmsDetectBlackPoint(&xyz, theirs, lcms_intent, 0);
        }
        double lab[3];
        LcmsLab(xyz, lab);
        BlackPoint bp{};
        ASSERT_EQ(destination ? DetectDestinationBlackPoint(ours, intent, &bp)
                              : DetectSourceBlackPoint(ours, intent, &bp),
                  kErrNone);
        std::printf(
            "[ measure ] %-34s %d %-4s L*a*b* %7.3f %7.3f %7.3f  lcms %7.3f %7.3f %7.3f  %s\n",
            r.name.c_str(), intent, destination ? "dst" : "src", bp.lab[0], bp.lab[1], bp.lab[2],
            lab[0], lab[1], lab[2], MethodName(bp.method));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(bp.lab[i], lab[i], 0.2) << i;
        ++compared;
      }
    }
    cmsCloseProfile(theirs);
  }
  EXPECT_GE(compared, 6);
}
#else
TEST(BlackPointLcmsTest, AgreesWithLittleCms) {
  GTEST_SKIP() << "no Little CMS is built for this target, so the comparison with it cannot run";
}
#endif  // NOVRA_HAVE_LCMS

}  // namespace
}  // namespace novra
