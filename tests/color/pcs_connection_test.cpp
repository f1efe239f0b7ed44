#include "color/pcs_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "color/mat3.h"
#include "color/pcs_encoding.h"
#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/forced_path.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

using PcsConnectionTest = testkit::ProfileTestBase;
using Triple = std::vector<uint16_t>;

// The reference white is fixed at D50 and only the media white varies. With the defaults the two
// are equal, which makes scaling by their ratio do nothing.
ConnectionSide Side(uint32_t pcs, uint16_t mx = 31595, uint16_t my = 32768, uint16_t mz = 27030) {
  return ConnectionSide{pcs, {mx, my, mz}, {31595, 32768, 27030}};
}

ConnectionRecord Record(uint32_t option, ConnectionSide s, ConnectionSide d) {
  ConnectionRecord r{};
  r.option = option;
  r.source = s;
  r.destination = d;
  return r;
}

ErrorCode Adapt(const ConnectionRecord& r, double* m) { return ConeAdaptationMatrix(&r, m); }

Triple Connect(const ConnectionRecord& r, const Triple& in) {
  // The fill makes an element that the conversion left unwritten stand out. The count passed on is
  // in triples, not in values.
  Triple out(in.size(), 0xBEEF);
  // A fatal ASSERT needs a function returning void, so the helpers that return data use EXPECT and
  // carry on after a failure.
  EXPECT_EQ(ConnectPcs16(&r, in.data(), out.data(), uint32_t(in.size() / 3)), kErrNone);
  return out;
}

Triple RandomTriples(size_t n, uint32_t seed, uint32_t pcs) {
  // A fixed seed gives the same triples on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  Triple t(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (pcs == kSpaceLab) {
      // L* runs from 0 to 0xFF00, which is L* 100. The other two run from 0x3000 to 0xCFFF, about
      // -80 to +80 around the neutral code 0x8000.
      t[3 * i] = static_cast<uint16_t>(rng() % 0xFF01);
      t[3 * i + 1] = static_cast<uint16_t>(0x8000 - 0x5000 + rng() % 0xA000);
      t[3 * i + 2] = static_cast<uint16_t>(0x8000 - 0x5000 + rng() % 0xA000);
    } else {
      // The range ends at 32999, slightly above 1.0, so values a little brighter than white are
      // covered too.
      for (int k = 0; k < 3; ++k) t[3 * i + k] = static_cast<uint16_t>(rng() % 33000);
    }
  }
  return t;
}

// Profiles of the three kinds a junction meets.
IccBuilder Display(int32_t wx = 0xF6D6, int32_t wy = 0x10000, int32_t wz = 0xD32D) {
  // The tag holds 16.16 numbers and a side holds u1.15, so a white is halved on its way in: 0xF6D6
  // is 63190 and becomes 31595, and 0xD32D is 54061 and becomes 27030.
  return testkit::MatrixTrcDisplay().XYZ(Sig("wtpt"), wx, wy, wz);
}
IccBuilder Printer(int32_t wx = 0xF6D6, int32_t wy = 0x10000, int32_t wz = 0xD32D) {
  LutContents a2b, b2a;
  // CMYK is the input of the A2B table and the output of the B2A table, so each needs four
  // channels on its device side only.
  a2b.in = 4, b2a.out = 4;
  return testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).XYZ(Sig("wtpt"), wx, wy, wz);
}
IccBuilder LabSpace() {
  // The white differs from D50 on purpose: a side that fell back to D50 could otherwise not be
  // told from one that read the tag.
  return IccBuilder()
      .DeviceClass(Sig("abst"))
      .ColorSpace(kSpaceLab)
      .Pcs(kSpaceLab)
      .XYZ(Sig("wtpt"), 0xF000, 0x10000, 0xC000);
}

TEST_F(PcsConnectionTest, SideTakesTheMediaWhiteWhenUsable) {
  struct Case {
    const char* name;
    IccBuilder builder;
    uint32_t pcs;
    uint16_t media[3];
  };
  // A component must be positive, still nonzero after halving, and fit 16 bits. 0x1FFFF halves to
  // 0xFFFF and is kept, but 0x20000 halves to 0x10000, one too many, and D50 is used. A missing
  // tag or one of another type also leads to D50, with kErrNone rather than an error.
  const Case kCases[] = {
      {"D50 white", Display(), kSpaceXYZ, {31595, 32768, 27030}},
      {"paper white", Printer(0xF000, 0xF800, 0xC000), kSpaceLab, {0x7800, 0x7C00, 0x6000}},
      {"just below 2.0", Display(0xF6D6, 0x10000, 0x1FFFF), kSpaceXYZ, {31595, 32768, 0xFFFF}},
      {"Z of 2.0", Display(0xF6D6, 0x10000, 0x20000), kSpaceXYZ, {31595, 32768, 27030}},
      {"X of 0", Display(0, 0x10000, 0xD32D), kSpaceXYZ, {31595, 32768, 27030}},
      {"negative Y", Display(0xF6D6, -5, 0xD32D), kSpaceXYZ, {31595, 32768, 27030}},
      {"X of 1/65536 halves to 0", Display(1, 0x10000, 0xD32D), kSpaceXYZ, {31595, 32768, 27030}},
      {"no wtpt", Display().RemoveTag(Sig("wtpt")), kSpaceXYZ, {31595, 32768, 27030}},
      {"wtpt of type curv",
       Display().ReplaceTag(Sig("wtpt"), testkit::GammaTagData(1.0)),
       kSpaceXYZ,
       {31595, 32768, 27030}},
      {"Lab PCS", LabSpace(), kSpaceLab, {0x7800, 0x8000, 0x6000}},
  };
  for (const Case& c : kCases) {
    const ProfileImage img = c.builder.Build();
    ProfileHandle h = OpenImage(img);
    ASSERT_NE(h, nullptr) << c.name;
    ConnectionSide side{};
    ASSERT_EQ(FillConnectionSide(h, &side), kErrNone) << c.name;
    EXPECT_EQ(side.pcs, c.pcs) << c.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(side.media_white[i], c.media[i]) << c.name << " " << i;
      // Whatever the tag says, the reference white stays D50; the tag can move only the media
      // white.
      EXPECT_EQ(side.reference_white[i], kD50WhiteU15[i]) << c.name;
    }
    CloseProfile(h);
  }
  ConnectionSide side{};
  int not_a_profile = 0;
  EXPECT_EQ(FillConnectionSide(nullptr, &side), kErrBadArgument);
  // An address that no open returned gets the same answer as null.
  EXPECT_EQ(FillConnectionSide(&not_a_profile, &side), kErrBadArgument);
}

TEST_F(PcsConnectionTest, AutomaticChoice) {
  const uint16_t kPaper[3] = {0x7800, 0x7C00, 0x6000};
  const uint16_t kD50[3] = {31595, 32768, 27030};
  // A white of 1.0 in each channel takes the place of the media white on a side that is not
  // absolute when the other one is.
  const uint16_t kUnit[3] = {0x8000, 0x8000, 0x8000};
  const uint16_t kLabWhite[3] = {0x7800, 0x8000, 0x6000};
  struct Case {
    const char* name;
    IccBuilder src, dst;
    int32_t is, id;
    uint32_t requested, option;
    // These point at the arrays above or at shared constants, so the arrays have to outlive the
    // table.
    const uint16_t* src_media;
    const uint16_t* dst_media;
  };
  auto paper = [] { return Printer(0xF000, 0xF800, 0xC000); };
  // The automatic choice: perceptual on both sides gives the perceptual cone, an absolute intent
  // on either side gives media scaling, and other pairs give no adaptation. A Lab profile's own
  // intent does not count: with a Lab source, intents 3 and 0 give no adaptation, while 0 and 3
  // scale with both whites kept. D65 replaces the destination white only from monitor to printer,
  // and only with a cone option; none and media scaling leave the paper white, and so does the
  // opposite direction.
  const Case kCases[] = {
      {"perceptual both", paper(), paper(), 0, 0, ConnectAuto, ConnectPerceptualCone, kPaper,
       kPaper},
      {"relative and saturation", paper(), paper(), 1, 2, ConnectAuto, ConnectNone, kPaper, kPaper},
      {"absolute source", paper(), paper(), 3, 1, ConnectAuto, ConnectMediaScale, kPaper, kUnit},
      {"absolute destination", paper(), paper(), 2, 3, ConnectAuto, ConnectMediaScale, kUnit,
       kPaper},
      {"absolute both", paper(), paper(), 3, 3, ConnectAuto, ConnectMediaScale, kPaper, kPaper},
      {"Lab source, absolute destination", LabSpace(), paper(), 0, 3, ConnectAuto,
       ConnectMediaScale, kLabWhite, kPaper},
      {"Lab source, other destination", LabSpace(), paper(), 3, 0, ConnectAuto, ConnectNone,
       kLabWhite, kPaper},
      {"Lab destination, absolute source", paper(), LabSpace(), 3, 0, ConnectAuto,
       ConnectMediaScale, kPaper, kLabWhite},
      {"Lab destination, perceptual", paper(), LabSpace(), 0, 0, ConnectAuto, ConnectNone, kPaper,
       kLabWhite},
      {"requested perceptual cone is automatic", paper(), paper(), 1, 1, ConnectPerceptualCone,
       ConnectNone, kPaper, kPaper},
      {"unknown option is automatic", paper(), paper(), 0, 0, 0x12345, ConnectPerceptualCone,
       kPaper, kPaper},
      {"requested media scaling keeps whites", paper(), paper(), 0, 1, ConnectMediaScale,
       ConnectMediaScale, kPaper, kPaper},
      {"monitor to printer, Bradford: D65", Display(), paper(), 1, 1, ConnectBradford,
       ConnectBradford, kD50, kD65WhiteU15},
      {"monitor to printer, von Kries: D65", Display(), paper(), 1, 1, ConnectVonKries,
       ConnectVonKries, kD50, kD65WhiteU15},
      {"monitor to printer, perceptual: D65", Display(), paper(), 0, 0, ConnectAuto,
       ConnectPerceptualCone, kD50, kD65WhiteU15},
      {"monitor to printer, none: no D65", Display(), paper(), 1, 1, ConnectNone, ConnectNone, kD50,
       kPaper},
      {"monitor to printer, media scale: no D65", Display(), paper(), 0, 0, ConnectMediaScale,
       ConnectMediaScale, kD50, kPaper},
      {"printer to monitor, Bradford: no D65", paper(), Display(), 1, 1, ConnectBradford,
       ConnectBradford, kPaper, kD50},
  };
  for (const Case& c : kCases) {
    const ProfileImage a = c.src.Build(), b = c.dst.Build();
    // Order matters: index 0 is the source and index 1 the destination, in the handles and in the
    // intents alike.
    const ProfileHandle handles[2] = {OpenImage(a), OpenImage(b)};
    const int32_t intents[2] = {c.is, c.id};
    ConnectionRecord r{};
    ASSERT_EQ(PrepareConnection(handles, intents, c.requested, &r), kErrNone) << c.name;
    EXPECT_EQ(r.option, c.option) << c.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(r.source.media_white[i], c.src_media[i]) << c.name << " source " << i;
      EXPECT_EQ(r.destination.media_white[i], c.dst_media[i]) << c.name << " destination " << i;
    }
    CloseProfile(handles[0]);
    CloseProfile(handles[1]);
  }
}

TEST_F(PcsConnectionTest, PlainConversionWorkedNumbers) {
  const ConnectionRecord to_lab = Record(ConnectNone, Side(kSpaceXYZ), Side(kSpaceLab));
  // L* 100 is code 0xFF00, or 65280, so white comes out one code high here. On the way back each
  // channel ends one code below D50, for example 31594 for 31595. These exact codes fix the
  // rounding of the integer path.
  EXPECT_EQ(Connect(to_lab, {31595, 32768, 27030}), (Triple{65281, 32768, 32768}));
  const ConnectionRecord to_xyz = Record(ConnectNone, Side(kSpaceLab), Side(kSpaceXYZ));
  EXPECT_EQ(Connect(to_xyz, {0xFF00, 0x8000, 0x8000}), (Triple{31594, 32767, 27029}));
  EXPECT_EQ(Connect(to_xyz, {0, 0x8000, 0x8000}), (Triple{0, 0, 0}));

  // Same PCS and reference white: a straight copy, whatever the media whites.
  for (uint32_t pcs : {kSpaceXYZ, kSpaceLab}) {
    // The source media white is far from D50 to show that it plays no part when the option is
    // none.
    const ConnectionRecord same = Record(ConnectNone, Side(pcs, 100, 200, 300), Side(pcs));
    Triple t = RandomTriples(500, 5, pcs);
    EXPECT_EQ(Connect(same, t), t);
    Triple in_place = t;
    ASSERT_EQ(ConnectPcs16(&same, in_place.data(), in_place.data(), 500), kErrNone);
    EXPECT_EQ(in_place, t);
  }
  // In place equals out of place across PCSs.
  Triple t = RandomTriples(500, 6, kSpaceXYZ);
  // The separate result has to be taken first, because the next call overwrites its own input.
  const Triple separate = Connect(to_lab, t);
  ASSERT_EQ(ConnectPcs16(&to_lab, t.data(), t.data(), 500), kErrNone);
  EXPECT_EQ(t, separate);
}

TEST_F(PcsConnectionTest, MediaScalingWithEqualWhitesIsPlain) {
  const ConnectionSide paper_xyz = Side(kSpaceXYZ, 0x7800, 0x7C00, 0x6000);
  const ConnectionSide paper_lab = Side(kSpaceLab, 0x7800, 0x7C00, 0x6000);
  const std::pair<ConnectionSide, ConnectionSide> kPairs[] = {
      {paper_xyz, paper_lab}, {paper_lab, paper_xyz}, {paper_xyz, paper_xyz}};
  for (const auto& [s, d] : kPairs) {
    const Triple t = RandomTriples(2000, 9, s.pcs);
    // The comparison is exact: scaling by a white and back by the same white must not cost even
    // one code, so truncation in between may not show.
    EXPECT_EQ(Connect(Record(ConnectMediaScale, s, d), t), Connect(Record(ConnectNone, s, d), t));
  }
  // Different whites do change values: paper white in, D50 white out.
  const ConnectionRecord r = Record(ConnectMediaScale, paper_xyz, Side(kSpaceXYZ));
  const Triple white = Connect(r, {31595, 32768, 27030});
  // The source multiplies by its media white over D50, so X becomes 31595 * 30720 / 31595 = 30720,
  // which is 0x7800. The destination's two whites are equal and leave that as it is.
  EXPECT_EQ(white, (Triple{0x7800, 0x7C00, 0x6000}));
}

TEST_F(PcsConnectionTest, HalvesOverEveryValue) {
  // A side whose media white is its reference white is the identity on XYZ: the rounding terms
  // (half of 0x8000) never reach the next code.
  const ConnectionSide d50 = Side(kSpaceXYZ);
  Triple all(65536 * 3);
  // Each triple holds one code three times, so 65536 triples take every channel through its whole
  // range.
  for (uint32_t v = 0; v < 65536; ++v) all[3 * v] = all[3 * v + 1] = all[3 * v + 2] = uint16_t(v);
  Triple out(all.size());
  ASSERT_EQ(SideToAbsolute16(&d50, all.data(), out.data(), 65536), kErrNone);
  EXPECT_EQ(out, all);
  ASSERT_EQ(AbsoluteToSide16(&d50, all.data(), out.data(), 65536), kErrNone);
  EXPECT_EQ(out, all);

  // Against the double halves, every value of each channel, for a paper white: within a code
  // (clamped at 65535).
  const ConnectionSide paper = Side(kSpaceXYZ, 0x7800, 0x7C00, 0x7000);
  std::vector<double> d(all.size()), dout(all.size());
  // Both paths start from the same numbers, as a u1.15 code is exactly representable in a double.
  for (size_t i = 0; i < all.size(); ++i) d[i] = DoubleFromU15(all[i]);
  for (int dir = 0; dir < 2; ++dir) {
    // Pass 0 goes to absolute values and pass 1 comes back; the double call below uses the same
    // direction.
    ASSERT_EQ((dir ? AbsoluteToSide16 : SideToAbsolute16)(&paper, all.data(), out.data(), 65536),
              kErrNone);
    ASSERT_EQ((dir ? AbsoluteToSideD : SideToAbsoluteD)(&paper, d.data(), dout.data(), 65536),
              kErrNone);
    int worst = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      // The double result is rounded to the nearest code and capped. The cap matters both ways:
      // one direction scales Z by 28672 / 27030 and would take 65535 to about 69516, the other
      // scales Y by 32768 / 31744 and would take it to about 67649.
      const double expect = std::min(65535.0, std::floor(dout[i] * 32768.0 + 0.5));
      worst = std::max(worst, int(std::fabs(out[i] - expect)));
    }
    EXPECT_LE(worst, 1) << (dir ? "to side" : "to absolute");
  }
}

double MaxOffIdentity(const double* m) {
  double worst = 0;
  // In a row-major 3x3 array the diagonal is at 0, 4 and 8, the indices divisible by 4.
  for (int i = 0; i < 9; ++i) worst = std::max(worst, std::fabs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)));
  return worst;
}

TEST_F(PcsConnectionTest, ConeMatricesAsStored) {
  const ConnectionSide paper = Side(kSpaceXYZ, 0x7800, 0x7C00, 0x6000);
  double m[9];
  for (uint32_t option : {ConnectBradford, ConnectVonKries}) {
    // Equal whites leave nothing to adapt, so what remains off the identity comes from the stored
    // matrices and their printed inverses.
    ASSERT_EQ(Adapt(Record(option, paper, paper), m), kErrNone);
    EXPECT_LT(MaxOffIdentity(m), 1.0 / 65536) << std::hex << option;
  }
  ASSERT_EQ(Adapt(Record(ConnectPerceptualCone, paper, paper), m), kErrNone);
  // The lower bound is deliberate: the perceptual cone is expected to miss the identity by more
  // than the other two do. More exact numbers in its matrices would change output and fail here.
  EXPECT_GT(MaxOffIdentity(m), 3e-4);
  EXPECT_LT(MaxOffIdentity(m), 1e-3);
  // Options without cone matrices scale XYZ itself by the ratio of the whites.
  ASSERT_EQ(Adapt(Record(ConnectMediaScale, paper, Side(kSpaceXYZ)), m), kErrNone);
  // The ratio is destination over source: X is 31595 / 30720, about 1.0285, and Z is 27030 /
  // 24576, about 1.0999.
  const double expect_diag[9] = {31595.0 / 0x7800, 0, 0, 0, 32768.0 / 0x7C00, 0, 0, 0,
                                 27030.0 / 0x6000};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m[i], expect_diag[i]) << i;

  // The stored inverses are the inverses to their printed precision.
  const std::pair<const double*, const double*> kPairs[] = {{kBradfordCone, kBradfordConeInverse},
                                                            {kVonKriesCone, kVonKriesConeInverse}};
  for (const auto& [a, b] : kPairs) {
    double inv[9];
    ASSERT_EQ(Mat3Invert(a, inv), kErrNone);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv[i], b[i], 1e-6) << i;
  }

  // D50 to D65 with Bradford: the familiar adaptation matrix (published to 7 places from
  // unquantised whites; ours are u1.15).
  const double kD50ToD65[9] = {0.9555766, -0.0230393, 0.0631636,  -0.0282895, 1.0099416,
                               0.0210077, 0.0122982,  -0.0204830, 1.3299098};
  // 31146 / 32768 is about 0.9505 and 35688 / 32768 about 1.0891, the usual D65 white with Y at 1.
  ConnectionSide d65 = Side(kSpaceXYZ, 31146, 32768, 35688);
  ASSERT_EQ(Adapt(Record(ConnectBradford, Side(kSpaceXYZ), d65), m), kErrNone);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], kD50ToD65[i], 1e-3) << i;
}

TEST_F(PcsConnectionTest, BradfordCarriesWhiteToWhite) {
  // A monitor's D50 white, adapted to D65 on the printer side, comes out as the printer's
  // reference white; in Lab, as L* 100 with neutral a*, b*.
  const ConnectionRecord xyz =
      Record(ConnectBradford, Side(kSpaceXYZ), Side(kSpaceXYZ, 31146, 32768, 35688));
  // The source white is adapted to the destination media white and then expressed relative to that
  // white, which brings it back to the D50 reference. Three codes are allowed for the integer
  // stages.
  const Triple w = Connect(xyz, {31595, 32768, 27030});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], kD50WhiteU15[i], 3) << i;
  const ConnectionRecord lab =
      Record(ConnectBradford, Side(kSpaceXYZ), Side(kSpaceLab, 31146, 32768, 35688));
  const Triple l = Connect(lab, {31595, 32768, 27030});
  // Eight codes are about 0.012 of L*, at 652.8 codes per unit; the 16 codes below are 0.0625 of
  // a* or b*, at 256 codes per unit.
  EXPECT_NEAR(l[0], 0xFF00, 8);
  EXPECT_NEAR(l[1], 0x8000, 16);
  EXPECT_NEAR(l[2], 0x8000, 16);
}

// 16-bit values as the doubles they encode, and back.
void ToDouble(uint32_t pcs, const uint16_t* v, double* d) {
  if (pcs == kSpaceLab) {
    // L* 100 is 0xFF00, which gives 65280 / 100 = 652.8 codes per unit. The other two channels
    // have their zero at 0x8000 and use 256 codes per unit.
    d[0] = v[0] / 652.8;
    d[1] = (v[1] - 32768.0) / 256.0;
    d[2] = (v[2] - 32768.0) / 256.0;
  } else {
    for (int i = 0; i < 3; ++i) d[i] = DoubleFromU15(v[i]);
  }
}
// The codes stay fractional and unclamped, so a comparison measures the real distance to the
// 16-bit result instead of hiding part of it in a second rounding.
void ToCodes(uint32_t pcs, const double* d, double* c) {
  if (pcs == kSpaceLab) {
    c[0] = d[0] * 652.8;
    c[1] = d[1] * 256.0 + 32768.0;
    c[2] = d[2] * 256.0 + 32768.0;
  } else {
    for (int i = 0; i < 3; ++i) c[i] = d[i] * 32768.0;
  }
}

// Mid-range colours: white-relative X, Y, Z each between 0.15 and 0.95, in the given PCS. Lab
// magnifies XYZ steps: one code of white-relative XYZ moves a* by about 4 codes here, and by up to
// 30 near black (the linear segment's slope), and XYZ past the white clamps in 16 bits; neither
// says anything about the conversion itself, so those colours are left out.
Triple MidRangeTriples(size_t n, uint32_t seed, uint32_t pcs) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> rel(0.15, 0.95);
  Triple t(3 * n);
  for (size_t i = 0; i < n; ++i) {
    double xyz[3] = {rel(rng), rel(rng), rel(rng)};
    if (pcs == kSpaceLab) {
      double lab[3];
      EXPECT_EQ(XyzToLabD(xyz, lab), kErrNone);
      // Redraw colours whose a* or b* has no 16-bit code.
      if (std::fabs(lab[1]) > 127 || std::fabs(lab[2]) > 127) {
        // The index steps back so that the same slot is drawn again. At i equal to 0 the unsigned
        // value wraps around and the loop's increment brings it back to 0.
        --i;
        continue;
      }
      t[3 * i] = static_cast<uint16_t>(lab[0] * 652.8 + 0.5);
      // The added 32768.5 is the zero offset plus one half for rounding. The limit of 127 keeps
      // the sum positive, so the cast rounds to nearest, and at most 65280, so it fits.
      t[3 * i + 1] = static_cast<uint16_t>(lab[1] * 256 + 32768.5);
      t[3 * i + 2] = static_cast<uint16_t>(lab[2] * 256 + 32768.5);
    } else {
      // The drawn values are relative to white, so they are multiplied by D50 to become XYZ as the
      // connection space stores it.
      for (int k = 0; k < 3; ++k)
        t[3 * i + k] = DoubleToU15(xyz[k] * DoubleFromU15(kD50WhiteU15[k]));
    }
  }
  return t;
}

TEST_F(PcsConnectionTest, SixteenBitAndDoubleAgree) {
  // The two media whites differ, so media scaling and the cone options have real work to do in
  // every pairing.
  const ConnectionSide kPaper[2] = {Side(kSpaceXYZ, 0x7800, 0x7C00, 0x6000),
                                    Side(kSpaceXYZ, 31146, 32768, 35688)};
  for (uint32_t option :
       {ConnectNone, ConnectMediaScale, ConnectPerceptualCone, ConnectBradford, ConnectVonKries}) {
    for (uint32_t sp : {kSpaceXYZ, kSpaceLab}) {
      for (uint32_t dp : {kSpaceXYZ, kSpaceLab}) {
        ConnectionSide s = kPaper[0], d = kPaper[1];
        s.pcs = sp, d.pcs = dp;
        const ConnectionRecord r = Record(option, s, d);
        // The seed is the same each time, so for one source space all options convert the same
        // colours and their errors can be compared.
        const Triple t = MidRangeTriples(5000, 17, sp);
        const Triple got = Connect(r, t);
        std::vector<double> din(t.size()), dout(t.size());
        for (size_t p = 0; p < t.size(); p += 3) ToDouble(sp, &t[p], &din[p]);
        ASSERT_EQ(ConnectPcsD(&r, din.data(), dout.data(), uint32_t(t.size() / 3)), kErrNone);
        double worst = 0;
        for (size_t p = 0; p < t.size(); p += 3) {
          double c[3];
          ToCodes(dp, &dout[p], c);
          for (int i = 0; i < 3; ++i) {
            // The double path can leave the range that 16 bits can hold; such a channel is
            // skipped, since the difference would measure the clamp.
            if (c[i] < 0 || c[i] > 65535) continue;  // clamped in 16 bits only
            worst = std::max(worst, std::fabs(got[p + i] - c[i]));
          }
        }
        // XYZ results carry a code per truncating stage; Lab results the 5-code bound of the
        // integer Lab conversion plus about 4 codes of a* or b* per truncated XYZ code, twice
        // over when Lab comes in and goes out.
        const double bound =
            dp == kSpaceXYZ ? (sp == kSpaceXYZ ? 3 : 5) : (sp == kSpaceXYZ ? 12 : 30);
        EXPECT_LE(worst, bound) << std::hex << option << " " << sp << " -> " << dp;
      }
    }
  }
}

// Long runs of black-scaled Lab and of cone adaptation are taken several triples at a time;
// every triple must come out as it does alone. The inputs reach every L code, a* and b* at both
// ends and in between, so dark nodes below both knees, negative XYZ, clamped results, and groups
// that mix sides of a knee all occur; small reference whites push the white-relative values far
// above 1.
// Every first component with spread and extreme second and third ones, the Lab knee and corners,
// and one triple past a whole number of groups of four.
Triple SweepTriples() {
  Triple t;
  for (uint32_t v = 0; v < 65536; ++v) {
    const uint32_t h = v * 2654435761u;
    t.push_back(uint16_t(v));
    t.push_back(uint16_t(v % 7 == 0 ? 0 : v % 7 == 1 ? 0xFFFF : h >> 16));
    t.push_back(uint16_t(v % 5 == 0 ? 0xFFFF : v % 5 == 1 ? 0x8000 : h & 0xFFFF));
  }
  for (uint32_t l : {0u, 1u, 5222u, 5223u, 0xFF00u, 0xFFFFu}) {
    for (uint32_t ab : {0u, 0x8000u, 0xFFFFu}) {
      t.insert(t.end(), {uint16_t(l), uint16_t(ab), uint16_t(0xFFFF - ab)});
    }
  }
  t.insert(t.end(), {0x7000, 0x9000, 0x7000});  // the count is not a whole number of groups
  return t;
}

TEST_F(PcsConnectionTest, RunsMatchOneTripleAtATime) {
  const Triple t = SweepTriples();
  const uint32_t count = uint32_t(t.size() / 3);
  const ConnectionSide small{kSpaceLab, {0x0100, 0x0200, 0x0180}, {0x0100, 0x0200, 0x0180}};
  const ConnectionSide odd{kSpaceLab, {0xF000, 0x0040, 0x8000}, {0xF000, 0x0040, 0x8000}};
  const ConnectionSide paper = Side(kSpaceLab, 0x7800, 0x7C00, 0x6000);
  // A white component of 1 divides by 1, which the reciprocal multiply cannot stand for.
  const ConnectionSide unit = Side(kSpaceLab, 1, 0x7C00, 0x6000);
  auto as = [](ConnectionSide side, uint32_t pcs) {
    side.pcs = pcs;
    return side;
  };
  struct Case {
    uint32_t option;
    int32_t black_scaling;
    ConnectionSide source, destination;
  };
  const Case kCases[] = {
      // Equal sides leave only the black scaling.
      {ConnectNone, 1, Side(kSpaceLab), Side(kSpaceLab)},
      {ConnectNone, -1, Side(kSpaceLab), Side(kSpaceLab)},
      {ConnectNone, 1, small, small},
      {ConnectNone, -1, odd, odd},
      // Cone adaptation from either PCS to XYZ, to Lab, and after black scaling.
      {ConnectPerceptualCone, 0, paper, as(Side(kSpaceXYZ, 31146, 32768, 35688), kSpaceXYZ)},
      {ConnectPerceptualCone, 1, Side(kSpaceLab), as(paper, kSpaceXYZ)},
      {ConnectBradford, 0, as(paper, kSpaceXYZ), Side(kSpaceXYZ)},
      {ConnectVonKries, -1, small, as(odd, kSpaceXYZ)},
      {ConnectBradford, 0, odd, as(small, kSpaceXYZ)},
      {ConnectBradford, 0, paper, Side(kSpaceLab, 31146, 32768, 35688)},
      {ConnectBradford, 0, unit, as(paper, kSpaceXYZ)},
      {ConnectBradford, 0, paper, as(unit, kSpaceXYZ)},
  };
  for (const Case& c : kCases) {
    ConnectionRecord r = Record(c.option, c.source, c.destination);
    r.black_scaling = c.black_scaling;
    Triple alone(t.size());
    for (uint32_t p = 0; p < count; ++p) {
      ASSERT_EQ(ConnectPcs16(&r, &t[3 * p], &alone[3 * p], 1), kErrNone);
    }
    const Triple run = Connect(r, t);
    Triple in_place = t;
    ASSERT_EQ(ConnectPcs16(&r, in_place.data(), in_place.data(), count), kErrNone);
    size_t mismatches = 0, first = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
      if (run[i] != alone[i] || in_place[i] != alone[i]) {
        ++mismatches;
        first = std::min(first, i);
      }
    }
    EXPECT_EQ(mismatches, 0u) << std::hex << "option " << c.option << ", scaling "
                              << c.black_scaling << ", source white Y "
                              << c.source.reference_white[1] << ", first at value " << first;
    EXPECT_NE(run, t) << "the connection must change values";
  }
}

// The batch loops' AVX2 forms against the scalar form, each forced, byte for byte: the cone
// adaptation into XYZ from either PCS and the black scaling of Lab values in both directions, apart
// and in place. Sides whose whites the batches refuse (a component of 1) or whose PCS they do not
// take run scalar under both paths.
TEST_F(PcsConnectionTest, VectorFormsEqualTheScalarForm) {
  if (!PathAvailable(ForcedPath::kAvx2Gather)) GTEST_SKIP() << "this processor has no AVX2";
  const Triple t = SweepTriples();
  const uint32_t count = uint32_t(t.size() / 3);
  const ConnectionSide lab = Side(kSpaceLab), xyz = Side(kSpaceXYZ);
  const ConnectionSide paper = Side(kSpaceLab, 0x7800, 0x7C00, 0x6000);
  const ConnectionSide small{kSpaceLab, {0x0100, 0x0200, 0x0180}, {0x0100, 0x0200, 0x0180}};
  const ConnectionSide small_xyz{kSpaceXYZ, {0x0100, 0x0200, 0x0180}, {0x0100, 0x0200, 0x0180}};
  const ConnectionSide unit_xyz = Side(kSpaceXYZ, 1, 0x7C00, 0x6000);
  struct Case {
    uint32_t option;
    int32_t black_scaling;
    ConnectionSide source, destination;
  };
  const Case kCases[] = {
      {ConnectBradford, 0, paper, xyz},
      {ConnectVonKries, 0, Side(kSpaceXYZ, 0x7800, 0x7C00, 0x6000), xyz},
      {ConnectPerceptualCone, 0, lab, Side(kSpaceXYZ, 31146, 32768, 35688)},
      {ConnectBradford, 0, small, small_xyz},
      {ConnectNone, 1, lab, lab},
      {ConnectNone, -1, paper, paper},
      {ConnectNone, 1, small, small},
      {ConnectPerceptualCone, 1, paper, xyz},
      {ConnectBradford, -1, small, small_xyz},
      {ConnectBradford, 0, paper, unit_xyz},
      {ConnectBradford, 0, paper, lab},
  };
  for (const Case& c : kCases) {
    ConnectionRecord r = Record(c.option, c.source, c.destination);
    r.black_scaling = c.black_scaling;
    for (bool in_place : {false, true}) {
      auto run = [&] {
        Triple out = in_place ? t : Triple(t.size(), 0xBEEF);
        EXPECT_EQ(ConnectPcs16(&r, in_place ? out.data() : t.data(), out.data(), count), kErrNone);
        return out;
      };
      const Triple scalar = testkit::Scalar(run);
      const Triple vector = testkit::WithPath(ForcedPath::kAvx2Gather, run);
      size_t first = 0;
      while (first < t.size() && scalar[first] == vector[first]) ++first;
      EXPECT_EQ(first, t.size()) << std::hex << "option " << c.option << ", scaling "
                                 << c.black_scaling << (in_place ? ", in place" : "")
                                 << ": first difference at value " << std::dec << first;
      EXPECT_NE(scalar, t) << "the connection must change values";
    }
  }
}

TEST_F(PcsConnectionTest, UnconvertibleSidesWriteNothing) {
  const ConnectionSide rgb = Side(kSpaceRGB);
  const std::pair<ConnectionSide, ConnectionSide> kPairs[] = {{rgb, Side(kSpaceLab)},
                                                              {Side(kSpaceXYZ), rgb}};
  for (uint32_t option : {ConnectNone, ConnectMediaScale, ConnectBradford}) {
    // The pair is copied, so changing d below leaves the table as it is for the next option.
    for (auto [s, d] : kPairs) {
      d.media_white[0] = 0x7000;  // different whites, so media scaling converts
      const ConnectionRecord r = Record(option, s, d);
      // The fill must survive the call, which means the spaces have to be checked before the first
      // triple is written, not as the conversion goes along.
      Triple out(6, 0xBEEF);
      const Triple in = {1, 2, 3, 4, 5, 6};
      EXPECT_EQ(ConnectPcs16(&r, in.data(), out.data(), 2), kErrBadArgument);
      EXPECT_EQ(out, Triple(6, 0xBEEF)) << std::hex << option;
      std::vector<double> dout(6, -7.0);
      const std::vector<double> din = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
      EXPECT_EQ(ConnectPcsD(&r, din.data(), dout.data(), 2), kErrBadArgument);
      EXPECT_EQ(dout, std::vector<double>(6, -7.0)) << std::hex << option;
    }
  }
  // Two sides of the same unconvertible space meet as a copy.
  const Triple in = {1, 2, 3};
  // A copy needs no knowledge of the space, so equal spaces are accepted here although RGB is
  // refused when it has to be converted.
  EXPECT_EQ(Connect(Record(ConnectNone, rgb, rgb), in), in);
  // A zero white would divide by zero: refused.
  const ConnectionSide zero = Side(kSpaceXYZ, 0, 32768, 27030);
  Triple out(3);
  const ConnectionRecord zero_record = Record(ConnectMediaScale, zero, Side(kSpaceLab));
  EXPECT_EQ(ConnectPcs16(&zero_record, in.data(), out.data(), 1), kErrBadArgument);
  // The single half is called directly as well, because it can be used without a record and has to
  // refuse the zero by itself.
  EXPECT_EQ(SideToAbsolute16(&zero, in.data(), out.data(), 1), kErrBadArgument);
}

TEST_F(PcsConnectionTest, NullPointersAreRefused) {
  const ConnectionRecord r = Record(ConnectNone, Side(kSpaceXYZ), Side(kSpaceLab));
  const ConnectionSide s = Side(kSpaceXYZ);
  uint16_t v[3] = {1, 2, 3};
  double d[3] = {0.1, 0.2, 0.3}, m[9];
  ProfileHandle handles[2] = {nullptr, nullptr};
  int32_t intents[2] = {0, 0};
  ConnectionRecord out{};
  struct Case {
    const char* name;
    ErrorCode result;
  };
  // The calls run while the table is built and the loop only compares their codes, so one wrong
  // answer does not keep the others from being reported.
  const Case kCases[] = {
      {"prepare profiles", PrepareConnection(nullptr, intents, ConnectAuto, &out)},
      {"prepare intents", PrepareConnection(handles, nullptr, ConnectAuto, &out)},
      {"prepare record", PrepareConnection(handles, intents, ConnectAuto, nullptr)},
      {"prepare null handles", PrepareConnection(handles, intents, ConnectAuto, &out)},
      {"fill side", FillConnectionSide(nullptr, nullptr)},
      {"16 record", ConnectPcs16(nullptr, v, v, 1)},
      {"16 in", ConnectPcs16(&r, nullptr, v, 1)},
      {"16 out", ConnectPcs16(&r, v, nullptr, 1)},
      {"D record", ConnectPcsD(nullptr, d, d, 1)},
      {"D in", ConnectPcsD(&r, nullptr, d, 1)},
      {"cone record", ConeAdaptationMatrix(nullptr, m)},
      {"cone m", ConeAdaptationMatrix(&r, nullptr)},
      {"to absolute side", SideToAbsolute16(nullptr, v, v, 1)},
      {"to side in", AbsoluteToSide16(&s, nullptr, v, 1)},
      {"to absolute D out", SideToAbsoluteD(&s, d, nullptr, 1)},
      {"to side D side", AbsoluteToSideD(nullptr, d, d, 1)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.result, kErrBadArgument) << c.name;
  // A count of zero does not excuse a null pointer: the arguments are refused even though no
  // triple would be read.
  EXPECT_EQ(ConnectPcs16(&r, nullptr, v, 0), kErrBadArgument);
}

TEST_F(PcsConnectionTest, AllocationFailures) {
  // Preparing loads tags from both profiles: every failure reports memory, none is taken for a
  // missing white point.
  const ProfileImage a = Display().Build(), b = Printer(0xF000, 0xF800, 0xC000).Build();
  const int32_t intents[2] = {0, 0};
  ConnectionRecord r{};
  ProfileHandle h[2] = {nullptr, nullptr};
  // The body may run many times, so it starts from scratch by opening both profiles again, and it
  // gives back what it opened whenever it reports an error.
  const uint64_t failures = testkit::RunCodedThroughAllocationFailures([&] {
    h[0] = OpenImage(a);
    h[1] = OpenImage(b);
    // A failed open answers with the store's code, as the open export reports it.
    ErrorCode code =
        h[0] != nullptr && h[1] != nullptr ? kErrNone : static_cast<ErrorCode>(GetStoreError());
    // Preparation runs only when both opens succeeded, so its code cannot mask the memory error of
    // a failed open.
    if (code == kErrNone) code = PrepareConnection(h, intents, ConnectAuto, &r);
    if (code != kErrNone) {
      // Either handle can be null at this point, when its open was the call that failed.
      CloseProfile(h[0]);
      CloseProfile(h[1]);
    }
    return code;
  });
  // The minimum shows that failures really were injected at several points; with none, the checks
  // below would pass without testing anything.
  EXPECT_GE(failures, 4u);
  EXPECT_EQ(r.option, ConnectPerceptualCone);
  EXPECT_EQ(r.destination.media_white[0], 31146) << "D65 for the monitor-to-printer junction";

  // The conversions take no memory at all: per-node use stays allocation-free.
  Triple t = RandomTriples(100, 3, kSpaceXYZ);
  EXPECT_EQ(testkit::RunCodedThroughAllocationFailures(
                [&] { return ConnectPcs16(&r, t.data(), t.data(), 100); }),
            0u);
  // 300 doubles are 100 triples, matching the count passed below.
  std::vector<double> d(300, 0.5);
  EXPECT_EQ(testkit::RunCodedThroughAllocationFailures(
                [&] { return ConnectPcsD(&r, d.data(), d.data(), 100); }),
            0u);
}

// Installed profiles: a display joined to a printer the way the sampler joins them.
TEST_F(PcsConnectionTest, InstalledDisplayToPrinter) {
  const testkit::SystemProfile* display = testkit::FindSystemProfile("sRGB.icc");
  std::vector<const testkit::SystemProfile*> printers =
      testkit::FindSystemProfiles(kClassPrinter, kSpaceCMYK);
  // The outcome depends on the machine, so a missing profile skips the test instead of failing it.
  if (display == nullptr || printers.empty()) GTEST_SKIP() << "no display and printer pair";
  ProfileHandle h[2] = {OpenProfile(kModeFile, display->path.c_str(), 0),
                        OpenProfile(kModeFile, printers[0]->path.c_str(), 0)};
  ASSERT_NE(h[0], nullptr);
  ASSERT_NE(h[1], nullptr);
  const int32_t intents[2] = {1, 1};
  ConnectionRecord r{};
  ASSERT_EQ(PrepareConnection(h, intents, ConnectBradford, &r), kErrNone);
  EXPECT_EQ(r.source.pcs, display->pcs);
  EXPECT_EQ(r.destination.pcs, printers[0]->pcs);
  // The installed printer's own white must have been replaced, because this is a
  // monitor-to-printer junction with a cone option.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.destination.media_white[i], kD65WhiteU15[i]);
  const Triple white =
      Connect(r, {r.source.media_white[0], r.source.media_white[1], r.source.media_white[2]});
  if (r.destination.pcs == kSpaceLab) {
    // The input is the display's media white as installed, which need not be exactly D50, so the
    // tolerance is wide: 700 codes are about 1.07 of L*. An XYZ destination is not checked.
    EXPECT_NEAR(white[0], 0xFF00, 700) << "near L* 100";
  }
  CloseProfile(h[0]);
  CloseProfile(h[1]);
}

}  // namespace
}  // namespace novra
