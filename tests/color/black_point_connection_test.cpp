// Black-point compensation at a junction: which junctions PrepareConnection compensates, how the
// compensation takes over from the scaling between the two profile versions' perceptual blacks,
// and what ConnectPcs16 and ConnectPcsD do with it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/sig.h"
#include "color/black_point.h"
#include "color/pcs_connection.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

using testkit::IccBuilder;

using BlackPointConnectionTest = testkit::ProfileTestBase;

// A CMYK printer with Lab connection space and version-4 pipeline tables for perceptual.
testkit::ProfileImage V4Printer() {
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
  return IccBuilder()
      .Version(0x04300000)
      .DeviceClass(Sig("prtr"))
      .ColorSpace(kSpaceCMYK)
      .Pcs(kSpaceLab)
      .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
      .Tag(Sig("A2B0"), PipelineTagData(a2b))
      .Tag(Sig("B2A0"), PipelineTagData(b2a))
      .Build();
}

bool SameSides(const ConnectionRecord& a, const ConnectionRecord& b) {
  auto same = [](const ConnectionSide& x, const ConnectionSide& y) {
    for (int i = 0; i < 3; ++i) {
      if (x.media_white[i] != y.media_white[i] || x.reference_white[i] != y.reference_white[i]) {
        return false;
      }
    }
    return x.pcs == y.pcs;
  };
  return a.option == b.option && same(a.source, b.source) && same(a.destination, b.destination);
}

// Source values of a junction: a ramp of 16-bit Lab (or XYZ) triples from black to white with
// some colour, 4k + 3 of them so that a batch has a remainder.
std::vector<uint16_t> Ramp(uint32_t pcs, int n) {
  std::vector<uint16_t> v;
  for (int i = 0; i < n; ++i) {
    const double t = i / (n - 1.0);
    if (pcs == kSpaceLab) {
      v.push_back(static_cast<uint16_t>(std::lround(t * 0xFF00)));
      v.push_back(static_cast<uint16_t>(0x8000 + std::lround((t - 0.5) * 6000)));
      v.push_back(static_cast<uint16_t>(0x8000 - std::lround((t - 0.5) * 4000)));
    } else {
      for (const uint16_t w : kD50WhiteU15) v.push_back(static_cast<uint16_t>(std::lround(t * w)));
    }
  }
  return v;
}

// Which junctions are compensated, and how the compensation relates to the scaling the junction
// has without it.
TEST_F(BlackPointConnectionTest, CompensationTakesOverTheVersionBlackScaling) {
  ProfileHandle v4_printer = Open(V4Printer());
  ProfileHandle v2_display = Open(testkit::MatrixTrcDisplay().Build());
  struct Case {
    const char* what;
    ProfileHandle source, destination;
    int32_t intents[2];
    int32_t plain_scaling;  // black_scaling without compensation
    bool compensates;
  };
  const Case cases[] = {
      // Black 0 to the reference medium's black: what the +1 scaling does.
      {"v2 display to v4 printer, perceptual", v2_display, v4_printer, {0, 0}, 1, true},
      // The reference black to the display's black, 0: what the -1 scaling does.
      {"v4 printer to v2 display, saturation", v4_printer, v2_display, {2, 2}, -1, true},
      {"v4 printer into itself, perceptual", v4_printer, v4_printer, {0, 0}, 0, false},
      {"v2 display into itself", v2_display, v2_display, {1, 1}, 0, false},
      {"absolute colorimetric source", v4_printer, v2_display, {3, 0}, 0, false},
      {"absolute colorimetric destination", v2_display, v4_printer, {0, 3}, 0, false},
      // An intent no tag answers to renders through the perceptual tables: detected as such.
      {"intent code 7 as perceptual", v2_display, v4_printer, {7, 0}, 0, true},
  };
  for (const Case& c : cases) {
    const ProfileHandle pair[2] = {c.source, c.destination};
    ConnectionRecord plain{}, asked{}, old{};
    ASSERT_EQ(PrepareConnection(pair, c.intents, ConnectAuto, false, &plain), kErrNone) << c.what;
    ASSERT_EQ(PrepareConnection(pair, c.intents, ConnectAuto, &old), kErrNone) << c.what;
    ASSERT_EQ(PrepareConnection(pair, c.intents, ConnectAuto, true, &asked), kErrNone) << c.what;
    EXPECT_TRUE(SameSides(plain, old)) << c.what;
    EXPECT_EQ(plain.black_scaling, old.black_scaling) << c.what;
    EXPECT_FALSE(plain.compensates_black) << c.what;
    EXPECT_EQ(plain.black_scaling, c.plain_scaling) << c.what;
    EXPECT_TRUE(SameSides(plain, asked)) << c.what;
    EXPECT_EQ(asked.compensates_black, c.compensates) << c.what;
    if (asked.compensates_black) {
      EXPECT_EQ(asked.black_scaling, 0) << c.what;
    } else {
      EXPECT_EQ(asked.black_scaling, plain.black_scaling) << c.what;
    }
    if (plain.black_scaling == 0 || !asked.compensates_black) continue;
    // Between black 0 and the reference black the two are the same scaling in another order of
    // operations: the same codes within one.
    const std::vector<uint16_t> in = Ramp(c.source == v4_printer ? kSpaceLab : kSpaceXYZ, 67);
    std::vector<uint16_t> a(in.size()), b(in.size());
    ASSERT_EQ(ConnectPcs16(&plain, in.data(), a.data(), 67), kErrNone) << c.what;
    ASSERT_EQ(ConnectPcs16(&asked, in.data(), b.data(), 67), kErrNone) << c.what;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i], b[i], 1) << c.what << ", value " << i;
    }
  }
}

// The compensation on both source encodings: the source black becomes the destination black, the
// white stays, a batch gives the bytes of single triples (the vector loop and the scalar one
// agree), and the double form agrees with the 16-bit one.
TEST_F(BlackPointConnectionTest, ConnectionsMapBlackToBlackAndKeepWhite) {
  const double source_black[3] = {0.0212, 0.022, 0.0182};  // L* about 16.5
  const double destination_black[3] = {0.00336, 0.0034731, 0.00287};
  for (const uint32_t pcs : {kSpaceLab, kSpaceXYZ}) {
    ConnectionRecord r{};
    r.option = ConnectNone;
    r.source = {pcs, {31595, 32768, 27030}, {31595, 32768, 27030}};
    r.destination = r.source;
    r.compensates_black = true;
    ASSERT_EQ(ComputeBlackPointScaling(source_black, destination_black, &r.black_points), kErrNone);
    // The source black and the white in the source's encoding.
    double black_d[3], white_d[3];
    uint16_t ends[6];
    if (pcs == kSpaceLab) {
      double w[3];
      for (int i = 0; i < 3; ++i) w[i] = source_black[i] / kCompensationWhite[i];
      const double l = 116.0 * std::cbrt(w[1]) - 16.0;
      black_d[0] = l, black_d[1] = 500.0 * (std::cbrt(w[0]) - std::cbrt(w[1]));
      black_d[2] = 200.0 * (std::cbrt(w[1]) - std::cbrt(w[2]));
      white_d[0] = 100.0, white_d[1] = white_d[2] = 0.0;
      ends[0] = static_cast<uint16_t>(std::lround(l * 652.8));
      ends[1] = static_cast<uint16_t>(std::lround(black_d[1] * 256 + 32768));
      ends[2] = static_cast<uint16_t>(std::lround(black_d[2] * 256 + 32768));
      ends[3] = 0xFF00, ends[4] = ends[5] = 0x8000;
    } else {
      for (int i = 0; i < 3; ++i) {
        black_d[i] = source_black[i];
        white_d[i] = kCompensationWhite[i];
        ends[i] = static_cast<uint16_t>(std::lround(source_black[i] * 32768));
        ends[3 + i] = kD50WhiteU15[i];
      }
    }
    uint16_t out[6];
    ASSERT_EQ(ConnectPcs16(&r, ends, out, 2), kErrNone);
    if (pcs == kSpaceLab) {
      EXPECT_NEAR(out[0] / 652.8, 3.14, 0.05);  // the reference black's L*
      EXPECT_NEAR(out[1], 0x8000, 30);
      EXPECT_NEAR(out[3], 0xFF00, 1);
      EXPECT_NEAR(out[4], 0x8000, 1);
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], destination_black[i] * 32768, 2) << i;
        EXPECT_NEAR(out[3 + i], kD50WhiteU15[i], 1) << i;
      }
    }
    const std::vector<uint16_t> in = Ramp(pcs, 83);
    std::vector<uint16_t> batch(in.size()), single(in.size());
    ASSERT_EQ(ConnectPcs16(&r, in.data(), batch.data(), 83), kErrNone);
    for (size_t p = 0; p < 83; ++p) {
      ASSERT_EQ(ConnectPcs16(&r, &in[3 * p], &single[3 * p], 1), kErrNone);
    }
    EXPECT_EQ(batch, single) << "pcs " << pcs;
    std::vector<uint16_t> in_place = in;
    ASSERT_EQ(ConnectPcs16(&r, in_place.data(), in_place.data(), 83), kErrNone);
    EXPECT_EQ(in_place, batch);

    double ends_d[6] = {black_d[0], black_d[1], black_d[2], white_d[0], white_d[1], white_d[2]};
    ASSERT_EQ(ConnectPcsD(&r, ends_d, ends_d, 2), kErrNone);
    if (pcs == kSpaceLab) {
      EXPECT_NEAR(ends_d[0], 3.14, 0.05);
      EXPECT_NEAR(ends_d[3], 100.0, 1e-9);
    } else {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ends_d[i], destination_black[i], 1e-12);
        EXPECT_NEAR(ends_d[3 + i], kCompensationWhite[i], 1e-12);
      }
    }
  }
}

// A compensated junction whose destination cannot be converted fails before writing anything.
TEST_F(BlackPointConnectionTest, UnconvertibleDestinationWritesNothing) {
  ConnectionRecord r{};
  r.option = ConnectNone;
  r.source = {kSpaceLab, {31595, 32768, 27030}, {31595, 32768, 27030}};
  r.destination = {Sig("RGB "), {31595, 32768, 27030}, {31595, 32768, 27030}};
  r.compensates_black = true;
  const double black[3] = {0.01, 0.01, 0.01}, zero[3] = {0, 0, 0};
  ASSERT_EQ(ComputeBlackPointScaling(black, zero, &r.black_points), kErrNone);
  const uint16_t in[6] = {1000, 0x8000, 0x8000, 0xFF00, 0x8000, 0x8000};
  uint16_t out[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(ConnectPcs16(&r, in, out, 2), kErrBadArgument);
  for (const uint16_t v : out) EXPECT_EQ(v, 7);
}

}  // namespace
}  // namespace novra
