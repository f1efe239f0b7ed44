#include "color/pipeline_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/sig.h"
#include "color/parametric_curve.h"
#include "color/shaper_model.h"
#include "profile/tag_codecs.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::IccBuilder;
using testkit::PipelineContents;

class PipelineModelTest : public testkit::ProfileTestBase {
 protected:
  // A version-4 profile with the pipeline as A2B0 (a_to_b) or B2A0.
  ProfileHandle OpenPipelineProfile(const PipelineContents& p, uint32_t space, uint32_t pcs) {
    return Open(IccBuilder()
                    .Version(0x04300000)
                    .DeviceClass(Sig("prtr"))
                    .ColorSpace(space)
                    .Pcs(pcs)
                    .Tag(Sig(p.a_to_b ? "A2B0" : "B2A0"), PipelineTagData(p))
                    .Build());
  }
  PipelineModelPtr OpenModel(ProfileHandle h, bool a2b) {
    PipelineModelPtr m(a2b ? OpenA2BPipeline(h, 0, &err) : OpenB2APipeline(h, 0, &err));
    EXPECT_NE(m, nullptr) << "error " << err;
    return m;
  }
};

std::vector<uint16_t> Eval(const PipelineModel& m, std::vector<uint16_t> in) {
  std::vector<uint16_t> out(static_cast<size_t>(m.outputs));
  EvalPipeline(m, kPipelineWhole, in.data(), out.data());
  return out;
}

TEST_F(PipelineModelTest, LabSidesChangeBetweenTheTwoEncodings) {
  // Identity pipelines: what comes out is the encoding change alone. Version-4 L* 100 is 65535 and
  // a*, b* 0 is 0x8080; the engine's are 0xFF00 and 0x8000.
  PipelineContents to_pcs;
  to_pcs.b = testkit::IdentityCurves(3);
  PipelineModelPtr a2b = OpenModel(OpenPipelineProfile(to_pcs, kSpaceRGB, kSpaceLab), true);
  ASSERT_NE(a2b, nullptr);
  PipelineContents from_pcs = to_pcs;
  from_pcs.a_to_b = false;
  PipelineModelPtr b2a = OpenModel(OpenPipelineProfile(from_pcs, kSpaceRGB, kSpaceLab), false);
  ASSERT_NE(b2a, nullptr);
  struct Case {
    uint16_t v4, engine;
  };
  const Case cases[] = {{65535, 0xFF00}, {0x8080, 0x8000}, {0, 0}, {257, 256}, {0x4040, 0x4000}};
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(*a2b, {c.v4, c.v4, c.v4})[0], c.engine) << c.v4;
    EXPECT_EQ(Eval(*b2a, {c.engine, c.engine, c.engine})[2], c.v4) << c.engine;
  }
  // Engine codes above L* 100 have no version-4 code: held at the top.
  EXPECT_EQ(Eval(*b2a, {0xFFFF, 0, 0})[0], 65535);
  // XYZ is coded alike: nothing changes.
  PipelineModelPtr xyz = OpenModel(OpenPipelineProfile(to_pcs, kSpaceRGB, kSpaceXYZ), true);
  ASSERT_NE(xyz, nullptr);
  EXPECT_EQ(Eval(*xyz, {0x8000, 0x1234, 65535}), (std::vector<uint16_t>{0x8000, 0x1234, 65535}));
}

TEST_F(PipelineModelTest, LatticeWithItsOwnGridPerInputInterpolatesALinearFunctionExactly) {
  // Node values a linear function of the node coordinates: simplex interpolation reproduces it
  // anywhere, on grids of different sizes per input, in 16 and 8 bits.
  for (int precision : {2, 1}) {
    PipelineContents p;
    p.in = 4;
    p.out = 3;
    p.a = testkit::IdentityCurves(4);
    p.b = testkit::IdentityCurves(3);
    p.grid = {2, 3, 5, 9};
    p.precision = precision;
    auto f = [](const double* x, int j) {
      const double w[3][4] = {{0.5, 0.25, 0.125, 0.125}, {0.1, 0.2, 0.3, 0.4}, {1, 0, 0, 0}};
      double s = 0;
      for (int k = 0; k < 4; ++k) s += w[j][k] * x[k];
      return s;
    };
    for (int i = 0; i < 2 * 3 * 5 * 9; ++i) {
      int rest = i;
      double x[4];
      for (int k = 3; k >= 0; --k) {
        x[k] = static_cast<double>(rest % p.grid[static_cast<size_t>(k)]) /
               (p.grid[static_cast<size_t>(k)] - 1);
        rest /= p.grid[static_cast<size_t>(k)];
      }
      for (int j = 0; j < 3; ++j) {
        const double v = f(x, j) * 65535.0;
        // 8-bit nodes hold the high byte of a value that is a multiple of 257.
        p.clut.push_back(precision == 2 ? static_cast<uint16_t>(std::lround(v))
                                        : static_cast<uint16_t>(std::lround(v / 257.0) * 257));
      }
    }
    PipelineModelPtr m = OpenModel(OpenPipelineProfile(p, kSpaceCMYK, kSpaceXYZ), true);
    ASSERT_NE(m, nullptr);
    const uint16_t points[][4] = {{0, 0, 0, 0},
                                  {65535, 65535, 65535, 65535},
                                  {12345, 40000, 777, 65000},
                                  {32768, 16384, 49152, 8192},
                                  {65534, 1, 30000, 65535}};
    for (const auto& pt : points) {
      double x[4];
      for (int k = 0; k < 4; ++k) x[k] = pt[k] / 65535.0;
      const std::vector<uint16_t> out = Eval(*m, {pt[0], pt[1], pt[2], pt[3]});
      for (int j = 0; j < 3; ++j) {
        const double want = f(x, j) * 65535.0;
        EXPECT_NEAR(out[static_cast<size_t>(j)], want, precision == 2 ? 1.5 : 200.0)
            << "precision " << precision << " output " << j;
      }
    }
  }
}

TEST_F(PipelineModelTest, ElementsRunInTheirOrderWithMatrixOffsets) {
  // mAB: A (gamma 2) → lattice (identity) → M (identity) → matrix (halves X, adds 0.25 to Z) →
  // B (para gamma 0.5). Each element leaves a mark a wrong order would change.
  PipelineContents p;
  p.a = {testkit::GammaTagData(2.0), testkit::GammaTagData(1.0), testkit::GammaTagData(1.0)};
  p.grid = {17, 17, 17};
  p.m = testkit::IdentityCurves(3);
  p.matrix = true;
  const double matrix[12] = {0.5, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.25};
  std::copy(matrix, matrix + 12, p.matrix_values);
  p.b = testkit::IdentityCurves(3);
  p.b[0] = testkit::ParaTagData(0, {0.5});
  PipelineModelPtr m = OpenModel(OpenPipelineProfile(p, kSpaceRGB, kSpaceXYZ), true);
  ASSERT_NE(m, nullptr);
  const std::vector<uint16_t> out = Eval(*m, {32768, 32768, 32768});
  const double x = 32768 / 65535.0;
  EXPECT_NEAR(out[0], std::sqrt(x * x * 0.5) * 65535.0, 40.0);
  EXPECT_NEAR(out[1], 32768, 1.0);
  EXPECT_NEAR(out[2], (x + 0.25) * 65535.0, 1.0);
  // The offset row clamps at 1.
  EXPECT_EQ(Eval(*m, {0, 0, 65535})[2], 65535);

  // mBA: B (identity) → matrix (swaps X and Y) → M (gamma 2 on the first) → lattice → A.
  PipelineContents q;
  q.a_to_b = false;
  q.b = testkit::IdentityCurves(3);
  q.matrix = true;
  const double swap[12] = {0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
  std::copy(swap, swap + 12, q.matrix_values);
  q.m = {testkit::GammaTagData(2.0), testkit::GammaTagData(1.0), testkit::GammaTagData(1.0)};
  q.grid = {2, 2, 2};
  q.a = testkit::IdentityCurves(3);
  PipelineModelPtr n = OpenModel(OpenPipelineProfile(q, kSpaceRGB, kSpaceXYZ), false);
  ASSERT_NE(n, nullptr);
  const std::vector<uint16_t> back = Eval(*n, {0, 32768, 65535});
  EXPECT_NEAR(back[0], x * x * 65535.0, 40.0);  // Y moved to the first channel, then squared
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 65535);
}

TEST_F(PipelineModelTest, OpenRefusesShapesTheSamplerCannotUseAndPassesOverOtherTypes) {
  PipelineContents two;
  two.in = 2;
  two.out = 2;
  two.b = testkit::IdentityCurves(2);
  ProfileHandle h = OpenPipelineProfile(two, Sig("2CLR"), kSpaceLab);
  EXPECT_EQ(OpenA2BPipeline(h, 0, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  // An mBA tag under A2B0 is not read backwards, and a version-2 LUT is not a pipeline: quietly.
  PipelineContents backwards;
  backwards.a_to_b = false;
  backwards.b = testkit::IdentityCurves(3);
  h = Open(IccBuilder().Tag(Sig("A2B0"), PipelineTagData(backwards)).Build());
  EXPECT_EQ(OpenA2BPipeline(h, 0, &err), nullptr);
  EXPECT_EQ(err, kErrNone);
  h = Open(testkit::LutPrinter(kSpaceCMYK, kSpaceLab, {}, {}).Build());
  EXPECT_EQ(OpenB2APipeline(h, 0, &err), nullptr);
  EXPECT_EQ(err, kErrNone);
  EXPECT_EQ(OpenB2APipeline(h, 4, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
}

TEST_F(PipelineModelTest, EveryAllocationFailureOfAnOpenIsReportedAndClean) {
  // Every element, both lattice precisions and both curve types, so each table and copy the open
  // makes is among the allocations failed; and a matrix/TRC model with parametric curves.
  PipelineContents p;
  p.a_to_b = false;
  p.out = 4;
  p.b = testkit::IdentityCurves(3);
  p.b[1] = testkit::ParaTagData(0, {2.0});
  p.matrix = true;
  p.m = {testkit::CurveTagData({0, 20000, 65535}), testkit::IdentityCurves(1)[0],
         testkit::ParaTagData(3, {2.4, 0.9, 0.1, 0.08, 0.04})};
  p.grid = {3, 4, 5};
  p.a = {testkit::GammaTagData(1.2), testkit::CurveTagData({0, 30000, 65535}),
         testkit::IdentityCurves(1)[0], testkit::ParaTagData(0, {0.9})};
  const testkit::ProfileImage printer = IccBuilder()
                                            .Version(0x04300000)
                                            .DeviceClass(Sig("prtr"))
                                            .ColorSpace(kSpaceCMYK)
                                            .Pcs(kSpaceLab)
                                            .Tag(Sig("B2A0"), PipelineTagData(p))
                                            .Build();
  IccBuilder b = testkit::MatrixTrcDisplay().Version(0x04400000);
  b.ReplaceTag(Sig("rTRC"), testkit::ParaTagData(0, {2.2}));
  const testkit::ProfileImage display = b.Build();
  // The profile is opened and closed inside each attempt: the tags an open loads stay with the
  // profile and would otherwise count as left behind.
  auto attempt = [&](const testkit::ProfileImage& image, bool pipeline) {
    ProfileHandle h = OpenImage(image);
    if (h == nullptr) return kErrMemory;
    ErrorCode e = kErrNone;
    bool made = false;
    if (pipeline) {
      PipelineModelPtr m(OpenB2APipeline(h, 0, &e));
      made = m != nullptr;
    } else {
      ShaperModelPtr m(OpenShaperModel(h, &e));
      made = m != nullptr;
    }
    CloseProfile(h);
    return testkit::OutcomeOf(made, e);
  };
  // Record, model, head, tail, pre curves and lattice at the least; the shaper's tables.
  EXPECT_GE(testkit::RunCodedThroughAllocationFailures([&] { return attempt(printer, true); }), 6u);
  EXPECT_GE(testkit::RunCodedThroughAllocationFailures([&] { return attempt(display, false); }),
            3u);
}

TEST(ParametricCurveTest, EachFunctionTypeAtPointsOnBothSidesOfItsThreshold) {
  auto curve = [](uint16_t function, std::vector<double> params) {
    ParametricCurve c;
    c.function = function;
    c.param_count = static_cast<uint32_t>(params.size());
    for (size_t i = 0; i < params.size(); ++i) c.params[i] = testkit::ToS15(params[i]);
    return c;
  };
  auto s15 = [](double v) { return testkit::ToS15(v) / 65536.0; };
  const double g = s15(2.4), a = s15(1 / 1.055), b = s15(0.055 / 1.055), c = s15(1 / 12.92);
  const double d = s15(0.04045);
  struct Case {
    const char* what;
    ParametricCurve curve;
    double x, y;
  };
  const Case cases[] = {
      {"type 0", curve(0, {2.2}), 0.5, std::pow(0.5, s15(2.2))},
      {"type 0 at 0", curve(0, {2.2}), 0.0, 0.0},
      {"type 1 above -b/a", curve(1, {2.0, 1.0, -0.25}), 0.6, 0.35 * 0.35},
      {"type 1 below -b/a", curve(1, {2.0, 1.0, -0.25}), 0.1, 0.0},
      {"type 2 below -b/a", curve(2, {2.0, 1.0, -0.25, 0.125}), 0.1, 0.125},
      {"type 2 above", curve(2, {2.0, 1.0, -0.25, 0.125}), 0.6, 0.35 * 0.35 + 0.125},
      {"type 3 (sRGB) power side", curve(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}),
       0.5, std::pow(a * 0.5 + b, g)},
      {"type 3 (sRGB) linear side", curve(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}),
       0.02, c * 0.02},
      {"type 3 at its threshold", curve(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}), d,
       std::pow(a * d + b, g)},
      {"type 4 offsets", curve(4, {1.0, 0.5, 0.0, 2.0, 0.5, 0.25, 0.125}), 0.25, 0.625},
      {"type 4 power side", curve(4, {1.0, 0.5, 0.0, 2.0, 0.5, 0.25, 0.125}), 0.75, 0.625},
      {"clamped above 1", curve(4, {1.0, 1.0, 0.0, 1.0, 0.0, 0.5, 0.0}), 0.9, 1.0},
      {"clamped below 0", curve(4, {1.0, 1.0, 0.0, 1.0, 0.5, 0.0, -0.5}), 0.25, 0.0},
      {"negative base is 0", curve(3, {0.5, 1.0, -0.5, 0.0, 0.0}), 0.25, 0.0},
  };
  for (const Case& t : cases) {
    EXPECT_NEAR(EvalParametric(t.curve, t.x), t.y, 1e-9) << t.what;
  }
}

// Entries asked for one by one equal the complete table at every code, where runs of the table's
// series start: at the threshold, near a zero base (steps too large for the series), on falling
// bases (negative slope) and on a constant base. Entries not asked for are left alone.
TEST(ParametricCurveTest, SingleEntriesEqualTheCompleteTable) {
  auto para = [](uint16_t function, std::vector<double> params) {
    ToneCurve c;
    c.type = kTypeParametric;
    c.para.function = function;
    c.para.param_count = static_cast<uint32_t>(params.size());
    for (size_t i = 0; i < params.size(); ++i) c.para.params[i] = testkit::ToS15(params[i]);
    return c;
  };
  const struct {
    const char* what;
    ToneCurve curve;
  } cases[] = {
      {"type 0 gamma 2.2", para(0, {2.2})},
      {"type 0 exponent 0", para(0, {0.0})},
      {"type 1 threshold inside", para(1, {2.0, 1.0, -0.25})},
      {"type 1 falling base crossing zero", para(1, {1.7, -1.0, 0.6})},
      {"type 2 tiny slope", para(2, {2.4, 0.0001, 0.0, 0.1})},
      {"type 3 sRGB", para(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045})},
      {"type 3 falling base", para(3, {0.45, -0.9, 1.0, 0.5, 0.2})},
      {"type 4 zero slope", para(4, {2.0, 0.0, 0.5, 1.0, 0.3, 0.1, 0.05})},
      {"type 4 zero base from the threshold", para(4, {2.2, 1.0, -0.3, 0.0, 0.3, 0.0, 0.0})},
      // Steep exponents narrow the steps the series may take: runs begin only near the top, or
      // nowhere.
      {"type 0 exponent 300", para(0, {300.0})},
      {"type 0 exponent 32767", para(0, {32767.0})},
      {"type 1 exponent -700 falling", para(1, {-700.0, 2.0, -0.5})},
  };
  std::vector<uint16_t> every(65536), table(65536), entries(65536);
  for (uint32_t v = 0; v < 65536; ++v) every[v] = static_cast<uint16_t>(v);
  const std::vector<uint16_t> sparse = {65535, 0, 257, 1000, 20000, 13107, 2650, 40000};
  for (const auto& t : cases) {
    ASSERT_EQ(BuildToneCurveTable(t.curve, table.data()), kErrNone) << t.what;
    std::fill(entries.begin(), entries.end(), uint16_t{0xBEEF});
    ASSERT_EQ(BuildToneCurveEntries(t.curve, every.data(), 65536, entries.data()), kErrNone);
    for (uint32_t v = 0; v < 65536; ++v) {
      ASSERT_EQ(entries[v], table[v]) << t.what << " at " << v;
    }
    std::fill(entries.begin(), entries.end(), uint16_t{0xBEEF});
    ASSERT_EQ(BuildToneCurveEntries(t.curve, sparse.data(), int32_t(sparse.size()), entries.data()),
              kErrNone);
    uint32_t untouched = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
      const bool asked = std::find(sparse.begin(), sparse.end(), v) != sparse.end();
      if (asked) {
        EXPECT_EQ(entries[v], table[v]) << t.what << " at " << v;
      }
      untouched += !asked && entries[v] == 0xBEEF;
    }
    EXPECT_EQ(untouched, 65536u - sparse.size()) << t.what;
  }
  ToneCurve unknown = para(5, {1.0});
  EXPECT_EQ(BuildToneCurveEntries(unknown, every.data(), 1, entries.data()), kErrBadArgument);
  EXPECT_EQ(BuildToneCurveEntries(cases[0].curve, nullptr, 1, entries.data()), kErrBadArgument);
  EXPECT_EQ(BuildToneCurveEntries(cases[0].curve, every.data(), -1, entries.data()),
            kErrBadArgument);
}

TEST_F(PipelineModelTest, MatrixTrcModelExpandsParametricCurvesIntoCompleteTables) {
  IccBuilder b = testkit::MatrixTrcDisplay().Version(0x04400000);
  const Bytes srgb = testkit::ParaTagData(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  b.ReplaceTag(Sig("rTRC"), srgb).ReplaceTag(Sig("gTRC"), srgb);
  b.ReplaceTag(Sig("bTRC"), testkit::ParaTagData(0, {1.8}));
  ProfileHandle h = Open(b.Build());
  ShaperModelPtr m(OpenShaperModel(h, &err));
  ASSERT_NE(m, nullptr) << err;
  ParametricCurve s;
  s.function = 3;
  s.param_count = 5;
  const double p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  for (int i = 0; i < 5; ++i) s.params[i] = testkit::ToS15(p[i]);
  for (const ShaperCurve* c : {&m->red, &m->green}) {
    ASSERT_EQ(c->count, 65536u);
    for (uint32_t v : {0u, 1000u, 2650u, 2660u, 30000u, 65535u}) {
      EXPECT_EQ(c->entries.get()[v],
                static_cast<uint16_t>(EvalParametric(s, v / 65535.0) * 65535.0 + 0.5))
          << v;
    }
  }
  ASSERT_EQ(m->blue.count, 65536u);
  EXPECT_NEAR(m->blue.entries.get()[32768], std::pow(32768 / 65535.0, 1.8) * 65535.0, 1.0);
  EXPECT_EQ(m->blue.entries.get()[65535], 65535);
}

}  // namespace
}  // namespace novra
