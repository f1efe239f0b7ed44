/*
 * Checks 16-bit tone curves by reaching the same answer along several routes and comparing code by
 * code. Whole 65536-entry tables are held against point-wise evaluation, against splines built
 * directly in the test, and against values worked out by hand. The lightness conversions get the
 * same treatment: long runs against single codes, combined curve tables against a curve followed
 * by a conversion, and round trips through a factor and its reciprocal. Further tests feed in
 * refused arguments, buffers used as both input and output, and allocations that fail, and check
 * that no memory stays live afterwards.
 */
#include "color/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/sig.h"
#include "color/pcs_encoding.h"
#include "color/spline.h"
#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"

namespace novra {
namespace {

using Table = std::vector<uint16_t>;

// Serves both as the expected result of identity curves and as the list of every 16-bit input, for
// evaluators that take their points from an array.
Table Identity() {
  Table t(65536);
  for (uint32_t v = 0; v < 65536; ++v) t[v] = static_cast<uint16_t>(v);
  return t;
}

// The 0xBEEF fill makes an entry the builder skips show up as a wrong value rather than a
// plausible zero. EXPECT is used because gtest's ASSERT macros need a function that returns void;
// on an error the table still comes back for comparison.
Table Forward(const Table& entries, uint32_t count) {
  Table t(65536, 0xBEEF);
  EXPECT_EQ(BuildCurveTable(count, entries.data(), t.data()), kErrNone);
  return t;
}
Table Forward(const Table& entries) { return Forward(entries, uint32_t(entries.size())); }

// Same entries as Forward, read the other way: the entry values become the inputs and the even
// knot positions become the outputs.
Table Inverse(const Table& entries) {
  Table t(65536, 0xBEEF);
  EXPECT_EQ(BuildInverseCurveTable(uint32_t(entries.size()), entries.data(), t.data()), kErrNone);
  return t;
}

// Long runs convert each distinct code once and reuse it; the values must be the direct ones.
TEST(LightnessCodesTest, LongRunsGiveTheValuesOfOneByOneConversion) {
  // The fixed seed makes a failing index repeatable. With 70001 values and only 65536 possible
  // codes, some codes must occur more than once, so the reuse of converted codes is really
  // exercised.
  std::mt19937 rng(7);
  std::vector<uint16_t> in(70001);
  for (uint16_t& v : in) v = static_cast<uint16_t>(rng());
  for (uint32_t space : {kSpaceXYZ, kSpaceRGB}) {
    std::vector<uint16_t> codes(in.size()), linear(in.size());
    ASSERT_EQ(
        LinearToLightnessCodes(space, in.data(), codes.data(), static_cast<int32_t>(in.size())),
        kErrNone);
    ASSERT_EQ(LightnessCodesToLinear(space, in.data(), linear.data(),
                                     static_cast<int32_t>(in.size()), 0.75),
              kErrNone);
    // A step of 7 samples the run cheaply and still lands on its last element, since 70000 = 7 x
    // 10000.
    for (size_t i = 0; i < in.size(); i += 7) {
      uint16_t one;
      ASSERT_EQ(LinearToLightnessCodes(space, &in[i], &one, 1), kErrNone);
      ASSERT_EQ(codes[i], one) << i;
      ASSERT_EQ(LightnessCodesToLinear(space, &in[i], &one, 1, 0.75), kErrNone);
      ASSERT_EQ(linear[i], one) << i;
    }
    // In place gives the same.
    std::vector<uint16_t> same = in;
    // Here each result overwrites an input, so a conversion that read a position again after
    // writing it would convert a code twice and differ from the separate-buffer result.
    ASSERT_EQ(
        LinearToLightnessCodes(space, same.data(), same.data(), static_cast<int32_t>(same.size())),
        kErrNone);
    EXPECT_EQ(same, codes);
  }
  std::vector<uint16_t> out(in.size());
  testkit::RunCodedThroughAllocationFailures([&] {
    return LinearToLightnessCodes(kSpaceRGB, in.data(), out.data(),
                                  static_cast<int32_t>(in.size()));
  });
}

TEST(CurveTableTest, RefusesBadArguments) {
  // One entry longer than the largest allowed count, so the 65537 case has real memory behind it
  // and is refused for its count alone.
  Table buf(65537, 0);
  struct Case {
    uint32_t count;
    const uint16_t* entries;
    uint16_t* table;
  };
  // Each row breaks one rule. Count 0 may come with null entries, so its null table is the only
  // fault there; counts 1 and 256 do need entries; the last two rows exceed 65536.
  const Case kCases[] = {
      {2, buf.data(), nullptr},        {0, nullptr, nullptr},
      {1, nullptr, buf.data()},        {256, nullptr, buf.data()},
      {65537, buf.data(), buf.data()}, {0xFFFFFFFFu, buf.data(), buf.data()},
  };
  for (const Case& c : kCases) {
    for (int which = 0; which < 3; ++which) {
      ErrorCode r;
      if (which == 0)
        r = BuildCurveTable(c.count, c.entries, c.table);
      else if (which == 1)
        r = BuildInverseCurveTable(c.count, c.entries, c.table);
      else
        r = BuildLightnessCurveTable(kSpaceRGB, c.count, c.entries, c.table, 1.0);
      EXPECT_EQ(r, kErrBadArgument) << which << " count " << c.count;
    }
    uint16_t in = 0;
    uint16_t* out = c.table ? c.table : nullptr;
    // Rows without a table are skipped here because EvalCurve's null output has its own check
    // after the loop.
    if (out != nullptr) {
      EXPECT_EQ(EvalCurve(c.count, c.entries, &in, out, 1), kErrBadArgument) << c.count;
    }
  }
  uint16_t u = 0;
  // Count 0 needs no entries, which leaves the null input here, and the null output in the next
  // call, as the only reason to refuse.
  EXPECT_EQ(EvalCurve(0, nullptr, nullptr, &u, 1), kErrBadArgument);
  EXPECT_EQ(EvalCurve(0, nullptr, &u, nullptr, 1), kErrBadArgument);
}

// The count selects the form of a curve: 0 is the identity, 1 a gamma in units of 1/256, 2 to
// 65535 evenly spaced samples joined by a spline, and 65536 a complete table. Each form has a way
// to express the identity, and all must give exactly the same table.
TEST(CurveTableTest, IdentityForms) {
  const Table id = Identity();
  Table t(65536);
  // count 0 ignores its entries, null or not.
  ASSERT_EQ(BuildCurveTable(0, nullptr, t.data()), kErrNone);
  EXPECT_EQ(t, id);
  ASSERT_EQ(BuildInverseCurveTable(0, nullptr, t.data()), kErrNone);
  EXPECT_EQ(t, id);
  // Two entries: both tangents are the secant and the cubic is a line.
  EXPECT_EQ(Forward({0, 65535}), id);
  EXPECT_EQ(Inverse({0, 65535}), id);
  // Gamma 1.0.
  EXPECT_EQ(Forward({256}), id);
  EXPECT_EQ(Inverse({256}), id);
  // A complete identity table, copied and inverted.
  EXPECT_EQ(Forward(id), id);
  EXPECT_EQ(Inverse(id), id);
}

TEST(CurveTableTest, GammaCurves) {
  const Table zero_f = Forward({0}), zero_i = Inverse({0});
  for (uint32_t v = 0; v < 65536; ++v) {
    ASSERT_EQ(zero_f[v], 65535) << v;  // x^0 = 1, also at 0
    // The inverse exponent 1/0 is infinite: anything below 1 raised to it is 0, and only full
    // scale stays 1.
    ASSERT_EQ(zero_i[v], v == 65535 ? 65535 : 0) << v;
  }
  const Table g = Forward({563}), gi = Inverse({563});  // 2.19921875
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 0);
  // (32768 / 65535)^2.19921875 is about 0.21776, which times 65535 gives 14271.
  EXPECT_EQ(g[32768], 14271);
  // Just below full scale the exact result is about 65532.8, so this value holds only if the gamma
  // form rounds to nearest; cutting off the fraction would give 65532.
  EXPECT_EQ(g[65534], 65533);
  EXPECT_EQ(g[65535], 65535);
  // The inverse is steep near black: (1 / 65535)^(1 / 2.19921875) x 65535 is about 423, so the
  // first step above 0 already jumps that far.
  EXPECT_EQ(gi[1], 423);
  EXPECT_EQ(gi[32768], 47818);
  EXPECT_EQ(gi[65535], 65535);
}

TEST(CurveTableTest, SampledCurveHitsItsKnotsAndClampsOvershoot) {
  Table entries(256);
  // Multiplying by 7919 modulo 65536 scatters the entries, so neighbouring knots differ widely and
  // a knot read from the wrong position is noticed.
  for (int k = 0; k < 256; ++k) entries[size_t(k)] = uint16_t((k * 7919) % 65536);
  const Table t = Forward(entries);
  // With 256 entries the knots are 65535 / 255 = 257 codes apart, so each falls on a whole input
  // and the table must return its entry exactly, whatever the cubic does in between.
  for (int k = 0; k < 256; ++k) ASSERT_EQ(t[size_t(k) * 257], entries[size_t(k)]) << k;

  // Steep rise into a flat top: the cubic passes 65535 between knots.
  const Table rise = {0, 60000, 65535, 65535, 65535};
  CurveSpline s;
  // The null argument leaves the input axis evenly spaced, as in a forward curve; passing the
  // entries there and null for the outputs gives the inverse.
  ASSERT_EQ(SplineBuild(&s, nullptr, rise.data(), 5), kErrNone);
  double peak = 0;
  // Five knots are 16383.75 apart, so these inputs cover the span from knot 1 (60000) to knot 2
  // (65535), where the steep approach carries the cubic past the top.
  for (uint32_t v = 16384; v < 32768; ++v) peak = std::max(peak, SplineValueAt(s, v));
  // Proves on the raw spline that this curve does overshoot; without it the clamping checks below
  // could pass on a curve that never leaves the range.
  EXPECT_GT(peak, 65535.0);
  const Table rt = Forward(rise);
  EXPECT_EQ(*std::max_element(rt.begin(), rt.end()), 65535);
  EXPECT_EQ(std::count(rt.begin() + 16384, rt.begin() + 32768, 65535) > 0, true);

  // Steep fall into a flat bottom: the undershoot clamps to 0.
  const Table fall = {65535, 5535, 0, 0, 0};
  ASSERT_EQ(SplineBuild(&s, nullptr, fall.data(), 5), kErrNone);
  double low = 0;
  for (uint32_t v = 16384; v < 32768; ++v) low = std::min(low, SplineValueAt(s, v));
  EXPECT_LT(low, 0.0);
  const Table ft = Forward(fall);
  EXPECT_GT(std::count(ft.begin() + 16384, ft.begin() + 32768, 0), 0);
}

TEST(InverseCurveTableTest, FlatRunMapsToItsLastKnot) {
  const Table t = Inverse({0, 100, 100, 100, 200});
  // Knot k sits at input k x 65535 / 4; the run at 100 ends at knot 3.
  EXPECT_EQ(t[0], 0);
  // Inputs at 16383.75, 32767.5 and 49151.25 all give 100, so the inverse has three candidates;
  // the last one is the rule, and its fraction is dropped.
  EXPECT_EQ(t[100], 49151);
  // Output 50 lies between the entries 0 and 100, so its input must fall strictly inside the first
  // span. Only the bounds are checked, which leaves the exact shape of the cubic free.
  EXPECT_GT(t[50], 0);
  EXPECT_LT(t[50], 16383);
  EXPECT_GT(t[150], 49151);
  EXPECT_LT(t[150], 65535);
  // Outputs above the last entry are never reached by the curve and hold at the end of the input
  // range.
  for (uint32_t v = 200; v < 65536; ++v) ASSERT_EQ(t[v], 65535) << v;
}

TEST(InverseCurveTableTest, DecreasingCurve) {
  Table entries(64);
  for (int k = 0; k < 64; ++k) entries[size_t(k)] = uint16_t(60000 - k * 900);
  const Table t = Inverse(entries);
  // A falling curve is not turned round. Its entries run from 60000 down to 3300, so a code such
  // as 30000 is both below the first knot and above the last; the expected 0 shows that the first
  // knot decides.
  for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(t[v], v <= 60000 ? 0 : 65535) << v;
}

TEST(InverseCurveTableTest, UndoesASmoothForwardCurve) {
  Table entries(256);
  for (int k = 0; k < 256; ++k) {
    entries[size_t(k)] = uint16_t(std::pow(k / 255.0, 1.6) * 65535.0 + 0.5);
  }
  const Table f = Forward(entries), inv = Inverse(entries);
  // Where the forward curve is flat its integer outputs leave the inverse a coarse grid; above a
  // few thousand codes both stay within a few units of each other.
  for (uint32_t v = 8192; v < 65536; v += 7) ASSERT_NEAR(inv[f[v]], v, 3.0) << v;
}

TEST(CurveTableTest, InPlaceMatchesSeparateBuffers) {
  std::mt19937 rng(5);
  Table source(65536);
  for (uint16_t& e : source) e = uint16_t(rng());
  // The first three counts go through a spline and 65536 is a complete table. The output is 65536
  // entries long in each case and overwrites the entries, so a builder has to finish with them, or
  // copy them, before it writes.
  for (uint32_t count : {2u, 300u, 65535u, 65536u}) {
    Table separate(65536), in_place = source;
    ASSERT_EQ(BuildCurveTable(count, source.data(), separate.data()), kErrNone);
    ASSERT_EQ(BuildCurveTable(count, in_place.data(), in_place.data()), kErrNone);
    EXPECT_EQ(separate, in_place) << count;
    // The previous build replaced the entries with its result, so they must be restored before the
    // next one.
    in_place = source;
    ASSERT_EQ(BuildInverseCurveTable(count, source.data(), separate.data()), kErrNone);
    ASSERT_EQ(BuildInverseCurveTable(count, in_place.data(), in_place.data()), kErrNone);
    EXPECT_EQ(separate, in_place) << count;
    for (uint32_t space : {kSpaceXYZ, kSpaceRGB}) {
      in_place = source;
      ASSERT_EQ(BuildLightnessCurveTable(space, count, source.data(), separate.data(), 0.9),
                kErrNone);
      ASSERT_EQ(BuildLightnessCurveTable(space, count, in_place.data(), in_place.data(), 0.9),
                kErrNone);
      EXPECT_EQ(separate, in_place) << count;
    }
  }
}

// The table builders walk the knots; EvalCurve and SplineEval16 bisect for each point. Both
// must agree at every input, for knots that ascend and for knots that do not.
TEST(CurveTableTest, TablesMatchPointwiseEvaluation) {
  std::mt19937 rng(9);
  std::vector<Table> curves = {
      {0}, {700}, {0, 65535}, {0, 100, 100, 100, 200}, {5000, 40000, 10000, 60000, 30000, 2}};
  for (size_t n : {17u, 256u, 4096u, 65535u, 65536u}) {
    Table rising(n), jagged(n);
    for (size_t i = 0; i < n; ++i) {
      // The power 0.45 starts steeply and flattens to a slope of 0.45 at the top, so at the
      // largest sizes neighbouring entries repeat and the inverse meets flat runs as well as
      // rises.
      rising[i] = uint16_t(std::pow(double(i) / double(n - 1), 0.45) * 65535.0);
      jagged[i] = uint16_t(rng());
    }
    curves.push_back(rising);
    curves.push_back(jagged);
  }
  const Table all = Identity();
  for (const Table& c : curves) {
    const uint32_t count = uint32_t(c.size());
    Table pointwise(65536);
    ASSERT_EQ(EvalCurve(count, c.data(), all.data(), pointwise.data(), 65536), kErrNone);
    EXPECT_EQ(Forward(c), pointwise) << count;
    // A single entry is a gamma and has no knots, so there is no spline to compare the inverse
    // with.
    if (count >= 2) {
      CurveSpline s;
      // The entries go in as knot inputs and the outputs are left evenly spaced, which is the
      // inverse curve. Jagged entries give knots that do not ascend, where walking and bisecting
      // could most easily pick different spans.
      ASSERT_EQ(SplineBuild(&s, c.data(), nullptr, int32_t(count)), kErrNone);
      ASSERT_EQ(SplineEval16(&s, all.data(), pointwise.data(), 65536), kErrNone);
      EXPECT_EQ(Inverse(c), pointwise) << count;
    }
    Table in_place = all;  // EvalCurve in place
    ASSERT_EQ(EvalCurve(count, c.data(), in_place.data(), in_place.data(), 65536), kErrNone);
    EXPECT_EQ(in_place, Forward(c)) << count;
  }
}

TEST(CurveTableTest, AllocationFailuresReportMemoryAndLeakNothing) {
  Table entries(256);
  for (int k = 0; k < 256; ++k) entries[size_t(k)] = uint16_t(k * 257);
  Table table(65536), in = Identity();
  const std::function<ErrorCode()> kOps[] = {
      [&] { return BuildCurveTable(256, entries.data(), table.data()); },
      [&] { return BuildInverseCurveTable(256, entries.data(), table.data()); },
      [&] { return EvalCurve(256, entries.data(), in.data(), table.data(), 65536); },
      [&] { return BuildLightnessCurveTable(kSpaceXYZ, 256, entries.data(), table.data(), 1.0); },
      [&] { return BuildLightnessCurveTable(kSpaceRGB, 256, entries.data(), table.data(), 1.0); },
  };
  for (const auto& op : kOps) {
    // Taken after the shared buffers exist, so they count equally on both sides and only what the
    // operation itself leaves behind can change the number.
    const uint64_t live = alloc_test::LiveAllocations();
    // The exact count ties the test to how many allocations a 256-entry curve makes; a change to
    // that number in the spline code has to be matched here.
    EXPECT_EQ(testkit::RunCodedThroughAllocationFailures(op), 5u);
    EXPECT_EQ(alloc_test::LiveAllocations(), live);  // the successful run freed its spline too
  }
}

TEST(LightnessCodesTest, WorkedValues) {
  const uint16_t half = 32768, top = 65535;
  uint16_t out = 0;
  // XYZ codes hold 1.0 at 32768 and RGB codes at 65535, so half scale in XYZ is already white and
  // gives the top lightness code.
  ASSERT_EQ(LinearToLightnessCodes(kSpaceXYZ, &half, &out, 1), kErrNone);
  EXPECT_EQ(out, 65535);
  ASSERT_EQ(LightnessCodesToLinear(kSpaceXYZ, &top, &out, 1, 1.0), kErrNone);
  EXPECT_EQ(out, 32768);
  ASSERT_EQ(LinearToLightnessCodes(kSpaceRGB, &top, &out, 1), kErrNone);
  EXPECT_EQ(out, 65535);
  ASSERT_EQ(LightnessCodesToLinear(kSpaceRGB, &top, &out, 1, 0.25), kErrNone);  // factor unused
  EXPECT_EQ(out, 65535);
  const uint16_t zero = 0;
  ASSERT_EQ(LightnessCodesToLinear(kSpaceXYZ, &zero, &out, 1, 1.0), kErrNone);
  EXPECT_EQ(out, 0);
  // L* 50 is Y 0.18419 of white.
  const uint16_t mid = 32768;
  ASSERT_EQ(LightnessCodesToLinear(kSpaceRGB, &mid, &out, 1, 1.0), kErrNone);
  // ((50 + 16) / 116)^3 is about 0.18419, or code 12071. The tolerance covers rounding and the
  // fact that code 32768 is slightly above L* 50.
  EXPECT_NEAR(out, 0.18419 * 65535, 2);

  EXPECT_EQ(LinearToLightnessCodes(kSpaceXYZ, nullptr, &out, 1), kErrBadArgument);
  EXPECT_EQ(LightnessCodesToLinear(kSpaceXYZ, &top, nullptr, 1, 1.0), kErrBadArgument);
}

TEST(LightnessCodesTest, InPlaceAndAgreementWithTheCurveTable) {
  Table codes = Identity(), separate(65536);
  for (uint32_t space : {kSpaceXYZ, kSpaceRGB}) {
    Table in_place = Identity();
    ASSERT_EQ(LinearToLightnessCodes(space, codes.data(), separate.data(), 65536), kErrNone);
    ASSERT_EQ(LinearToLightnessCodes(space, in_place.data(), in_place.data(), 65536), kErrNone);
    EXPECT_EQ(separate, in_place);
    // The identity curve's lightness table is the lightness of each input.
    Table t(65536);
    // Count 0 leaves each input unchanged, so what remains of the table builder is the conversion
    // alone, and it must match exactly.
    ASSERT_EQ(BuildLightnessCurveTable(space, 0, nullptr, t.data(), 1.0), kErrNone);
    EXPECT_EQ(t, separate);
  }
}

TEST(LightnessCurveTableTest, SampledXyzCurveUsesTheSixteenBitSamples) {
  Table entries(33);
  for (int k = 0; k < 33; ++k) entries[size_t(k)] = uint16_t(k * 1024);  // 0 ... 1.0 in u1.15
  entries[32] = 32768;
  const Table samples = Forward(entries);
  Table want(65536), got(65536);
  // For XYZ the expected table takes two steps, curve to 16-bit codes and then codes to lightness.
  // Exact equality means the combined builder must reduce the spline to 16 bits too before it
  // converts.
  ASSERT_EQ(LinearToLightnessCodes(kSpaceXYZ, samples.data(), want.data(), 65536), kErrNone);
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceXYZ, 33, entries.data(), got.data(), 1.0), kErrNone);
  EXPECT_EQ(got, want);
}

TEST(LightnessCurveTableTest, SampledRgbCurveUsesTheUnroundedSpline) {
  Table entries(20);
  for (int k = 0; k < 20; ++k) entries[size_t(k)] = uint16_t(std::sqrt(k / 19.0) * 65535.0);
  const Table samples = Forward(entries);
  Table got(65536);
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceRGB, 20, entries.data(), got.data(), 1.0), kErrNone);
  // The spline's value lies in [sample, sample + 1): its code lies between theirs.
  for (uint32_t v = 0; v < 65536; ++v) {
    // A sample at full scale has no next code to serve as the upper bound, and it may also stand
    // for a clamped overshoot.
    if (samples[v] == 65535) continue;
    const uint16_t lo = LightnessToCode(LightnessFromY(samples[v] / 65535.0));
    const uint16_t hi = LightnessToCode(LightnessFromY((samples[v] + 1) / 65535.0));
    ASSERT_GE(got[v], lo) << v;
    ASSERT_LE(got[v], hi) << v;
  }
}

// Each entry of a lightness table is the code of its own luminance, taken one by one, for every
// kind of curve: steady rises (identity, gamma, a smooth sampled curve), a complete table that
// falls and jumps, and XYZ curves scaled by a factor, where luminances pass 1.0.
TEST(LightnessCurveTableTest, EveryEntryIsTheCodeOfItsOwnLuminance) {
  auto code = [](double y) { return LightnessToCode(LightnessFromY(y)); };
  Table smooth(1024);
  for (size_t k = 0; k < smooth.size(); ++k) {
    smooth[k] = uint16_t(std::pow(double(k) / 1023.0, 2.2) * 65535.0 + 0.5);
  }
  Table jagged(65536);
  std::mt19937 rng(5);
  for (uint32_t v = 0; v < 65536; ++v) {
    // In each block of 4096 inputs the first 3000 fall by one code per step and the remaining 1096
    // are random, so a builder that relies on neighbouring luminances being close or ascending is
    // caught.
    jagged[v] = v % 4096 < 3000 ? uint16_t(65535 - v) : uint16_t(rng() & 0xFFFF);
  }
  // 2.2 x 256 is 563.2 and is cut to 563, so the gamma in use is 2.19921875. The expected values
  // below derive it from the stored entry for that reason.
  const uint16_t gamma[1] = {uint16_t(2.2 * 256)};
  const struct {
    const char* what;
    uint32_t space, count;
    const uint16_t* entries;
    double factor;
  } cases[] = {
      {"gamma, RGB", kSpaceRGB, 1, gamma, 1.0},
      {"gamma, XYZ scaled", kSpaceXYZ, 1, gamma, 1.7},
      {"complete and jagged, RGB", kSpaceRGB, 65536, jagged.data(), 1.0},
      {"complete and jagged, XYZ", kSpaceXYZ, 65536, jagged.data(), 0.9642},
      {"sampled, RGB", kSpaceRGB, 1024, smooth.data(), 1.0},
      {"sampled, XYZ scaled", kSpaceXYZ, 1024, smooth.data(), 1.3},
  };
  for (const auto& c : cases) {
    const bool xyz = c.space == kSpaceXYZ;
    Table want(65536), got(65536);
    if (c.count == 1) {
      const double g = c.entries[0] / 256.0;
      for (uint32_t v = 0; v < 65536; ++v) {
        // In XYZ both the input and the result count 32768 as 1.0, so inputs above that raise a
        // number greater than 1 and go past white even before the factor. The power is not reduced
        // to 16 bits on the way, unlike the sampled form below.
        want[v] = code(xyz ? std::pow(DoubleFromU15(v), g) * c.factor : std::pow(v / 65535.0, g));
      }
    } else if (c.count == 65536) {
      for (uint32_t v = 0; v < 65536; ++v) {
        const uint16_t s = c.entries[v];
        want[v] = code(xyz ? DoubleFromU15(s) * c.factor : s / 65535.0);
      }
    } else {
      CurveSpline spline;
      ASSERT_EQ(SplineBuild(&spline, nullptr, c.entries, int32_t(c.count)), kErrNone);
      for (uint32_t v = 0; v < 65536; ++v) {
        const double value = SplineValueAt(spline, double(v));
        // The two spaces differ in precision: XYZ first turns the spline value into a 16-bit
        // sample and then scales it, while RGB converts the unrounded value.
        want[v] = code(xyz ? DoubleFromU15(SplineSample16(value)) * c.factor : value / 65535.0);
      }
      ASSERT_EQ(SplineFree(&spline), kErrNone);
    }
    ASSERT_EQ(BuildLightnessCurveTable(c.space, c.count, c.entries, got.data(), c.factor),
              kErrNone);
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(got[v], want[v]) << c.what << " at " << v;
  }
}

TEST(LightnessCurveTableTest, ReciprocalFactorReturnsTheCurveOutput) {
  // Outputs up to D50's X (31595) scaled by f stay within white, so no code clamps.
  Table entries(64);
  // The entries end at exactly 63 x 31595 / 63 = 31595, or 0.9642 in XYZ codes. Even times 1.03
  // that is about 0.993, still below white.
  for (int k = 0; k < 64; ++k) entries[size_t(k)] = uint16_t(k * 31595 / 63);
  const Table samples = Forward(entries);
  for (double f : {1.0, 0.9, 1.03}) {
    Table codes(65536), back(65536);
    ASSERT_EQ(BuildLightnessCurveTable(kSpaceXYZ, 64, entries.data(), codes.data(), f), kErrNone);
    // Passing 1 / f undoes the factor built into the codes, so the curve's own output should
    // return to within two codes after both conversions.
    ASSERT_EQ(LightnessCodesToLinear(kSpaceXYZ, codes.data(), back.data(), 65536, 1.0 / f),
              kErrNone);
    int worst = 0;
    for (uint32_t v = 0; v < 65536; ++v) worst = std::max(worst, std::abs(back[v] - samples[v]));
    EXPECT_LE(worst, 2) << f;
  }
  // Gamma and complete-table forms take the same road.
  Table codes(65536), back(65536);
  const uint16_t gamma = 563;
  ASSERT_EQ(BuildLightnessCurveTable(kSpaceXYZ, 1, &gamma, codes.data(), 0.5), kErrNone);
  ASSERT_EQ(LightnessCodesToLinear(kSpaceXYZ, codes.data(), back.data(), 65536, 2.0), kErrNone);
  for (uint32_t v = 0; v < 65536; v += 13) {
    const double y = std::pow(v / 32768.0, 563 / 256.0);
    // Half of y passes 1.0 once v is above about 44900. Since y only rises with v, the loop can
    // stop there instead of skipping.
    if (y * 0.5 > 1.0) break;  // past white the code clamps at L* 100
    ASSERT_NEAR(back[v], y * 32768.0, 2.0) << v;
  }
}

}  // namespace
}  // namespace novra

namespace novra {
namespace {

// Curves whose inverse and forward tables the point-wise forms must reproduce: the identity,
// gammas (0 included: an infinite inverse exponent), ascending samples, knots that fall back,
// repeated entries, and a complete table.
std::vector<std::vector<uint16_t>> PointCurves() {
  // The order matters to the test that pairs each curve with its successor: it puts unlike forms
  // side by side, such as the identity with gamma 0, and the complete table added last appears
  // there only as the middle channel.
  std::vector<std::vector<uint16_t>> c = {{},
                                          {0},
                                          {256},
                                          {461},
                                          {563},
                                          {90},
                                          {0, 65535},
                                          {0, 100, 20000, 19000, 65535},
                                          {0, 0, 0, 30000, 30000, 65535},
                                          {65535, 40000, 1000}};
  std::vector<uint16_t> sampled(1024), full(65536);
  for (size_t i = 0; i < sampled.size(); ++i) {
    sampled[i] = static_cast<uint16_t>(std::lround(std::pow(double(i) / 1023.0, 2.4) * 65535.0));
  }
  for (size_t v = 0; v < full.size(); ++v) {
    full[v] = static_cast<uint16_t>(std::lround(std::pow(double(v) / 65535.0, 0.45) * 65535.0));
  }
  c.push_back(sampled);
  c.push_back(full);
  return c;
}

TEST(CurvePointsTest, InverseAtPointsEqualsTheWholeTable) {
  std::vector<uint16_t> every(65536);
  for (uint32_t v = 0; v < 65536; ++v) every[v] = static_cast<uint16_t>(v);
  for (const std::vector<uint16_t>& e : PointCurves()) {
    const uint32_t count = uint32_t(e.size());
    std::vector<uint16_t> table(65536), points(65536, 0xBEEF);
    ASSERT_EQ(BuildInverseCurveTable(count, e.data(), table.data()), kErrNone);
    ASSERT_EQ(EvalInverseCurve(count, e.data(), every.data(), points.data(), 65536), kErrNone);
    EXPECT_EQ(points, table) << "curve of " << count << " entries";
  }
  // The array holds only 65536 entries, so the count of 70000 has to be refused before any entry
  // is read.
  EXPECT_EQ(EvalInverseCurve(70000, every.data(), every.data(), every.data(), 1), kErrBadArgument);
}

// Three channels, the first and last sharing a curve, at the codes an 8-bit record keeps and at
// a scattered few: each computed entry equals the whole table's, and the others stay untouched.
TEST(CurvePointsTest, TableEntriesAtPointsEqualTheWholeTables) {
  const std::vector<std::vector<uint16_t>> curves = PointCurves();
  std::vector<uint16_t> kept;  // the codes an 8-bit record keeps
  // Each 12-bit index is widened to 16 bits by repeating its top four bits at the bottom: 0xABC
  // becomes 0xABCA and 0xFFF becomes 0xFFFF, so both ends of the range are included.
  for (uint32_t k = 0; k < 4096; ++k) kept.push_back(static_cast<uint16_t>((k << 4) | (k >> 8)));
  // Deliberately out of order, with both extremes among them, so the entries may not depend on
  // ascending points.
  const std::vector<uint16_t> few_points = {65535, 0, 12345, 257, 40000};
  const std::vector<uint16_t>* const point_sets[] = {&kept, &few_points};
  for (CurveTableKind kind : {CurveTableKind::kForward, CurveTableKind::kInverse}) {
    for (size_t i = 0; i + 1 < curves.size(); ++i) {
      // Views 0 and 2 point at the same entries, so work may be shared between them, but each
      // channel must still receive its own filled region.
      const CurveView views[3] = {{uint32_t(curves[i].size()), curves[i].data()},
                                  {uint32_t(curves[i + 1].size()), curves[i + 1].data()},
                                  {uint32_t(curves[i].size()), curves[i].data()}};
      std::vector<uint16_t> whole(3 * 65536);
      ASSERT_EQ(BuildCurveTables(kind, 0, views, nullptr, 3, whole.data()), kErrNone);
      for (const std::vector<uint16_t>* points : point_sets) {
        std::vector<uint16_t> part(3 * 65536, 0xBEEF);
        ASSERT_EQ(BuildCurveTableEntries(kind, 0, views, nullptr, 3, points->data(),
                                         int32_t(points->size()), part.data()),
                  kErrNone);
        std::vector<bool> is_point(65536, false);
        for (uint16_t p : *points) is_point[p] = true;
        for (size_t c = 0; c < 3; ++c) {
          for (uint32_t v = 0; v < 65536; ++v) {
            // Channel c owns the 65536 entries from c x 65536. An entry outside the requested
            // points must keep the fill value, which catches both a stray write and a builder that
            // fills the whole table.
            const uint16_t want = is_point[v] ? whole[c * 65536 + v] : uint16_t{0xBEEF};
            ASSERT_EQ(part[c * 65536 + v], want)
                << "kind " << int(kind) << " curve " << i << " channel " << c << " entry " << v;
          }
        }
      }
    }
  }
}

TEST(CurvePointsTest, AllocationFailuresReportMemoryAndLeakNothing) {
  Table entries(256);
  for (int k = 0; k < 256; ++k) entries[size_t(k)] = uint16_t(k * 257);
  // The first two channels share one sampled curve. The third reads only the first entry, which is
  // 0, and so is a gamma of 0 that needs no knots.
  const CurveView views[3] = {{256, entries.data()}, {256, entries.data()}, {1, entries.data()}};
  const uint16_t points[3] = {0, 4000, 65535};
  Table out(3), region(3 * 65536);
  const std::function<ErrorCode()> kOps[] = {
      [&] { return EvalInverseCurve(256, entries.data(), points, out.data(), 3); },
      [&] {
        return BuildCurveTableEntries(CurveTableKind::kInverse, 0, views, nullptr, 3, points, 3,
                                      region.data());
      },
      [&] {
        return BuildCurveTableEntries(CurveTableKind::kForward, 0, views, nullptr, 3, points, 3,
                                      region.data());
      },
  };
  for (const auto& op : kOps) {
    const uint64_t live = alloc_test::LiveAllocations();
    // Asks only that some allocation failed, leaving the number open, unlike the fixed count used
    // for the whole-table operations.
    EXPECT_GT(testkit::RunCodedThroughAllocationFailures(op), 0u);
    EXPECT_EQ(alloc_test::LiveAllocations(), live);
  }
}

}  // namespace
}  // namespace novra
