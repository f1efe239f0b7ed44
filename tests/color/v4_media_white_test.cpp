// Where the two profile versions meet at a junction: the media white of a version-4 profile
// (`wtpt` holds D50 and `chad` the adaptation that took the medium's white there), which every
// rule weighing a white must see as the version-2 twin's, and the perceptual black of version-4
// tables meeting a version-2 profile.
#include <gtest/gtest.h>

#include <vector>

#include "base/sig.h"
#include "color/pcs_connection.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

using testkit::IccBuilder;

using V4MediaWhiteTest = testkit::ProfileTestBase;

// Bradford adaptation from D65 to D50 to five decimals, as display profiles carry it (undone, it
// gives D65 within 0.0004).
const std::vector<double> kD65ToD50 = {1.04790,  0.02293,  -0.05020, 0.02962, 0.99043,
                                       -0.01707, -0.00924, 0.01505,  0.75187};

// D50 in s15Fixed16 as profiles write it, D65 as version-2 display profiles write theirs, and a
// paper white a little below D50.
constexpr int32_t kD50Wtpt[3] = {0xF6D6, 0x10000, 0xD32D};
constexpr int32_t kD65Wtpt[3] = {0xF354, 0x10000, 0x116C9};
constexpr int32_t kPaperWtpt[3] = {0xF000, 0xF800, 0xC000};

enum class Chad { kNone, kDaylight, kSingular, kBeyondTwo };

IccBuilder Display(uint32_t version, const int32_t* wtpt, Chad chad) {
  IccBuilder b = testkit::MatrixTrcDisplay().Version(version);
  b.XYZ(Sig("wtpt"), wtpt[0], wtpt[1], wtpt[2]);
  if (chad == Chad::kDaylight) b.Tag(Sig("chad"), testkit::Sf32TagData(kD65ToD50));
  if (chad == Chad::kSingular)
    b.Tag(Sig("chad"), testkit::Sf32TagData({1, 2, 3, 2, 4, 6, 0, 0, 1}));
  // Undone, this adaptation would put the white's X at 2.4, beyond what u1.15 holds.
  if (chad == Chad::kBeyondTwo) {
    b.Tag(Sig("chad"), testkit::Sf32TagData({0.4, 0, 0, 0, 1, 0, 0, 0, 1}));
  }
  return b;
}

TEST_F(V4MediaWhiteTest, Version4ProfilesGiveTheirMediumsOwnWhiteToEveryRule) {
  struct Case {
    const char* what;
    uint32_t version;
    const int32_t* wtpt;
    Chad chad;
    bool unadapted;  // the side's white is D65, else `wtpt` as read
  };
  const Case cases[] = {
      {"v4, D50 wtpt, chad", 0x04300000, kD50Wtpt, Chad::kDaylight, true},
      {"v2 with the same tags", 0x02100000, kD50Wtpt, Chad::kDaylight, false},
      {"v4 without chad", 0x04300000, kD50Wtpt, Chad::kNone, false},
      {"v4 whose wtpt is not D50", 0x04300000, kPaperWtpt, Chad::kDaylight, false},
      {"v4 with a chad that cannot be inverted", 0x04300000, kD50Wtpt, Chad::kSingular, false},
      {"v4 whose undone white is beyond 2.0", 0x04300000, kD50Wtpt, Chad::kBeyondTwo, false},
  };
  ProfileHandle destination = Open(testkit::MatrixTrcDisplay().Build());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileHandle source = Open(Display(c.version, c.wtpt, c.chad).Build());
    ConnectionSide side{};
    ASSERT_EQ(FillConnectionSide(source, &side), kErrNone);
    for (int i = 0; i < 3; ++i) {
      if (c.unadapted) {
        EXPECT_NEAR(side.media_white[i], kD65WhiteU15[i], 16) << i;
      } else {
        EXPECT_EQ(side.media_white[i], c.wtpt[i] >> 1) << i;
      }
    }
    // Every intent sees that white, except a side that media scaling takes as a perfect white
    // because only the other side is absolute.
    const int32_t intent_pairs[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {1, 3}};
    for (const auto& intents : intent_pairs) {
      SCOPED_TRACE(intents[0] * 10 + intents[1]);
      const ProfileHandle pair[2] = {source, destination};
      ConnectionRecord r{};
      ASSERT_EQ(PrepareConnection(pair, intents, ConnectAuto, &r), kErrNone);
      for (int i = 0; i < 3; ++i) {
        const uint16_t expected = intents[0] == 1 && intents[1] == 3 ? 0x8000 : side.media_white[i];
        EXPECT_EQ(r.source.media_white[i], expected) << i;
      }
    }
  }
}

TEST_F(V4MediaWhiteTest, Version4DisplayGoesToPaperAsItsVersion2Twin) {
  // The same display twice: version 2 with its own white in `wtpt`, version 4 with D50 there and
  // the adaptation in `chad`. Going to a printer perceptually, both adapt from their white to
  // daylight, so the version-4 one must not adapt D50 to D65 and tint every colour.
  ProfileHandle v2 = Open(Display(0x02100000, kD65Wtpt, Chad::kNone).Build());
  ProfileHandle v4 = Open(Display(0x04300000, kD50Wtpt, Chad::kDaylight).Build());
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  const int32_t perceptual[2] = {0, 0};
  ConnectionRecord twins[2];
  double m[2][9];
  for (int t = 0; t < 2; ++t) {
    const ProfileHandle pair[2] = {t == 0 ? v2 : v4, printer};
    ASSERT_EQ(PrepareConnection(pair, perceptual, ConnectAuto, &twins[t]), kErrNone);
    EXPECT_EQ(twins[t].option, uint32_t{ConnectPerceptualCone});
    ASSERT_EQ(ConeAdaptationMatrix(&twins[t], m[t]), kErrNone);
  }
  // Adapting D50 to D65 instead moved an entry by 0.32.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[1][i], m[0][i], 0.002) << i;
  // The connection itself: XYZ of the display's primaries, secondaries, greys and white.
  std::vector<uint16_t> xyz;
  for (double r : {0.0, 0.5, 1.0}) {
    for (double g : {0.0, 0.5, 1.0}) {
      for (double b : {0.0, 0.5, 1.0}) {
        for (double v : {0.4361 * r + 0.3851 * g + 0.1431 * b, 0.2225 * r + 0.7169 * g + 0.0606 * b,
                         0.0139 * r + 0.0971 * g + 0.7141 * b}) {
          xyz.push_back(static_cast<uint16_t>(v * 32768));
        }
      }
    }
  }
  std::vector<uint16_t> lab[2] = {xyz, xyz};
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(ConnectPcs16(&twins[t], xyz.data(), lab[t].data(), 27), kErrNone);
  }
  // Within 0.02 of L* and 0.06 of a* and b* (13 and 16 codes); adapting D50 to D65 moved a* of
  // the saturated colours by up to 26.
  for (size_t i = 0; i < xyz.size(); ++i) {
    EXPECT_NEAR(lab[1][i], lab[0][i], i % 3 == 0 ? 13 : 16) << i;
  }
}

TEST_F(V4MediaWhiteTest, PerceptualBlacksOfTheTwoVersionsAreScaledOnlyWhereTheyMeet) {
  testkit::PipelineContents a2b;
  a2b.in = 4;
  a2b.out = 3;
  a2b.a = testkit::IdentityCurves(4);
  a2b.b = testkit::IdentityCurves(3);
  a2b.grid = {2, 2, 2, 2};
  testkit::PipelineContents b2a;
  b2a.a_to_b = false;
  b2a.in = 3;
  b2a.out = 4;
  b2a.b = testkit::IdentityCurves(3);
  b2a.a = testkit::IdentityCurves(4);
  b2a.grid = {2, 2, 2};
  auto printer = [&](uint32_t version) {
    return IccBuilder()
        .Version(version)
        .DeviceClass(Sig("prtr"))
        .ColorSpace(kSpaceCMYK)
        .Pcs(kSpaceLab)
        .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
        .Tag(Sig("A2B0"), PipelineTagData(a2b))
        .Tag(Sig("B2A0"), PipelineTagData(b2a))
        .Build();
  };
  ProfileHandle v4_printer = Open(printer(0x04300000));
  ProfileHandle v4_display = Open(testkit::MatrixTrcDisplay().Version(0x04300000).Build());
  ProfileHandle v2_display = Open(testkit::MatrixTrcDisplay().Build());
  struct Case {
    const char* what;
    ProfileHandle source, destination;
    int32_t intents[2];
    int32_t scaling;
  };
  const Case cases[] = {
      {"v2 display to v4 printer, perceptual", v2_display, v4_printer, {0, 0}, 1},
      {"v4 printer to v2 display, saturation", v4_printer, v2_display, {2, 2}, -1},
      {"v2 display to v4 printer, relative", v2_display, v4_printer, {1, 1}, 0},
      {"v4 display without tables to v2", v4_display, v2_display, {0, 0}, 0},
      {"v4 printer to v4 printer", v4_printer, v4_printer, {0, 0}, 0},
      {"v2 to v2", v2_display, v2_display, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    const ProfileHandle pair[2] = {c.source, c.destination};
    ConnectionRecord r{};
    ASSERT_EQ(PrepareConnection(pair, c.intents, ConnectAuto, &r), kErrNone) << c.what;
    EXPECT_EQ(r.black_scaling, c.scaling) << c.what;
  }
  // The scaling itself: black to the reference black and back, white kept.
  double black[3] = {0, 0, 0};
  ScalePerceptualBlack(1, black);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(black[i], kPerceptualReferenceBlack[i]);
  ScalePerceptualBlack(-1, black);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(black[i], 0.0, 1e-15);
  double white[3] = {0.9642, 1.0, 0.8249};
  ScalePerceptualBlack(1, white);
  EXPECT_NEAR(white[1], 1.0, 1e-12);
  // Through the 16-bit connection: Lab black lifts to L* of the reference black (about 3.1).
  const ProfileHandle pair[2] = {v2_display, v4_printer};
  const int32_t perceptual[2] = {0, 0};
  ConnectionRecord r{};
  ASSERT_EQ(PrepareConnection(pair, perceptual, ConnectNone, &r), kErrNone);
  const uint16_t xyz_black[3] = {0, 0, 0};
  uint16_t lab[3];
  ASSERT_EQ(ConnectPcs16(&r, xyz_black, lab, 1), kErrNone);
  EXPECT_NEAR(lab[0] / 652.8, 3.14, 0.05);
  EXPECT_NEAR(lab[1], 0x8000, 40);
}

}  // namespace
}  // namespace novra
