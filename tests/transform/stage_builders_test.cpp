/*
 * Checks the builders that sample a LUT, matrix/TRC or pipeline model into a lattice record with
 * 17 points per input, and the stage functions that carry an existing record through one more
 * model. Tests make a synthetic model, run a builder, then recompute node values with the point
 * evaluators (EvalClut16, EvalClut8, EvalCurve, EvalPipeline) or with integer matrix arithmetic
 * written out in the test. Lattice and curve regions are copied out of the record and compared
 * exactly, so rounding terms and shifts are part of what is checked. The last tests cover refused
 * arguments and failed allocations, where a builder must return null and report through the
 * fixture's shared err.
 */
#include "transform/stage_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

#include "base/alloc.h"
#include "base/sig.h"
#include "color/curve.h"
#include "color/lut_model.h"
#include "color/mat3.h"
#include "color/pcs_encoding.h"
#include "color/pipeline_model.h"
#include "color/shaper_model.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

using testkit::LutContents;

// Code value of each lattice node: 4096 * k, except that node 16 is 65535 because 65536 does not
// fit in 16 bits.
constexpr uint16_t kP[17] = {0,     4096,  8192,  12288, 16384, 20480, 24576, 28672, 32768,
                             36864, 40960, 45056, 49152, 53248, 57344, 61440, 65535};

// Keeps every model opened through Model() alive until TearDown, so tests can hold plain pointers
// and open several models in one body.
class StageTest : public testkit::ProfileTestBase {
 protected:
  void TearDown() override {
    // Models go before the base class tears down its own state, so none of them outlives the
    // profiles it was opened from.
    models_.clear();
    ProfileTestBase::TearDown();
  }

  // The A2B0 (or B2A0) tag of a profile whose data space is `space` and PCS `pcs`, opened.
  const LutModel* Model(const LutContents& tag, bool eight_bit, uint32_t space, uint32_t pcs,
                        bool a2b = true) {
    // The profile is built with both directions. The one not under test gets the same tag with its
    // channel counts swapped, no table data and two entries per curve, so its shape fits the same
    // pair of spaces.
    LutContents other = tag;
    std::swap(other.in, other.out);
    other.clut.clear(), other.input_tables.clear(), other.output_tables.clear();
    other.input_entries = other.output_entries = 2;
    const LutContents& a = a2b ? tag : other;
    const LutContents& b = a2b ? other : tag;
    ProfileHandle h = Open(testkit::LutPrinter(space, pcs, a, b, !eight_bit).Build());
    LutModel* m = a2b ? (eight_bit ? OpenA2BLut8(h, 0, &err) : OpenA2BLut16(h, 0, &err))
                      : (eight_bit ? OpenB2ALut8(h, 0, &err) : OpenB2ALut16(h, 0, &err));
    EXPECT_NE(m, nullptr);
    // Ownership passes to the fixture here; the returned pointer must not be freed by the test and
    // is dead after TearDown. A failed open is reported above but still returns null.
    models_.emplace_back(m);
    return m;
  }

 private:
  std::vector<LutModelPtr> models_;
};

// A LUT with pseudo-random tables (8-bit values for mft1).
LutContents RandomLut(int in, int out, int grid, bool eight_bit, uint32_t seed,
                      uint16_t entries = 256) {
  // The same seed gives the same tables, which keeps failures repeatable. For 8-bit tags the
  // entries argument is ignored and 256 is used.
  LutContents s;
  s.in = in, s.out = out, s.grid = grid;
  s.input_entries = s.output_entries = eight_bit ? 256 : entries;
  std::mt19937 rng(seed);
  const uint32_t range = eight_bit ? 256 : 65536;
  auto fill = [&](std::vector<uint16_t>& v, size_t n) {
    v.resize(n);
    for (uint16_t& x : v) x = static_cast<uint16_t>(rng() % range);
  };
  // The three fills draw from one generator, so their order decides the contents. The input tables
  // are overwritten below, but their draws still move the generator on before the output tables
  // are filled.
  fill(s.clut, testkit::LutNodes(s) * static_cast<uint64_t>(out));
  fill(s.input_tables, size_t(in) * s.input_entries);
  fill(s.output_tables, size_t(out) * s.output_entries);
  // Smooth rising input tables with some noise: closer to real tags than white noise.
  for (int c = 0; c < in; ++c) {
    for (int e = 0; e < s.input_entries; ++e) {
      const double x = double(e) / (s.input_entries - 1);
      // The exponent grows by channel (1.0, 1.4, 1.8, 2.2), so a builder that mixes up channels
      // gives different curves. Since x runs from 0 to 1, each table starts at 0 and ends at range
      // - 1 without overflow.
      const double v = std::pow(x, 1.0 + 0.4 * c) * (range - 1);
      s.input_tables[size_t(c) * s.input_entries + e] = static_cast<uint16_t>(v);
    }
  }
  return s;
}

// Copies count 16-bit entries out of a record. The offset is in bytes while the count is in
// entries.
std::vector<uint16_t> Region(const TransformRecord* r, uint32_t offset, size_t count) {
  const uint16_t* p = RegionAt<uint16_t>(r, offset);
  return std::vector<uint16_t>(p, p + count);
}
// The size follows from the record's own channel counts: three inputs and three outputs give 4913
// * 3 = 14739 values, the outputs of a node side by side.
std::vector<uint16_t> LatticeOf(const TransformRecord* r) {
  return Region(r, r->tableOffset, size_t{LatticeNodes(17, r->inputChannels)} * r->outputChannels);
}
// Curves lie one after another, each with 65536 two-byte entries, or 131072 bytes; channel 2
// therefore starts 262144 bytes after the first.
std::vector<uint16_t> CurveOf(const TransformRecord* r, uint32_t offset, int c) {
  return Region(r, offset + static_cast<uint32_t>(c) * 131072, 65536);
}
// Expected full-size curve for a tag curve. It comes from BuildCurveTable, so comparing with it
// shows that a builder picked the right table and channel, not that the expansion itself is right.
std::vector<uint16_t> Table(uint32_t count, const uint16_t* entries) {
  std::vector<uint16_t> t(65536);
  EXPECT_EQ(BuildCurveTable(count, entries, t.data()), kErrNone);
  return t;
}
// Takes n entries from position from and scales 8-bit values to 16 bits. Factor 256 puts the byte
// in the high half (0xAB becomes 0xAB00); factor 257 repeats it (0xABAB), so that 255 reaches
// 65535.
std::vector<uint16_t> Widened(const std::vector<uint16_t>& v, size_t from, size_t n, int factor) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<uint16_t>(v[from + i] * factor);
  return w;
}

// Node coordinates (first input slowest) of node index `node`.
std::vector<int> NodeDigits(uint32_t node, int inputs) {
  // Peels base-17 digits off from the last input, which varies fastest. With three inputs, node 20
  // gives {0, 1, 3} and node 4912 gives {16, 16, 16}.
  std::vector<int> k(static_cast<size_t>(inputs));
  for (int c = inputs - 1; c >= 0; --c) {
    k[size_t(c)] = static_cast<int>(node % 17);
    node /= 17;
  }
  return k;
}

// Takes 64-bit input because matrix sums can be negative or exceed 16 bits; both ends saturate
// instead of wrapping.
uint16_t Clamp(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// ---------------------------------------------------------------------------------------------
// LUT sources.

TEST_F(StageTest, SeventeenPointMft2InThePlainLayoutCopiesItsLattice) {
  for (int in : {3, 4}) {
    const LutContents tag = RandomLut(in, 3, 17, false, 7u + unsigned(in), 300);
    const LutModel* m = Model(tag, false, testkit::SpaceForChannels(in), kSpaceLab);
    RecordPtr r = SampleLut16Source(m, LayoutBothCurves, &err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->inputSpace, testkit::SpaceForChannels(in));
    EXPECT_EQ(r->outputSpace, kSpaceLab);
    EXPECT_EQ(r->gridPoints, 17);
    EXPECT_EQ(LatticeOf(r.get()), tag.clut);
    for (int c = 0; c < in; ++c) {
      EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, c),
                Table(300, tag.input_tables.data() + 300 * c))
          << c;
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(CurveOf(r.get(), r->outputCurvesOffset, c),
                Table(300, tag.output_tables.data() + 300 * c));
    }
  }
}

TEST_F(StageTest, LightnessLayoutEvaluatesTheTagAtTheAxisValues) {
  struct Case {
    // h stretches the lightness axis and f scales the input curve; they are reciprocals, so the
    // two changes cancel between curve and lattice. RGB uses 1 for both, while XYZ uses
    // 65535/32768 and its inverse.
    uint32_t space, pcs;
    double f, h;
  };
  const Case cases[] = {{kSpaceRGB, kSpaceXYZ, 1.0, 1.0},
                        {kSpaceXYZ, kSpaceXYZ, 32768.0 / 65535.0, 65535.0 / 32768.0}};
  for (const Case& c : cases) {
    const LutContents tag = RandomLut(3, 3, 17, false, 21);
    const LutModel* m = Model(tag, false, c.space, c.pcs);
    RecordPtr r = SampleLut16Source(m, LayoutLightnessInput, &err);
    ASSERT_NE(r, nullptr);
    uint16_t axis[17];
    // The axis is first checked against a separate computation, since the loop below relies on it
    // as the reference coordinates.
    ASSERT_EQ(LutAxisValues(*m, LayoutLightnessInput, axis), kErrNone);
    uint16_t expected_axis[17];
    ASSERT_EQ(LightnessCodesToLinear(c.space, kP, expected_axis, 17, c.h), kErrNone);
    EXPECT_TRUE(std::equal(axis, axis + 17, expected_axis));
    if (c.space == kSpaceRGB) {
      EXPECT_EQ(axis[16], 65535) << "node 16 at the top code";
    }
    // Not a copy: every node is the tag's lattice at the axis values.
    const std::vector<uint16_t> lattice = LatticeOf(r.get());
    // The axis values move the nodes off the tag's grid, so even a 17-point tag has to be
    // interpolated in this layout.
    EXPECT_NE(lattice, tag.clut);
    for (uint32_t node = 0; node < 4913; ++node) {
      const std::vector<int> k = NodeDigits(node, 3);
      const uint16_t at[3] = {axis[k[0]], axis[k[1]], axis[k[2]]};
      uint16_t out[3];
      ASSERT_EQ(EvalClut16(m, at, out, 1), kErrNone);
      ASSERT_TRUE(std::equal(out, out + 3, lattice.begin() + 3 * node)) << node;
    }
    std::vector<uint16_t> curve(65536);
    // Channel 1 is the one checked: its table starts at entry 256, so a wrong channel offset would
    // show up.
    ASSERT_EQ(
        BuildLightnessCurveTable(c.space, 256, tag.input_tables.data() + 256, curve.data(), c.f),
        kErrNone);
    EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, 1), curve);
  }
}

// A 33-point grid has 32 steps against the record's 16, so record node k lies on tag node 2k. The
// expected values still come from the interpolator, so any rounding it does is matched exactly.
TEST_F(StageTest, ThirtyThreePointMft2IsInterpolatedAtTheNodePositions) {
  const LutContents tag = RandomLut(3, 4, 33, false, 5);
  const LutModel* m = Model(tag, false, kSpaceRGB, kSpaceLab);
  RecordPtr r = SampleLut16Source(m, LayoutBothCurves, &err);
  ASSERT_NE(r, nullptr);
  const std::vector<uint16_t> lattice = LatticeOf(r.get());
  // Checking every seventh node is enough for variety: 7 shares no factor with 17, so all three
  // coordinates keep changing over the 702 nodes visited.
  for (uint32_t node = 0; node < 4913; node += 7) {
    const std::vector<int> k = NodeDigits(node, 3);
    const uint16_t at[3] = {kP[k[0]], kP[k[1]], kP[k[2]]};
    uint16_t out[4];
    ASSERT_EQ(EvalClut16(m, at, out, 1), kErrNone);
    ASSERT_TRUE(std::equal(out, out + 4, lattice.begin() + 4 * node)) << node;
  }
  // Even nodes of the tag coincide with the record's nodes.
  EXPECT_EQ(lattice[0], tag.clut[0]);
}

TEST_F(StageTest, Mft1SourceWidensByTheSpaceOfEachTable) {
  // Lab to Lab: the Lab input tables and the copied Lab lattice keep bytes as high bytes; the
  // output tables spread by 257 whatever the space.
  const LutContents tag = RandomLut(3, 3, 17, true, 9);
  const LutModel* m = Model(tag, true, kSpaceLab, kSpaceLab);
  RecordPtr r = SampleLut8Source(m, LayoutBothCurves, &err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(LatticeOf(r.get()), Widened(tag.clut, 0, tag.clut.size(), 256));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, c),
              Table(256, Widened(tag.input_tables, 256 * size_t(c), 256, 256).data()));
    const std::vector<uint16_t> out = CurveOf(r.get(), r->outputCurvesOffset, c);
    // Entry j of a 256-entry table sits exactly at code 257 * j, as 65535 / 255 = 257, so no
    // interpolation enters the comparison. Steps of 15 end on entry 255 and thus cover the top
    // code.
    for (int j = 0; j < 256; j += 15) {
      EXPECT_EQ(out[size_t(257 * j)], tag.output_tables[256 * size_t(c) + size_t(j)] * 257);
    }
  }
  // RGB to CMYK at 9 points: evaluated through the 8-bit interpolator.
  const LutContents coarse = RandomLut(3, 4, 9, true, 10);
  const LutModel* m9 = Model(coarse, true, kSpaceRGB, kSpaceCMYK);
  RecordPtr r9 = SampleLut8Source(m9, LayoutBothCurves, &err);
  ASSERT_NE(r9, nullptr);
  const std::vector<uint16_t> lattice = LatticeOf(r9.get());
  for (uint32_t node = 0; node < 4913; node += 11) {
    const std::vector<int> k = NodeDigits(node, 3);
    const uint16_t at[3] = {kP[k[0]], kP[k[1]], kP[k[2]]};
    uint16_t out[4];
    ASSERT_EQ(EvalClut8(m9, at, out, 1), kErrNone);
    ASSERT_TRUE(std::equal(out, out + 4, lattice.begin() + 4 * node)) << node;
  }
  // Entry 512 is the start of the third channel's table. These are RGB tables, so they widen by
  // 257, unlike the Lab input tables above.
  EXPECT_EQ(CurveOf(r9.get(), r9->inputCurvesOffset, 2),
            Table(256, Widened(coarse.input_tables, 512, 256, 257).data()));
}

// ---------------------------------------------------------------------------------------------
// Matrix/TRC source.

ShaperModel SrgbLikeModel(uint32_t in, uint32_t out, uint32_t kind = ShaperForward) {
  ShaperModel m;
  m.kind = kind;
  m.input_space = in;
  m.output_space = out;
  const double xyz[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
  for (int i = 0; i < 9; ++i) m.matrix[i] = testkit::ToS15(xyz[i]);
  return m;
}

// A curve with a single entry is a gamma exponent with 8 fraction bits: 0x0233 is 563 / 256, about
// 2.2.
void SetGamma(ShaperCurve* c, uint16_t gamma_u8f8) {
  c->count = 1;
  c->entries = AllocOwned<uint16_t>(1);
  c->entries.get()[0] = gamma_u8f8;
}
// Needs at least two values, since a count of one would be read as a gamma exponent. The curve
// gets its own copy, so the vector may go away.
void SetSamples(ShaperCurve* c, const std::vector<uint16_t>& v) {
  c->count = static_cast<uint32_t>(v.size());
  c->entries = AllocOwned<uint16_t>(v.size());
  std::copy(v.begin(), v.end(), c->entries.get());
}

// n must be at least 2 because n - 1 is a divisor. Adding 0.5 rounds to nearest before the cast
// truncates.
std::vector<uint16_t> GammaSamples(size_t n, double gamma) {
  std::vector<uint16_t> e(n);
  for (size_t i = 0; i < n; ++i) {
    e[i] = static_cast<uint16_t>(std::pow(double(i) / double(n - 1), gamma) * 65535.0 + 0.5);
  }
  return e;
}

TEST_F(StageTest, ShaperSourceIsTheColorantMatrixAtTheNodes) {
  ShaperModel m = SrgbLikeModel(kSpaceRGB, kSpaceXYZ);
  SetGamma(&m.red, 0x0233);
  SetGamma(&m.green, 0x0233);
  SetGamma(&m.blue, 0x0233);
  RecordPtr r = SampleShaperSource(&m, LayoutBothCurves, &err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->inputSpace, kSpaceRGB);
  EXPECT_EQ(r->outputSpace, kSpaceXYZ);
  // An offset of zero means that the record has no output curves: a forward matrix ends in XYZ,
  // with nothing left to apply after the lattice.
  EXPECT_EQ(r->outputCurvesOffset, 0u);
  const std::vector<uint16_t> lattice = LatticeOf(r.get());
  for (uint32_t node = 0; node < 4913; ++node) {
    const std::vector<int> k = NodeDigits(node, 3);
    for (int i = 0; i < 3; ++i) {
      // The matrix has 16 fraction bits and the result has 15 against 16-bit device codes, hence
      // the shift by 17 with 0x10000 as half a unit. For white and a row adding up to 1.0, 65536 *
      // 65535 + 65536 is 2^32, and shifting gives 0x8000. That sum needs 64 bits.
      const int64_t sum = int64_t{m.matrix[3 * i]} * kP[k[0]] +
                          int64_t{m.matrix[3 * i + 1]} * kP[k[1]] +
                          int64_t{m.matrix[3 * i + 2]} * kP[k[2]] + 0x10000;
      ASSERT_EQ(lattice[3 * node + size_t(i)], Clamp(sum >> 17)) << node;
    }
  }
  // White is close to D50 in u1.15 (these colorants add up to 0.9643, 1.0, 0.8251).
  EXPECT_NEAR(lattice[3 * 4912], 0x7B6B, 8);
  EXPECT_NEAR(lattice[3 * 4912 + 1], 0x8000, 2);
  EXPECT_NEAR(lattice[3 * 4912 + 2], 0x6996, 8);
  EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, 0), Table(1, m.red.entries.get()));
}

TEST_F(StageTest, ShaperSourceInLightnessLayoutScalesXyzChannelsApart) {
  // One f and h pair per XYZ channel, again reciprocals: 0.42783 * 2.33738 is 1. Because the pairs
  // differ, using one channel's factor for another fails the test.
  const double f[3] = {0.4278298196717654, 0.41255629510948344, 0.5000076295109483};
  const double h[3] = {2.337377980728899, 2.4239116257688464, 1.999969482421875};
  ShaperModel m = SrgbLikeModel(kSpaceXYZ, kSpaceXYZ);
  // Gamma 1.0 gives a straight ramp, so any bend in the expected input curves comes from the
  // lightness layout and not from the tag.
  const std::vector<uint16_t> samples = GammaSamples(64, 1.0);
  SetSamples(&m.red, samples);
  SetSamples(&m.green, samples);
  SetSamples(&m.blue, samples);
  RecordPtr r = SampleShaperSource(&m, LayoutLightnessInput, &err);
  ASSERT_NE(r, nullptr);
  const std::vector<uint16_t> lattice = LatticeOf(r.get());
  uint16_t axis[3][17];
  for (int c = 0; c < 3; ++c) {
    ASSERT_EQ(LightnessCodesToLinear(kSpaceXYZ, kP, axis[c], 17, h[c]), kErrNone);
    std::vector<uint16_t> curve(65536);
    ASSERT_EQ(BuildLightnessCurveTable(kSpaceXYZ, 64, samples.data(), curve.data(), f[c]),
              kErrNone);
    EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, c), curve) << c;
  }
  for (uint32_t node = 0; node < 4913; node += 5) {
    const std::vector<int> k = NodeDigits(node, 3);
    const int64_t x[3] = {axis[0][k[0]], axis[1][k[1]], axis[2][k[2]]};
    for (int i = 0; i < 3; ++i) {
      // XYZ in and XYZ out share one scale, so only the matrix's 16 fraction bits are shifted
      // away, with 0x8000 as half a unit. The shift is 17 when the input is RGB.
      const int64_t sum =
          m.matrix[3 * i] * x[0] + m.matrix[3 * i + 1] * x[1] + m.matrix[3 * i + 2] * x[2] + 0x8000;
      ASSERT_EQ(lattice[3 * node + size_t(i)], Clamp(sum >> 16)) << node;
    }
  }
  // RGB in the lightness layout: factor 1 and the plain lightness axis.
  ShaperModel rgb = SrgbLikeModel(kSpaceRGB, kSpaceXYZ);
  RecordPtr rr = SampleShaperSource(&rgb, LayoutLightnessInput, &err);
  ASSERT_NE(rr, nullptr);
  uint16_t rgb_axis[17];
  ASSERT_EQ(LightnessCodesToLinear(kSpaceRGB, kP, rgb_axis, 17, 1.0), kErrNone);
  // Node 16 is {0, 0, 16}: blue at the top, red and green at zero. Z then depends on the last
  // matrix element alone.
  EXPECT_EQ(LatticeOf(rr.get())[3 * 16 + 2],
            Clamp((int64_t{rgb.matrix[8]} * rgb_axis[16] + 0x10000) >> 17));
}

TEST_F(StageTest, SourceBuildersRefuseWhatTheyCannotSample) {
  ShaperModel lab_rgb = SrgbLikeModel(kSpaceLab, kSpaceRGB);
  ShaperModel inverse = SrgbLikeModel(kSpaceXYZ, kSpaceRGB, ShaperInverse);
  ShaperModel ok = SrgbLikeModel(kSpaceRGB, kSpaceXYZ);
  const LutModel* lut = Model(RandomLut(3, 3, 5, false, 3), false, kSpaceRGB, kSpaceLab);
  struct Case {
    const char* name;
    RecordPtr r;
  };
  // Calls are wrapped so that each runs inside the loop, after err has been reset. The order must
  // match names below, which is indexed in step.
  const std::function<RecordPtr()> builders[] = {
      [&] { return SampleShaperSource(&lab_rgb, LayoutBothCurves, &err); },
      [&] { return SampleShaperSource(&inverse, LayoutBothCurves, &err); },
      [&] { return SampleShaperSource(&ok, LayoutNoCurves, &err); },
      [&] { return SampleShaperSource(nullptr, LayoutBothCurves, &err); },
      [&] { return SampleLut16Source(nullptr, LayoutBothCurves, &err); },
      [&] { return SampleLut16Source(lut, LayoutNoOutputCurves, &err); },
      [&] { return SampleLut8Source(lut, LayoutBothCurves, &err); },
  };
  const char* const names[] = {"unsupported pair",
                               "inverse model",
                               "layout",
                               "null shaper",
                               "null lut",
                               "lut layout",
                               "8-bit source of a 16-bit model"};
  for (size_t i = 0; i < std::size(builders); ++i) {
    // err is shared by the whole fixture; without this reset, the code left by the previous
    // refusal would let a builder that reports nothing pass.
    err = kErrNone;
    EXPECT_EQ(builders[i](), nullptr) << names[i];
    EXPECT_EQ(err, kErrBadArgument) << names[i];
  }
}

// ---------------------------------------------------------------------------------------------
// Version-4 pipeline sources whose head curves bend.

using testkit::Bytes;
using testkit::PipelineContents;

// Gamma curves as `para` type 0, and the gamma curve mirrored, 1 - (1 - x)^g, sampled: it bends at
// the top of its range, where a gamma curve bends at the bottom.
Bytes Gamma(double g) { return testkit::ParaTagData(0, {g}); }
Bytes MirroredGamma(double g) {
  std::vector<uint16_t> e(1024);
  for (size_t i = 0; i < e.size(); ++i) {
    const double x = double(i) / double(e.size() - 1);
    // The ends stay exact, 0 and 65535. For g = 2.2 the middle is 1 - 0.5^2.2, about 0.78, and the
    // curve flattens towards the top.
    e[i] = static_cast<uint16_t>(std::lround((1 - std::pow(1 - x, g)) * 65535));
  }
  return testkit::CurveTagData(e);
}

// Inks to Lab: a two-point lattice whose L* falls evenly with the sum of the inks (neutral a*, b*),
// so the dark end of the grey axis is at 65535.
PipelineContents InkToLab(const std::vector<Bytes>& a) {
  PipelineContents p;
  p.in = 4;
  p.a = a;
  p.b = testkit::IdentityCurves(3);
  p.grid = {2, 2, 2, 2};
  // The four bits of node are the inks, the first ink in the highest bit, which keeps the first
  // input slowest. Node 5 (0101) has two inks, so L* is 65535 * 2 / 4 = 32767. The value 0x8080 is
  // zero a* or b* in the version 4 encoding.
  for (int node = 0; node < 16; ++node) {
    const int inks = ((node >> 3) & 1) + ((node >> 2) & 1) + ((node >> 1) & 1) + (node & 1);
    p.clut.insert(p.clut.end(), {static_cast<uint16_t>(65535 * (4 - inks) / 4), 0x8080, 0x8080});
  }
  return p;
}

// Opens version 4 profiles as pipeline models. Here the caller owns the model, and one held in a
// test's local variable is released before TearDown runs.
class PipelineSourceTest : public StageTest {
 protected:
  PipelineModelPtr Pipeline(const testkit::ProfileImage& image) {
    PipelineModelPtr m(OpenA2BPipeline(Open(image), 0, &err));
    EXPECT_NE(m, nullptr) << "error " << err;
    return m;
  }
  PipelineModelPtr Pipeline(const PipelineContents& p, uint32_t device_class, uint32_t space,
                            uint32_t pcs) {
    return Pipeline(testkit::IccBuilder()
                        .Version(0x04300000)
                        .DeviceClass(device_class)
                        .ColorSpace(space)
                        .Pcs(pcs)
                        .Tag(Sig("A2B0"), testkit::PipelineTagData(p))
                        .Build());
  }
};

TEST_F(PipelineSourceTest, HeadCurvesBentFarAtTheDarkEndAreFolded) {
  const Bytes srgb = testkit::SrgbDecodingPara();
  PipelineContents link;
  link.a = {srgb, srgb, srgb};
  link.b = testkit::IdentityCurves(3);
  link.grid = {2, 2, 2};
  PipelineContents abstract = link;  // Lab to Lab
  // fold holds the expected answer for each input channel. A straight curve would move by 8192
  // over the 8192 values next to the dark end; well below that, shadow detail crowds into few
  // output codes. Gamma 1/2.2 moves by about 25,000 there, so it has no such crowding and stays an
  // input curve.
  struct Case {
    const char* name;
    PipelineModelPtr model;
    std::vector<bool> fold;
  };
  Case cases[] = {
      // From black, sRGB's curve moves by 944 over the darkest 8192 values, gamma 1.4 by 3565,
      // gamma 1.25 by 4870 (near straight); gamma 1/2.2 opens the shadows.
      {"sRGB decoding",
       Pipeline(testkit::V4LinearLatticeScanner({srgb, srgb, srgb}, 2).Build()),
       {true, true, true}},
      {"gamma 1.4, 1.25, 1/2.2",
       Pipeline(
           testkit::V4LinearLatticeScanner({Gamma(1.4), Gamma(1.25), Gamma(1 / 2.2)}, 2).Build()),
       {true, false, false}},
      {"sampled sRGB on red alone",
       Pipeline(
           testkit::V4LinearLatticeScanner({testkit::SrgbDecodingCurve(256), Gamma(1), Gamma(1)}, 9)
               .Build()),
       {true, false, false}},
      // Inks: the dark end is full ink, where only the mirrored curve bends.
      {"inks, dark at the top",
       Pipeline(InkToLab({Gamma(2.2), MirroredGamma(2.2), Gamma(1), MirroredGamma(1.25)}),
                Sig("prtr"), kSpaceCMYK, kSpaceLab),
       {false, true, false, false}},
      // No lightness to find a dark end by, or device values that are a connection space.
      {"device link", Pipeline(link, Sig("link"), kSpaceRGB, kSpaceRGB), {false, false, false}},
      {"abstract Lab",
       Pipeline(abstract, Sig("abst"), kSpaceLab, kSpaceLab),
       {false, false, false}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.model, nullptr);
    // Starts out all true so that a channel passes as not folded only if HeadCurvesToFold really
    // writes false, including when it folds nothing.
    bool fold[4] = {true, true, true, true};
    const bool any = HeadCurvesToFold(*c.model, fold);
    // The return value must agree with the flags: true exactly when at least one channel is to be
    // folded.
    EXPECT_EQ(any, std::find(c.fold.begin(), c.fold.end(), true) != c.fold.end());
    for (size_t k = 0; k < c.fold.size(); ++k) EXPECT_EQ(fold[k], c.fold[k]) << "channel " << k;
  }
}

TEST_F(PipelineSourceTest, FoldedCurvesMoveIntoTheLatticeAndTheOthersStay) {
  // Red carries sRGB's decoding curve, green gamma 1.25, blue none: red alone is folded.
  PipelineModelPtr m = Pipeline(
      testkit::V4LinearLatticeScanner({testkit::SrgbDecodingPara(), Gamma(1.25), Gamma(1)}, 9)
          .Build());
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->head, nullptr);
  RecordPtr r = SamplePipelineSource(m.get(), LayoutBothCurves, &err);
  ASSERT_NE(r, nullptr) << "error " << err;
  std::vector<uint16_t> identity(65536);
  FillIdentityTable(identity.data());
  // The head curves form one buffer of 65536 entries per channel, in channel order: red at 0,
  // green at 65536.
  const uint16_t* head = m->head.get();
  // Red's input curve is the identity because its curve has moved into the lattice; blue's is the
  // identity because gamma 1 is a straight line to begin with.
  EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, 0), identity);
  EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, 1),
            std::vector<uint16_t>(head + 65536, head + 2 * 65536));
  EXPECT_EQ(CurveOf(r.get(), r->inputCurvesOffset, 2), identity);
  // Red's nodes are device values, taken through its curve ahead of the lattice; green's and
  // blue's are the values their input curves give.
  const std::vector<uint16_t> lattice = LatticeOf(r.get());
  for (uint32_t node = 0; node < 4913; ++node) {
    const std::vector<int> k = NodeDigits(node, 3);
    // Red goes through its head curve here, while the other two node values count as already past
    // theirs. Red node 8, for example, enters the core as head[32768]. Evaluating the core and not
    // the whole pipeline keeps the head curves from being applied twice.
    const uint16_t at[3] = {head[kP[k[0]]], kP[k[1]], kP[k[2]]};
    uint16_t out[3];
    EvalPipeline(*m, kPipelineCore, at, out);
    ASSERT_TRUE(std::equal(out, out + 3, lattice.begin() + 3 * node)) << node;
  }

  // The lightness layout spaces the nodes by the curves' lightness already and folds nothing:
  // red's input curve is the lightness of its decoding curve.
  RecordPtr lightness = SamplePipelineSource(m.get(), LayoutLightnessInput, &err);
  ASSERT_NE(lightness, nullptr) << "error " << err;
  std::vector<uint16_t> expected(65536);
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceRGB, 65536, head, expected.data(), 1.0), kErrNone);
  EXPECT_EQ(CurveOf(lightness.get(), lightness->inputCurvesOffset, 0), expected);
}

// ---------------------------------------------------------------------------------------------
// Stages over a record.

RecordPtr Previous(int in, int out, uint32_t layout, uint32_t out_space, uint32_t seed) {
  RecordPtr r = testkit::FilledLattice16(in, out, layout, seed);
  r->outputSpace = out_space;
  r->intentHistory = 0x41;
  return r;
}

// The previous record's node values after its output curves.
std::vector<uint16_t> Folded(const TransformRecord* r, uint32_t node) {
  const uint16_t* v = RegionAt<uint16_t>(r, r->tableOffset) + size_t{node} * r->outputChannels;
  std::vector<uint16_t> out(v, v + r->outputChannels);
  if (r->outputCurvesOffset) {
    const uint16_t* curves = RegionAt<uint16_t>(r, r->outputCurvesOffset);
    // The index counts entries, not bytes, so channel c starts at c * 65536 here, against c *
    // 131072 in CurveOf.
    for (size_t c = 0; c < out.size(); ++c) out[c] = curves[c * 65536 + out[c]];
  }
  return out;
}

TEST_F(StageTest, Lut16StageRunsCurvesMatrixTablesAndLatticeAtEveryNode) {
  struct Case {
    int in;
    uint32_t layout, out_space;
  };
  const Case cases[] = {{3, LayoutBothCurves, kSpaceXYZ},
                        {4, LayoutNoInputCurves, kSpaceLab},
                        {3, LayoutNoOutputCurves, kSpaceXYZ}};
  for (const Case& c : cases) {
    LutContents tag = RandomLut(3, 4, 9, false, 31, 300);
    // In 16.16 fixed point the second row is -0.0625, 1.125, 0. It can give a negative result or
    // one above 65535, so clamping at both ends comes into play, and no row passes its channel
    // through unchanged.
    const int32_t e[9] = {0x8000, 0x2000, 0, -0x1000, 0x12000, 0, 0, 0x800, 0xF000};
    std::copy(e, e + 9, tag.matrix);
    const LutModel* m = Model(tag, false, kSpaceCMYK, kSpaceXYZ, false);
    RecordPtr prev = Previous(c.in, 3, c.layout, c.out_space, 77);
    RecordPtr r = ApplyLut16Stage(prev.get(), m, &err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->inputSpace, prev->inputSpace);
    EXPECT_EQ(r->outputSpace, kSpaceCMYK);
    EXPECT_EQ(r->outputChannels, 4);
    EXPECT_EQ(r->intentHistory, 0) << "the sampler records intents";
    EXPECT_EQ(r->inputCurvesOffset != 0, prev->inputCurvesOffset != 0);
    // A stage works on the output side of the record, so the input curves must be carried over
    // unchanged, and a record without them must not gain any.
    if (prev->inputCurvesOffset) {
      EXPECT_EQ(Region(r.get(), r->inputCurvesOffset, size_t(c.in) * 65536),
                Region(prev.get(), prev->inputCurvesOffset, size_t(c.in) * 65536));
    }
    const std::vector<uint16_t> lattice = LatticeOf(r.get());
    const uint32_t nodes = LatticeNodes(17, c.in);
    // Four inputs make 83521 nodes, so every thirteenth is checked there. As 13 shares no factor
    // with 17, the samples still spread over all the coordinates.
    for (uint32_t node = 0; node < nodes; node += (c.in == 4 ? 13 : 1)) {
      std::vector<uint16_t> v = Folded(prev.get(), node);
      // The matrix depends on the space the record delivers. The tag is opened with an XYZ
      // connection space in every case, yet for the Lab record the matrix must be skipped.
      if (c.out_space == kSpaceXYZ) {
        // All three rows read the original values, so a copy is needed while v is overwritten one
        // channel at a time.
        const std::vector<uint16_t> x = v;
        for (int i = 0; i < 3; ++i) {
          const int64_t sum = int64_t{e[3 * i]} * x[0] + int64_t{e[3 * i + 1]} * x[1] +
                              int64_t{e[3 * i + 2]} * x[2] + 0x8000;
          v[size_t(i)] = Clamp(sum >> 16);
        }
      }
      // The reference evaluates each input table point by point.
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(
            EvalCurve(300, tag.input_tables.data() + 300 * k, &v[size_t(k)], &v[size_t(k)], 1),
            kErrNone);
      }
      uint16_t out[4];
      ASSERT_EQ(EvalClut16(m, v.data(), out, 1), kErrNone);
      ASSERT_TRUE(std::equal(out, out + 4, lattice.begin() + 4 * node)) << c.in << " " << node;
    }
    EXPECT_EQ(CurveOf(r.get(), r->outputCurvesOffset, 3),
              Table(300, tag.output_tables.data() + 900));
  }
}

// Unlike the 8-bit source builder, which widens Lab input tables by 256, the stage uses 257 for
// Lab too. The tag's 17-point lattice cannot be copied either, as the incoming values fall
// anywhere between its nodes.
TEST_F(StageTest, Lut8StageWidensEveryTableBy257) {
  const LutContents tag = RandomLut(3, 4, 17, true, 41);
  const LutModel* m = Model(tag, true, kSpaceCMYK, kSpaceLab, false);
  RecordPtr prev = Previous(3, 3, LayoutBothCurves, kSpaceLab, 5);
  RecordPtr r = ApplyLut8Stage(prev.get(), m, &err);
  ASSERT_NE(r, nullptr);
  const std::vector<uint16_t> lattice = LatticeOf(r.get());
  for (uint32_t node = 0; node < 4913; node += 3) {
    std::vector<uint16_t> v = Folded(prev.get(), node);
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint16_t> table = Widened(tag.input_tables, 256 * size_t(k), 256, 257);
      ASSERT_EQ(EvalCurve(256, table.data(), &v[size_t(k)], &v[size_t(k)], 1), kErrNone);
    }
    uint16_t out[4];
    ASSERT_EQ(EvalClut8(m, v.data(), out, 1), kErrNone);
    ASSERT_TRUE(std::equal(out, out + 4, lattice.begin() + 4 * node)) << node;
  }
  EXPECT_EQ(CurveOf(r.get(), r->outputCurvesOffset, 1),
            Table(256, Widened(tag.output_tables, 256, 256, 257).data()));
}

TEST_F(StageTest, ShaperStageInverseAndForward) {
  // Inverse with identity curves: the inverted matrix alone, no output curves.
  ShaperModel inv = SrgbLikeModel(kSpaceXYZ, kSpaceRGB, ShaperInverse);
  RecordPtr prev = Previous(3, 3, LayoutBothCurves, kSpaceXYZ, 12);
  RecordPtr r = ApplyShaperStage(prev.get(), &inv, &err);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->outputCurvesOffset, 0u);
  EXPECT_NE(r->inputCurvesOffset, 0u);
  EXPECT_EQ(r->outputSpace, kSpaceRGB);
  int32_t n[9];
  ASSERT_EQ(InvertColorantMatrix(inv.matrix, n), kErrNone);
  std::vector<uint16_t> lattice = LatticeOf(r.get());
  for (uint32_t node = 0; node < 4913; ++node) {
    const std::vector<uint16_t> v = Folded(prev.get(), node);
    for (int i = 0; i < 3; ++i) {
      // XYZ has 15 fraction bits and the inverted matrix 16, while RGB fills 16 bits, so the shift
      // is 15 and 0x4000 is half a unit. A value of 0x8000 times a coefficient of 1.0 gives 65536,
      // which Clamp brings down to 65535.
      const int64_t sum = int64_t{n[3 * i]} * v[0] + int64_t{n[3 * i + 1]} * v[1] +
                          int64_t{n[3 * i + 2]} * v[2] + 0x4000;
      ASSERT_EQ(lattice[3 * node + size_t(i)], Clamp(sum >> 15)) << node;
    }
  }
  // With curves: each inverse TRC becomes an output curve; the lattice does not change.
  SetGamma(&inv.green, 0x0233);
  RecordPtr rc = ApplyShaperStage(prev.get(), &inv, &err);
  ASSERT_NE(rc, nullptr);
  ASSERT_NE(rc->outputCurvesOffset, 0u);
  // The inverse curves come after the matrix, so they leave the lattice alone. In the forward
  // direction they come before it and have to be worked into the node values.
  EXPECT_EQ(LatticeOf(rc.get()), lattice);
  std::vector<uint16_t> inverse_gamma(65536);
  ASSERT_EQ(BuildInverseCurveTable(1, inv.green.entries.get(), inverse_gamma.data()), kErrNone);
  EXPECT_EQ(CurveOf(rc.get(), rc->outputCurvesOffset, 1), inverse_gamma);
  EXPECT_EQ(CurveOf(rc.get(), rc->outputCurvesOffset, 0), Table(0, nullptr));

  // Forward, one curve of each kind, on a record without input curves.
  ShaperModel fwd = SrgbLikeModel(kSpaceRGB, kSpaceXYZ);
  // The three forms differ in length: a 256-entry table that needs interpolation, a single gamma
  // value (0x01CC is about 1.8), and a table with one entry for every 16-bit code.
  SetSamples(&fwd.red, GammaSamples(256, 2.4));
  SetGamma(&fwd.green, 0x01CC);
  SetSamples(&fwd.blue, GammaSamples(65536, 1.5));
  RecordPtr rgb = Previous(3, 3, LayoutNoInputCurves, kSpaceRGB, 14);
  RecordPtr rf = ApplyShaperStage(rgb.get(), &fwd, &err);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->inputCurvesOffset, 0u);
  EXPECT_EQ(rf->outputCurvesOffset, 0u);
  lattice = LatticeOf(rf.get());
  const ShaperCurve* curves[3] = {&fwd.red, &fwd.green, &fwd.blue};
  for (uint32_t node = 0; node < 4913; node += 9) {
    // Forward order: previous output curves, then the TRC of each channel, then the matrix. All of
    // it ends up in the lattice, which is why no output curves are expected.
    std::vector<uint16_t> v = Folded(rgb.get(), node);
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(EvalCurve(curves[c]->View(), &v[size_t(c)], &v[size_t(c)], 1), kErrNone);
    }
    for (int i = 0; i < 3; ++i) {
      const int64_t sum = int64_t{fwd.matrix[3 * i]} * v[0] +
                          int64_t{fwd.matrix[3 * i + 1]} * v[1] +
                          int64_t{fwd.matrix[3 * i + 2]} * v[2] + 0x10000;
      ASSERT_EQ(lattice[3 * node + size_t(i)], Clamp(sum >> 17)) << node;
    }
  }
}

TEST_F(StageTest, StagesRefuseRecordsTheyDoNotFit) {
  const LutModel* three_in =
      Model(RandomLut(3, 4, 5, false, 3), false, kSpaceCMYK, kSpaceLab, false);
  ShaperModel inv = SrgbLikeModel(kSpaceXYZ, kSpaceRGB, ShaperInverse);
  // The records differ in what makes them unfit: four outputs where the models take three, or
  // three outputs in a space the matrix does not accept. The XYZ record suits the matrix, so in
  // the null matrix case the missing model is the fault.
  RecordPtr four_out = Previous(3, 4, LayoutBothCurves, kSpaceCMYK, 1);
  RecordPtr xyz = Previous(3, 3, LayoutBothCurves, kSpaceXYZ, 2);
  RecordPtr lab = Previous(3, 3, LayoutBothCurves, kSpaceLab, 3);
  RecordPtr eight = AllocLattice8(3, 3, 17);
  // The connection space is filled in so that the 8-bit samples are what this case is about, not
  // an unset space.
  eight->outputSpace = kSpaceXYZ;
  struct Case {
    const char* name;
    std::function<RecordPtr()> build;
  };
  const Case cases[] = {
      {"3-input tag on 4 outputs", [&] { return ApplyLut16Stage(four_out.get(), three_in, &err); }},
      {"null record", [&] { return ApplyLut16Stage(nullptr, three_in, &err); }},
      {"null model", [&] { return ApplyLut8Stage(xyz.get(), nullptr, &err); }},
      {"8-bit record", [&] { return ApplyLut16Stage(eight.get(), three_in, &err); }},
      {"matrix on 4 outputs", [&] { return ApplyShaperStage(four_out.get(), &inv, &err); }},
      {"matrix on another space", [&] { return ApplyShaperStage(lab.get(), &inv, &err); }},
      {"null matrix model", [&] { return ApplyShaperStage(xyz.get(), nullptr, &err); }},
  };
  for (const Case& c : cases) {
    err = kErrNone;
    EXPECT_EQ(c.build(), nullptr) << c.name;
    EXPECT_EQ(err, kErrBadArgument) << c.name;
  }
  // A colorant matrix that cannot be inverted.
  ShaperModel flat = SrgbLikeModel(kSpaceXYZ, kSpaceRGB, ShaperInverse);
  // An all-zero matrix has determinant 0 and so no inverse. The record itself fits, so the refusal
  // has to come from the inversion.
  std::fill(flat.matrix, flat.matrix + 9, 0);
  err = kErrNone;
  EXPECT_EQ(ApplyShaperStage(xyz.get(), &flat, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
}

TEST_F(StageTest, EveryBuilderReleasesItsTablesWhenMemoryRunsOut) {
  const LutModel* src16 = Model(RandomLut(3, 3, 9, false, 1), false, kSpaceRGB, kSpaceXYZ);
  const LutModel* src8 = Model(RandomLut(4, 3, 9, true, 2), true, kSpaceCMYK, kSpaceLab);
  const LutModel* b2a16 = Model(RandomLut(3, 4, 9, false, 3), false, kSpaceCMYK, kSpaceXYZ, false);
  const LutModel* b2a8 = Model(RandomLut(3, 4, 9, true, 4), true, kSpaceCMYK, kSpaceLab, false);
  // Models and records are prepared before the failure runs, so their own allocations are not
  // among those made to fail.
  ShaperModel fwd = SrgbLikeModel(kSpaceRGB, kSpaceXYZ);
  SetSamples(&fwd.red, GammaSamples(256, 2.2));
  ShaperModel inv = SrgbLikeModel(kSpaceXYZ, kSpaceRGB, ShaperInverse);
  SetSamples(&inv.blue, GammaSamples(256, 2.2));
  RecordPtr xyz = Previous(3, 3, LayoutBothCurves, kSpaceXYZ, 8);
  RecordPtr rgb = Previous(3, 3, LayoutBothCurves, kSpaceRGB, 9);
  RecordPtr lab = Previous(3, 3, LayoutBothCurves, kSpaceLab, 10);
  const std::vector<std::function<RecordPtr()>> builders = {
      [&] { return SampleLut16Source(src16, LayoutLightnessInput, &err); },
      [&] { return SampleLut8Source(src8, LayoutBothCurves, &err); },
      [&] { return SampleShaperSource(&fwd, LayoutLightnessInput, &err); },
      [&] { return ApplyLut16Stage(xyz.get(), b2a16, &err); },
      [&] { return ApplyLut8Stage(lab.get(), b2a8, &err); },
      [&] { return ApplyShaperStage(rgb.get(), &fwd, &err); },
      [&] { return ApplyShaperStage(xyz.get(), &inv, &err); },
  };
  for (size_t i = 0; i < builders.size(); ++i) {
    RecordPtr kept;
    // The callback runs the builder and reports both the result and err, so a null result is
    // judged together with its code. Assigning to kept releases the record from an earlier run.
    const uint64_t failures = testkit::RunCodedThroughAllocationFailures([&] {
      kept = builders[i]();
      return testkit::OutcomeOf(kept != nullptr, err);
    });
    // At least one allocation must have failed, or the case would prove nothing. The record left
    // in kept shows that the builder still succeeds after the failed attempts.
    EXPECT_GE(failures, 1u) << i;
    EXPECT_NE(kept, nullptr) << i;
  }
}

}  // namespace
}  // namespace novra
