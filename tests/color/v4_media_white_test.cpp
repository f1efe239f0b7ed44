// The media white of a version-4 profile at absolute colorimetric: `wtpt` holds D50 and `chad`
// the adaptation that took the medium's white there.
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
const std::vector<double> kD65ToD50 = {1.04790, 0.02293, -0.05020, 0.02962, 0.99043,
                                       -0.01707, -0.00924, 0.01505, 0.75187};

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

}  // namespace
}  // namespace novra
