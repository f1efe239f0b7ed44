#include "color/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/forced_path.h"

namespace novra {
namespace {

std::vector<uint16_t> AllInputs() {
  std::vector<uint16_t> in(65536);
  // The counter is 32 bits wide because a uint16_t would wrap from 65535 to 0 and the loop would
  // never end.
  for (uint32_t v = 0; v < 65536; ++v) in[v] = static_cast<uint16_t>(v);
  return in;
}

TEST(SplineBuildTest, RefusesMissingArguments) {
  CurveSpline s;
  const uint16_t knots[2] = {0, 65535};
  struct Case {
    CurveSpline* spline;
    const uint16_t* positions;
    const uint16_t* values;
    int32_t n;
  };
  // Two null arrays leave nothing to build from, so that is refused even with a good count. One
  // null array is legal, so the last two rows are refused for their counts, 0 and -1.
  const Case kCases[] = {
      {nullptr, knots, knots, 2},
      {&s, nullptr, nullptr, 2},
      {&s, knots, nullptr, 0},
      {&s, nullptr, knots, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SplineBuild(c.spline, c.positions, c.values, c.n), kErrBadArgument) << c.n;
  }
  EXPECT_EQ(SplineFree(nullptr), kErrBadArgument);
}

TEST(SplineBuildTest, EveryAllocationFailureReportsMemoryAndLeaksNothing) {
  const uint16_t values[5] = {0, 1000, 30000, 50000, 65535};
  CurveSpline s;
  // The same spline object is used for every attempt, so a failed build must leave it fit to be
  // built again. The successful attempt leaves it built for the checks below.
  const uint64_t failures = testkit::RunCodedThroughAllocationFailures(
      [&] { return SplineBuild(&s, nullptr, values, 5); });
  EXPECT_EQ(failures, 5u);  // one block per array
  EXPECT_EQ(s.n, 5);
  const uint64_t live = alloc_test::LiveAllocations();
  ASSERT_EQ(SplineBuild(&s, values, nullptr, 5), kErrNone);  // a rebuild releases the old arrays
  EXPECT_EQ(alloc_test::LiveAllocations(), live);
  ASSERT_EQ(SplineFree(&s), kErrNone);
  // Freeing gives back the five blocks that the build took, and the spline then reads as unbuilt:
  // no knots and no positions.
  EXPECT_EQ(alloc_test::LiveAllocations(), live - 5);
  EXPECT_EQ(s.n, 0);
  EXPECT_FALSE(s.positions);
}

TEST(SplineEvalTest, RefusesUnbuiltSplineAndNullBuffers) {
  CurveSpline empty;
  uint16_t u = 0;
  double d = 0;
  EXPECT_EQ(SplineEval16(&empty, &u, &u, 1), kErrBadArgument);
  EXPECT_NE(SplineEvalD(&empty, &d, &d, 1), kErrNone);

  CurveSpline s;
  const uint16_t values[2] = {0, 65535};
  ASSERT_EQ(SplineBuild(&s, nullptr, values, 2), kErrNone);
  EXPECT_NE(SplineEval16(&s, nullptr, &u, 1), kErrNone);
  EXPECT_NE(SplineEval16(&s, &u, nullptr, 1), kErrNone);
  EXPECT_NE(SplineEvalD(&s, nullptr, &d, 1), kErrNone);
  // The two evaluators treat a negative count differently: the double one refuses it, while the
  // 16-bit one takes it as nothing to convert, like zero.
  EXPECT_NE(SplineEvalD(&s, &d, &d, -1), kErrNone);
  ResetLastError();
  EXPECT_EQ(SplineEval16(&s, &u, &u, 0), kErrNone);   // nothing to convert
  EXPECT_EQ(SplineEval16(&s, &u, &u, -3), kErrNone);  // likewise
  EXPECT_EQ(SplineEvalD(&s, &d, &d, 0), kErrNone);
}

TEST(SplineEvalTest, KnotsReturnTheirValuesExactly) {
  // Positions that are not evenly spread, and values the cubic would not reproduce bit for bit.
  const uint16_t x[5] = {0, 7, 1000, 40000, 65535};
  const uint16_t y[5] = {3, 11111, 22222, 61234, 65535};
  CurveSpline s;
  ASSERT_EQ(SplineBuild(&s, x, y, 5), kErrNone);
  for (int i = 0; i < 5; ++i) {
    // The output starts at -1, which no knot value equals, so an evaluation that wrote nothing
    // would show.
    double in = x[i], out = -1;
    ASSERT_EQ(SplineEvalD(&s, &in, &out, 1), kErrNone);
    EXPECT_EQ(out, y[i]);
  }
  // Evenly spread positions with a fractional step: only the ends are integers, but a double
  // input on a knot still hits it.
  CurveSpline even;
  ASSERT_EQ(SplineBuild(&even, nullptr, y, 5), kErrNone);
  double in[5], out[5];
  // The inputs are read back from the spline because the step is 65535 / 4 = 16383.75. The inner
  // knots lie at fractions that no 16-bit input could hit.
  for (int i = 0; i < 5; ++i) in[i] = even.positions.get()[i];
  ASSERT_EQ(SplineEvalD(&even, in, out, 5), kErrNone);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], y[i]);
  EXPECT_EQ(even.positions.get()[4], 65535.0);
}

TEST(SplineBuildTest, EvenKnotsAndValuesWhenOneSideIsMissing) {
  const uint16_t entries[4] = {100, 200, 300, 400};
  CurveSpline s;
  ASSERT_EQ(SplineBuild(&s, entries, nullptr, 4), kErrNone);
  // 65535 / 3 = 21845 exactly; the last value is 65535 whatever the step's rounding.
  const uint16_t want[4] = {0, 21845, 43690, 65535};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.values.get()[i], want[i]);
  const uint16_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(SplineBuild(&s, nullptr, seven, 7), kErrNone);
  EXPECT_EQ(s.positions.get()[6], 65535.0);
  // The step is 10922.5 here, so positions have to keep their fraction; rounded to integers they
  // would fail this.
  EXPECT_DOUBLE_EQ(s.positions.get()[1], 65535.0 / 6);
}

// One knot has no interval, and an even step would divide by n - 1 = 0. The build must accept it
// all the same, and every input gives the lone value.
TEST(SplineBuildTest, SingleKnotIsAConstant) {
  const uint16_t value = 1234;
  CurveSpline s;
  ASSERT_EQ(SplineBuild(&s, nullptr, &value, 1), kErrNone);
  const std::vector<uint16_t> in = AllInputs();
  std::vector<uint16_t> out(65536);
  ASSERT_EQ(SplineEval16(&s, in.data(), out.data(), 65536), kErrNone);
  for (uint16_t v : out) ASSERT_EQ(v, 1234);
}

TEST(SplineEvalTest, InfiniteTangentsOfUnorderedKnotsGiveZeroNotUndefined) {
  // Knots 0 and 2 share a position, so knot 1's tangent is infinite and interval 0's cubic is
  // inf - inf inside: the double value is not a number, the 16-bit one is 0.
  const uint16_t x[4] = {0, 200, 0, 300};
  CurveSpline s;
  ASSERT_EQ(SplineBuild(&s, x, nullptr, 4), kErrNone);
  double in = 100, out = 0;
  ASSERT_EQ(SplineEvalD(&s, &in, &out, 1), kErrNone);
  EXPECT_TRUE(std::isnan(out));
  // Converting a NaN to an integer is undefined in C++, so the 16-bit path has to settle on 0
  // itself. The output starts at 1 to prove that the 0 was written.
  uint16_t in16 = 100, out16 = 1;
  ASSERT_EQ(SplineEval16(&s, &in16, &out16, 1), kErrNone);
  EXPECT_EQ(out16, 0);
}

// Curves whose tables are compared point by point with the bisecting evaluation.
std::vector<std::vector<uint16_t>> SweepCurves() {
  std::vector<std::vector<uint16_t>> curves;
  curves.push_back({0, 65535});
  curves.push_back({65535, 0});
  curves.push_back({0, 100, 100, 100, 200});                // a flat run
  curves.push_back({0, 60000, 65535, 65535, 65535});        // overshoots its flat top
  curves.push_back({65535, 5535, 0, 0, 0, 0});              // undershoots below 0
  curves.push_back({5000, 40000, 10000, 60000, 30000, 2});  // goes up and down
  // The seed is fixed and the standard defines this generator's output, so the jagged curves are
  // the same on every run and platform.
  std::mt19937 rng(11);
  // The sizes run from two intervals to almost one knot per input: with 65535 knots the step is
  // 65535 / 65534, just above 1.
  for (int n : {3, 17, 256, 1024, 4097, 65535}) {
    std::vector<uint16_t> rising(static_cast<size_t>(n)), jagged(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // A 2.2 power curve scaled to 16 bits, where adding 0.5 makes the truncating cast round. For
      // n = 3 the middle entry is 0.5^2.2 * 65535 = 14262.9, stored as 14263.
      rising[static_cast<size_t>(i)] =
          static_cast<uint16_t>(std::pow(i / double(n - 1), 2.2) * 65535.0 + 0.5);
      jagged[static_cast<size_t>(i)] = static_cast<uint16_t>(rng());
    }
    curves.push_back(rising);
    curves.push_back(jagged);
  }
  return curves;
}

TEST(SplineEvalTableTest, WalkingMatchesBisectionAtEveryInput) {
  const std::vector<uint16_t> in = AllInputs();
  std::vector<uint16_t> walked(65536), bisected(65536);
  for (const std::vector<uint16_t>& c : SweepCurves()) {
    const int32_t n = static_cast<int32_t>(c.size());
    for (bool inverse : {false, true}) {
      CurveSpline s;
      ASSERT_EQ(
          inverse ? SplineBuild(&s, c.data(), nullptr, n) : SplineBuild(&s, nullptr, c.data(), n),
          kErrNone);
      ASSERT_EQ(SplineEval16(&s, in.data(), bisected.data(), 65536), kErrNone);
      for (ForcedPath path : testkit::kLoopPaths) {
        testkit::WithPath(path, [&] { SplineEvalTable16(s, walked.data()); });
        ASSERT_EQ(walked, bisected)
            << "n " << n << (inverse ? " inverse" : " forward") << ", " << PathName(path);
      }
    }
  }
}

// Curve builders write the identity for a two-entry line from 0 to 65535 instead of sweeping its
// spline; that holds only while the sweep, forward and inverse, on every path, is the identity.
TEST(SplineEvalTableTest, TwoPointLineSweepsToTheIdentity) {
  const std::vector<uint16_t> identity = AllInputs();
  const uint16_t line[2] = {0, 65535};
  std::vector<uint16_t> table(65536);
  for (bool inverse : {false, true}) {
    CurveSpline s;
    ASSERT_EQ(inverse ? SplineBuild(&s, line, nullptr, 2) : SplineBuild(&s, nullptr, line, 2),
              kErrNone);
    for (ForcedPath path : testkit::kLoopPaths) {
      testkit::WithPath(path, [&] { SplineEvalTable16(s, table.data()); });
      EXPECT_EQ(table, identity) << (inverse ? "inverse" : "forward") << ", " << PathName(path);
    }
  }
}

TEST(SplineEval16Test, InPlaceMatchesSeparateBuffers) {
  const uint16_t values[6] = {0, 9000, 12000, 50000, 51000, 65535};
  CurveSpline s;
  ASSERT_EQ(SplineBuild(&s, nullptr, values, 6), kErrNone);
  std::vector<uint16_t> in = AllInputs(), out(65536);
  ASSERT_EQ(SplineEval16(&s, in.data(), out.data(), 65536), kErrNone);
  // The separate-buffer run has to come first, since this call overwrites its own input.
  ASSERT_EQ(SplineEval16(&s, in.data(), in.data(), 65536), kErrNone);
  EXPECT_EQ(in, out);
}

}  // namespace
}  // namespace novra
