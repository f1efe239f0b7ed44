// Where the two profile versions meet at a junction: the media white of a version-4 profile at
// absolute colorimetric (`wtpt` holds D50 and `chad` the adaptation that took the medium's white
// there), and the perceptual black of version-4 tables meeting a version-2 profile.
#include <gtest/gtest.h>

#include <vector>

#include "base/sig.h"
#include "color/pcs_connection.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

using testkit::IccBuilder;

using V4MediaWhiteTest = testkit::ProfileTestBase;

// Bradford adaptation from D65 to D50 to five decimals, as display profiles carry it (undone, it
// gives D65 within 0.0004).
const std::vector<double> kD65ToD50 = {1.04790,  0.02293,  -0.05020, 0.02962, 0.99043,
                                       -0.01707, -0.00924, 0.01505,  0.75187};

TEST_F(V4MediaWhiteTest, AbsoluteSidesOfVersion4ProfilesUndoTheAdaptation) {
  struct Case {
    const char* what;
    uint32_t version;
    bool d50_white;
    bool chad;
    int32_t intents[2];
    bool unadapted;  // the source side's white is D65, else it stays as read
  };
  const Case cases[] = {
      {"v4, D50 wtpt, chad, absolute", 0x04300000, true, true, {3, 3}, true},
      {"v4 at relative colorimetric", 0x04300000, true, true, {1, 1}, false},
      {"v4 source relative, destination absolute", 0x04300000, true, true, {1, 3}, false},
      {"v2 with the same tags", 0x02100000, true, true, {3, 3}, false},
      {"v4 without chad", 0x04300000, true, false, {3, 3}, false},
      {"v4 whose wtpt is not D50", 0x04300000, false, true, {3, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IccBuilder b = testkit::MatrixTrcDisplay().Version(c.version);
    // D50 in s15Fixed16 as profiles write it, or a paper white a little below it.
    if (c.d50_white) {
      b.XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D);
    } else {
      b.XYZ(Sig("wtpt"), 0xF000, 0xF800, 0xC000);
    }
    if (c.chad) b.Tag(Sig("chad"), testkit::Sf32TagData(kD65ToD50));
    ProfileHandle source = Open(b.Build());
    ProfileHandle destination = Open(testkit::MatrixTrcDisplay().Build());
    const ProfileHandle pair[2] = {source, destination};
    ConnectionRecord r{};
    ASSERT_EQ(PrepareConnection(pair, c.intents, ConnectAuto, &r), kErrNone);
    ConnectionSide plain{};
    ASSERT_EQ(FillConnectionSide(source, &plain), kErrNone);
    if (c.unadapted) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.source.media_white[i], kD65WhiteU15[i], 16) << i;
    } else if (c.intents[0] == 3) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.source.media_white[i], plain.media_white[i]) << i;
    }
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
