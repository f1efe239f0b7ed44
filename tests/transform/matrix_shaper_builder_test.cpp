/*
 * Checks how a source and a destination RGB profile are folded into a single record made of input
 * curves, a 3x3 matrix and output curves. Most tests build profile images in memory, open them
 * through the fixture, run a builder and compare the regions found through the record's offsets
 * with tables computed separately. The 16-bit record then serves as the reference for the 8-bit
 * one. One test skips profiles and hands models straight to the record builder, to control the
 * matrix exactly. The fixture's err is passed to the builders, so tests that expect several
 * failures in a row depend on what the previous call left there.
 */
#include "transform/matrix_shaper_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "color/curve.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::MatrixTrcDisplay;
using testkit::ProfileImage;

// Adds nothing of its own: Open and err, which the tests use, come from the base. The separate
// type gives these tests their own suite name.
class MatrixShaperBuilderTest : public testkit::ProfileTestBase {};

// An ICC curve tag without entries stands for the identity response, so replacing all three TRCs
// with empty lists gives a display whose channels are linear.
IccBuilder IdentityTrcDisplay() {
  return MatrixTrcDisplay().Curve(Sig("rTRC"), {}).Curve(Sig("gTRC"), {}).Curve(Sig("bTRC"), {});
}

// The matrix is nine int16_t values in row order, with 4096 standing for 1.0. The pointer reaches
// into the record and is valid only while the record lives.
const int16_t* Matrix(const TransformRecord* r) { return RegionAt<int16_t>(r, r->tableOffset); }

TEST_F(MatrixShaperBuilderTest, SameProfileWithoutConnectionIsTheIdentity) {
  const ProfileImage image = MatrixTrcDisplay(2.2).Build();
  // The same image is opened twice, so the builder gets two handles with equal content and the
  // destination's inverse should cancel the source matrix.
  ProfileHandle p[2] = {Open(image), Open(image)};
  const int32_t intents[2] = {1, 1};
  const uint32_t option = 0x60002;  // no connection
  RecordPtr r = BuildMatrixShaper16(p, intents, &option, 2, &err);
  ASSERT_TRUE(r) << GetLastError();
  EXPECT_EQ(r->kind, kKindMatrix16);
  EXPECT_EQ(r->inputSpace, kSpaceRGB);
  EXPECT_EQ(r->outputSpace, kSpaceRGB);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // A tolerance of one step (1/4096) absorbs the rounding left over from inverting and
      // multiplying in finite precision.
      EXPECT_NEAR(Matrix(r.get())[3 * row + col], row == col ? 4096 : 0, 1) << row << col;
    }
  }
  // Input curves are the gamma 2.2 TRCs, output curves their inverses.
  ASSERT_NE(r->inputCurvesOffset, 0u);
  // An offset of 0 means the region was left out, so both offsets are checked before the tables
  // are read through them.
  ASSERT_NE(r->outputCurvesOffset, 0u);
  // A one-entry curve holds its gamma in 8.8 fixed point: 2.2 * 256 + 0.5 = 563.7, stored as 563.
  const uint16_t gamma[1] = {static_cast<uint16_t>(2.2 * 256 + 0.5)};
  std::vector<uint16_t> forward(65536), inverse(65536);
  ASSERT_EQ(BuildCurveTable(1, gamma, forward.data()), kErrNone);
  ASSERT_EQ(BuildInverseCurveTable(1, gamma, inverse.data()), kErrNone);
  const uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  const uint16_t* out = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  for (int c = 0; c < 3; ++c) {
    // The three channels lie one after another, 65536 entries apart. The size is in bytes: 65536
    // entries of two bytes are 131072.
    EXPECT_EQ(std::memcmp(in + c * 65536, forward.data(), 131072), 0) << c;
    EXPECT_EQ(std::memcmp(out + c * 65536, inverse.data(), 131072), 0) << c;
  }
}

TEST_F(MatrixShaperBuilderTest, EachChannelGetsItsOwnCurve) {
  // Channels with equal curves share one evaluation; distinct ones must not.
  const std::vector<uint16_t> sampled = {0, 1000, 9000, 30000, 65535};
  // Source red and green share gamma 1.8 while blue is sampled; in the destination red and blue
  // share 2.2 while green is 1.0. The odd channel sits in a different place on each side, so a
  // curve reused for the wrong channel shows up.
  ProfileHandle p[2] = {Open(MatrixTrcDisplay(1.8).Curve(Sig("bTRC"), sampled).Build()),
                        Open(MatrixTrcDisplay(2.2).Gamma(Sig("gTRC"), 1.0).Build())};
  const int32_t intents[2] = {0, 0};
  RecordPtr r = BuildMatrixShaper16(p, intents, nullptr, 2, &err);
  ASSERT_TRUE(r);
  const uint16_t g18[1] = {static_cast<uint16_t>(1.8 * 256 + 0.5)};
  const uint16_t g22[1] = {static_cast<uint16_t>(2.2 * 256 + 0.5)};
  const uint16_t g10[1] = {256};
  std::vector<uint16_t> expected(3 * 65536);
  ASSERT_EQ(BuildCurveTable(1, g18, &expected[0]), kErrNone);
  ASSERT_EQ(BuildCurveTable(1, g18, &expected[65536]), kErrNone);
  // A count above one passes sample points instead of a gamma. Here 131072 is an entry index, the
  // start of the third channel, whereas the same number in the comparison below is a byte count.
  ASSERT_EQ(BuildCurveTable(5, sampled.data(), &expected[131072]), kErrNone);
  EXPECT_EQ(
      std::memcmp(RegionAt<uint16_t>(r.get(), r->inputCurvesOffset), expected.data(), 3 * 131072),
      0);
  ASSERT_EQ(BuildInverseCurveTable(1, g22, &expected[0]), kErrNone);
  ASSERT_EQ(BuildInverseCurveTable(1, g10, &expected[65536]), kErrNone);
  ASSERT_EQ(BuildInverseCurveTable(1, g22, &expected[131072]), kErrNone);
  EXPECT_EQ(
      std::memcmp(RegionAt<uint16_t>(r.get(), r->outputCurvesOffset), expected.data(), 3 * 131072),
      0);
}

TEST_F(MatrixShaperBuilderTest, IdentityCurveSetsDropOneRegion) {
  // The source decides whether output of the input curves is needed and the destination does the
  // same for the output curves, except when both are identities: then the input curves stay, so
  // the record still has one curve region.
  struct Case {
    const char* name;
    bool source_identity, destination_identity;
    bool input_curves, output_curves;
  };
  const Case cases[] = {
      {"destination identities", false, true, true, false},
      {"source identities", true, false, false, true},
      {"both identities", true, true, true, false},
      {"neither", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileHandle p[2] = {
        Open((c.source_identity ? IdentityTrcDisplay() : MatrixTrcDisplay(1.8)).Build()),
        Open((c.destination_identity ? IdentityTrcDisplay() : MatrixTrcDisplay(2.2)).Build())};
    const int32_t intents[2] = {0, 0};
    RecordPtr r = BuildMatrixShaper16(p, intents, nullptr, 2, &err);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->inputCurvesOffset != 0, c.input_curves);
    EXPECT_EQ(r->outputCurvesOffset != 0, c.output_curves);
    if (c.source_identity && c.input_curves) {
      const uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
      // Steps of 257 visit the 256 values that 8-bit input widens to, from 0 to 255 * 257 = 65535,
      // so both ends of the table are covered.
      for (uint32_t v = 0; v < 65536; v += 257) ASSERT_EQ(in[v], v);
    }
  }
}

TEST_F(MatrixShaperBuilderTest, CoefficientsRoundHalfUpTowardZeroAndCapAtTheTop) {
  // With the identity as destination and no connection, the folded matrix is the source's own.
  ShaperModel source, destination;
  source.input_space = destination.input_space = kSpaceRGB;
  source.output_space = destination.output_space = kSpaceXYZ;
  const double entries[9] = {8.5, 1.25, -1.25, 0, 1, 0, 0, 0, 1};
  // Model matrices are 16.16 fixed point, so 1.25 becomes 81920 and dividing by 16 gives the
  // record's scale of 4096.
  for (int i = 0; i < 9; ++i) source.matrix[i] = static_cast<int32_t>(entries[i] * 65536);
  const int32_t identity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  std::memcpy(destination.matrix, identity, sizeof identity);
  ConnectionRecord none{};
  none.option = 0x60002;
  // Both sides get the same space and the same triples, which leaves nothing to convert between
  // them.
  none.source = {kSpaceXYZ, {31595, 32768, 27030}, {31595, 32768, 27030}};
  none.destination = none.source;
  RecordPtr r = BuildShaperRecord(&source, &destination, &none, &err);
  ASSERT_TRUE(r);
  // 8.5 * 4096 = 34816 does not fit in int16_t, so the coefficient is held at 32767 instead of
  // wrapping to a negative number.
  EXPECT_EQ(Matrix(r.get())[0], 0x7FFF);
  EXPECT_EQ(Matrix(r.get())[1], 5120);
  // -1.25 is -81920 in the model. Adding half a step and dividing with truncation gives (-81920 +
  // 8) / 16 = -5119.5, hence -5119, while the positive twin lands on 5120 exactly.
  EXPECT_EQ(Matrix(r.get())[2], -5119);
  EXPECT_EQ(Matrix(r.get())[4], 4096);

  // A singular destination cannot be inverted.
  std::memset(destination.matrix, 0, sizeof destination.matrix);
  EXPECT_FALSE(BuildShaperRecord(&source, &destination, &none, &err));
  EXPECT_EQ(err, kErrBadArgument);
  // Resetting err makes the next check prove that the call itself set the code, not the failure
  // before it.
  err = kErrNone;
  EXPECT_FALSE(BuildShaperRecord(&source, nullptr, &none, &err));
  EXPECT_EQ(err, kErrBadArgument);
  err = kErrNone;
  EXPECT_FALSE(BuildShaperRecord(&source, &destination, nullptr, &err));
  EXPECT_EQ(err, kErrBadArgument);
}

TEST_F(MatrixShaperBuilderTest, SequencesOtherThanTwoProfiles) {
  const ProfileImage image = MatrixTrcDisplay().Build();
  ProfileHandle p[3] = {Open(image), Open(image), Open(image)};
  const int32_t intents[3] = {0, 0, 0};
  EXPECT_FALSE(BuildMatrixShaper16(p, intents, nullptr, 1, &err));
  EXPECT_EQ(err, kErrBadArgument);
  // Starts from a non-zero code, so finding kErrNone afterwards shows that the builder overwrote
  // it.
  err = kErrBadArgument;
  EXPECT_FALSE(BuildMatrixShaper16(p, intents, nullptr, 3, &err));
  EXPECT_EQ(err, kErrNone) << "longer sequences fail without a code of their own";
  EXPECT_FALSE(BuildMatrixShaper8(p, intents, nullptr, 0, &err));
  EXPECT_EQ(err, kErrBadArgument);
}

TEST_F(MatrixShaperBuilderTest, EightBitRecordReducesTheSixteenBitOne) {
  ProfileHandle p[2] = {Open(MatrixTrcDisplay(1.8).Build()), Open(MatrixTrcDisplay(2.2).Build())};
  const int32_t intents[2] = {0, 0};
  RecordPtr r16 = BuildMatrixShaper16(p, intents, nullptr, 2, &err);
  RecordPtr r8 = BuildMatrixShaper8(p, intents, nullptr, 2, &err);
  ASSERT_TRUE(r16);
  ASSERT_TRUE(r8);
  EXPECT_EQ(r8->kind, kKindMatrix8);
  // Three channels of 256 two-byte input entries (1536), three of 4096 one-byte output entries
  // (12288) and 18 matrix bytes make 13842, leaving 40 for the rest of the record.
  EXPECT_EQ(r8->totalSize, 13882u);
  EXPECT_EQ(std::memcmp(Matrix(r8.get()), Matrix(r16.get()), 18), 0);
  const uint16_t* in16 = RegionAt<uint16_t>(r16.get(), r16->inputCurvesOffset);
  const uint16_t* in8 = RegionAt<uint16_t>(r8.get(), r8->inputCurvesOffset);
  EXPECT_EQ(in8[255], in16[65535]);
  // An 8-bit value v corresponds to v * 257 in 16 bits, so entry 1 comes from 257 and entry 255
  // from 65535.
  EXPECT_EQ(in8[1], in16[257]);
  const uint16_t* out16 = RegionAt<uint16_t>(r16.get(), r16->outputCurvesOffset);
  const uint8_t* out8 = RegionAt<uint8_t>(r8.get(), r8->outputCurvesOffset);
  // The last of the 4096 output entries matches the last of the 65536, reduced to its high byte.
  EXPECT_EQ(out8[4095], out16[65535] >> 8);
}

// The 8-bit build computes only the curve entries the reduction keeps; its record must be the
// reduction of the whole 16-bit record byte for byte, whatever the curves, and with a private
// curve on either side (the source's reads output entries anywhere).
TEST_F(MatrixShaperBuilderTest, EightBitBuildEqualsTheReducedSixteenBitRecord) {
  std::vector<uint16_t> sampled(1024), falling(40);
  for (size_t i = 0; i < sampled.size(); ++i) {
    sampled[i] = uint16_t(std::lround(std::pow(double(i) / 1023.0, 2.2) * 65535.0));
  }
  // The falling curve ends at 65535 - 39 * 1600 = 3135, so it never wraps below zero. Used in a
  // destination, it makes the builder invert a decreasing curve.
  for (size_t i = 0; i < falling.size(); ++i) falling[i] = uint16_t(65535 - i * 1600);
  const std::vector<uint16_t> itrc = {0, 30000, 65535};
  struct Pair {
    const char* what;
    IccBuilder source, destination;
  };
  // The pairs vary the curve form on both sides, since each form may reach the table entries by a
  // different path. The parametric pair raises its profile version because that tag type belongs
  // to version 4 profiles.
  const Pair pairs[] = {
      {"gammas", MatrixTrcDisplay(1.8), MatrixTrcDisplay(2.2)},
      {"sampled curves", MatrixTrcDisplay().Curve(Sig("rTRC"), sampled).Curve(Sig("gTRC"), sampled),
       MatrixTrcDisplay().Curve(Sig("gTRC"), sampled).Curve(Sig("bTRC"), falling)},
      {"identity source", IdentityTrcDisplay(), MatrixTrcDisplay(2.4)},
      {"source private curve", MatrixTrcDisplay(1.8).Curve(Sig("iTRC"), itrc),
       MatrixTrcDisplay(2.2)},
      {"destination private curve", MatrixTrcDisplay(1.8),
       MatrixTrcDisplay(2.2).Curve(Sig("iTRC"), itrc)},
      {"both private curves", MatrixTrcDisplay(2.2).Curve(Sig("iTRC"), sampled),
       MatrixTrcDisplay().Curve(Sig("gTRC"), sampled).Curve(Sig("iTRC"), itrc)},
      {"parametric curves", MatrixTrcDisplay(1.8),
       MatrixTrcDisplay()
           .Version(0x04400000)
           .ReplaceTag(Sig("rTRC"), testkit::ParaTagData(3, {2.4, 0.9479, 0.0521, 0.0774, 0.04045}))
           .ReplaceTag(Sig("gTRC"), testkit::ParaTagData(0, {2.2}))},
  };
  const int32_t intents[2] = {0, 0};
  for (const Pair& pair : pairs) {
    ProfileHandle p[2] = {Open(pair.source.Build()), Open(pair.destination.Build())};
    RecordPtr r16 = BuildMatrixShaper16(p, intents, nullptr, 2, &err);
    ASSERT_TRUE(r16) << pair.what;
    RecordPtr want = MatrixShaper16To8(r16.get(), &err);
    RecordPtr got = BuildMatrixShaper8(p, intents, nullptr, 2, &err);
    ASSERT_TRUE(want && got) << pair.what;
    // Sizes must agree first, because the comparison below reads want->totalSize bytes from both
    // records.
    ASSERT_EQ(got->totalSize, want->totalSize) << pair.what;
    EXPECT_EQ(std::memcmp(got.get(), want.get(), want->totalSize), 0) << pair.what;
  }
}

TEST_F(MatrixShaperBuilderTest, PrivateCurveOfTheDestinationChangesOnlyInputCurves) {
  const std::vector<uint16_t> itrc = {0, 30000, 65535};
  ProfileHandle plain[2] = {Open(MatrixTrcDisplay(1.8).Build()),
                            Open(MatrixTrcDisplay(2.2).Build())};
  ProfileHandle with[2] = {Open(MatrixTrcDisplay(1.8).Build()),
                           Open(MatrixTrcDisplay(2.2).Curve(Sig("iTRC"), itrc).Build())};
  const int32_t intents[2] = {0, 0};
  RecordPtr a = BuildMatrixShaper16(plain, intents, nullptr, 2, &err);
  RecordPtr b = BuildMatrixShaper16(with, intents, nullptr, 2, &err);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(std::memcmp(RegionAt<uint8_t>(a.get(), a->inputCurvesOffset),
                        RegionAt<uint8_t>(b.get(), b->inputCurvesOffset), 3 * 131072),
            0);
  // Compares everything from the matrix to the end of the record. This relies on the input curves,
  // which have just been shown to differ, being stored in front of the matrix.
  EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(a.get(), a->tableOffset),
                        RegionAt<uint8_t>(b.get(), b->tableOffset), a->totalSize - a->tableOffset),
            0);
}

TEST_F(MatrixShaperBuilderTest, EveryAllocationFailureIsClean) {
  // The profiles are opened and closed inside each attempt: tags a build leaves loaded belong to
  // its profiles, so only after closing them does a count of live blocks show a leak.
  const ProfileImage a = MatrixTrcDisplay(1.8).Build(), b = MatrixTrcDisplay(2.2).Build();
  const int32_t intents[2] = {0, 3};
  // Declared outside the lambda so that the record of the last attempt outlives it and can be
  // checked at the end.
  RecordPtr r;
  testkit::RunCodedThroughAllocationFailures([&] {
    ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_MEMORY, a.data(), a.size()),
                          PX2OpenICCProfile(PX2_MODE_MEMORY, b.data(), b.size())};
    // A failed open has left its code in the last error, as the export reports it.
    err = static_cast<ErrorCode>(PX2GetLastError());
    if (p[0] && p[1]) r = BuildMatrixShaper8(p, intents, nullptr, 2, &err);
    // Both closes run on every path, even when one open returned null, so a profile that did open
    // is released before the attempt ends. The outcome uses err as read earlier, which closing
    // does not touch.
    PX2CloseProfile(p[0]);
    PX2CloseProfile(p[1]);
    return testkit::OutcomeOf(r != nullptr, err);
  });
  EXPECT_TRUE(r);
}

}  // namespace
}  // namespace novra
