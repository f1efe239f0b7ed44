// The kernel path choice as a translation meets it: injected trial timings decide which path each
// shape runs, and the bytes stay the scalar kernel's, in calls whose slices the trial converts too.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/cpu_testing.h"
#include "base/sig.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "translate/curve_copies.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

// Staged fastest for three-input shapes, gathers for four-input ones; scalar slowest.
double ByInputs(const KernelShape& s, ForcedPath p) {
  switch (p) {
    case ForcedPath::kAvx2Staged:
      return s.n_in == 3 ? 1.0 : 3.0;
    case ForcedPath::kAvx2Gather:
      return s.n_in == 3 ? 3.0 : 1.0;
    case ForcedPath::kScalar:
      return 10.0;
    default:
      return 5.0;  // wider paths lose here
  }
}

TEST(PlanChoiceTest, InjectedTimingsDecideEachShapeAndResultsStayScalar) {
  const testkit::InjectedTrials trials(ByInputs);
  for (int in = 3; in <= 4; ++in) {
    const KernelShape shape = {KernelKind::kLattice, 1, in, 4};
    RecordPtr r = AllocLattice8(in, 4, 17);
    ASSERT_TRUE(r);
    testkit::FillRandom(r.get(), uint64_t(in));
    const int32_t n = 300;
    const auto src = testkit::RandomPixels<uint8_t>(size_t(n), in, 5);
    std::vector<uint8_t> want(size_t(n) * 4), got(want.size());
    ASSERT_EQ(
        testkit::Scalar([&] { return TranslateLattice8(r.get(), src.data(), want.data(), n); }),
        kErrNone);
    EXPECT_EQ(ChosenPath(shape), ForcedPath::kNone) << "settled before its first call";
    ASSERT_EQ(TranslateLattice8(r.get(), src.data(), got.data(), n), kErrNone);
    EXPECT_EQ(got, want) << in << " inputs";
    TrialFigures figures;
    if (!Cpu().avx2) {
      // Nothing to choose: no trial runs and the shape stays on the scalar path.
      EXPECT_EQ(ChosenPath(shape), ForcedPath::kNone);
      EXPECT_FALSE(TrialFiguresOf(shape, &figures));
      continue;
    }
    EXPECT_EQ(ChosenPath(shape), in == 3 ? ForcedPath::kAvx2Staged : ForcedPath::kAvx2Gather);
    EXPECT_FALSE(ChoiceSettled(shape)) << "a few hundred pixels settled the choice";
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kScalar)], 10.0);
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Staged)], in == 3 ? 1.0 : 3.0);
  }
  // A shape not yet used is still open.
  EXPECT_EQ(ChosenPath({KernelKind::kLattice, 2, 3, 3}), ForcedPath::kNone);
}

// The calls of one process, in order: each a pixel count and whether it converts in place.
struct CallSequence {
  const char* what;
  std::vector<int32_t> counts;
};

// Calls that run the settling trial's slices: a first call long enough to convert its lead-in and
// every slice (and one odd by three); a first call a pixel short of that (timed on pixels of the
// trial's own) and a second as long, which runs every slice without a lead-in; and a short first
// call followed by scanlines just above and at the slice threshold, just below it, and two slices
// and a few pixels, until settled.
std::vector<CallSequence> Sequences() {
  const int32_t first = int32_t(kInCallFirstPixels), slice = int32_t(kTrialSlicePixels);
  const int32_t fewest = int32_t(kFewestSlicePixels), warm = int32_t(kWarmPixels);
  std::vector<int32_t> scanlines = {fewest - 1, warm, slice + 1, fewest, fewest - 1, 2 * slice + 7};
  for (int i = 0; i < kSettlingParts * 4; ++i) scanlines.push_back(5001);
  return {{"long first call", {first, 5001}},
          {"long odd first call", {first + 3}},
          {"first call just too short, then a long one", {first - 1, first - 1}},
          {"short first call, then scanlines", scanlines}};
}

// Staged fastest; every vector path still converts its slices of the calls.
double StagedFastest(const KernelShape&, ForcedPath p) {
  return p == ForcedPath::kAvx2Staged ? 1.0 : (p == ForcedPath::kScalar ? 10.0 : 2.0);
}

// Each call of each sequence against the scalar kernel on the same pixels, out of place and in
// place (one buffer of the wider pixel's size, so a call whose pixels grow converts through its
// work buffer).
template <class Sample, class Run>
void ExpectSlicedCallsMatchScalar(const char* kernel, const TransformRecord* r, int n_in, int n_out,
                                  Run run) {
  for (const CallSequence& seq : Sequences()) {
    for (bool in_place : {false, true}) {
      const testkit::InjectedTrials trials(StagedFastest);
      uint64_t seed = 11;
      for (int32_t n : seq.counts) {
        const auto src = testkit::RandomPixels<Sample>(size_t(n), n_in, ++seed);
        std::vector<Sample> want(size_t(n) * size_t(n_out));
        ASSERT_EQ(testkit::Scalar([&] { return run(r, src.data(), want.data(), n); }), kErrNone);
        std::vector<Sample> got(size_t(n) * size_t(std::max(n_in, n_out)));
        if (in_place) {
          std::copy(src.begin(), src.end(), got.begin());
          ASSERT_EQ(run(r, got.data(), got.data(), n), kErrNone);
        } else {
          ASSERT_EQ(run(r, src.data(), got.data(), n), kErrNone);
        }
        got.resize(want.size());
        ASSERT_EQ(got, want) << kernel << ", " << seq.what << (in_place ? ", in place" : "")
                             << ", call of " << n;
      }
      const KernelShape shape = {r->kind == kKindMatrix8 || r->kind == kKindMatrix16
                                     ? KernelKind::kMatrix
                                     : KernelKind::kLattice,
                                 int(sizeof(Sample)), n_in, n_out};
      if (Cpu().avx2) {
        EXPECT_TRUE(ChoiceSettled(shape)) << kernel << ", " << seq.what;
        EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged) << kernel << ", " << seq.what;
      }
    }
  }
}

TEST(PlanChoiceTest, CallsThatRunTheTrialsSlicesGiveTheScalarBytes) {
  const auto lattice8 = [](const TransformRecord* r, const uint8_t* s, uint8_t* d, int32_t n) {
    return TranslateLattice8(r, s, d, n, FindCurveCopies(r));
  };
  const auto lattice16 = [](const TransformRecord* r, const uint16_t* s, uint16_t* d, int32_t n) {
    return TranslateLattice16(r, s, d, n, FindCurveCopies(r));
  };
  struct Shape {
    int in, out;
  };
  for (const Shape sh : {Shape{3, 4}, Shape{4, 3}, Shape{4, 4}}) {
    RecordPtr r8 = AllocLattice8(sh.in, sh.out, 17);
    ASSERT_TRUE(r8);
    testkit::FillRandom(r8.get(), uint64_t(sh.in * 10 + sh.out));
    ExpectSlicedCallsMatchScalar<uint8_t>("lattice8", r8.get(), sh.in, sh.out, lattice8);
    RecordPtr r16 = testkit::FilledLattice16(sh.in, sh.out, LayoutBothCurves, 3);
    ASSERT_TRUE(r16);
    ExpectSlicedCallsMatchScalar<uint16_t>("lattice16", r16.get(), sh.in, sh.out, lattice16);
  }
  RecordPtr m8 = AllocMatrix8(3, 3), m16 = AllocMatrix16(3, 3, LayoutBothCurves);
  ASSERT_TRUE(m8 && m16);
  for (TransformRecord* m : {m8.get(), m16.get()}) {
    m->inputSpace = kSpaceRGB;
    m->outputSpace = kSpaceRGB;
    testkit::FillRandom(m, 21);
  }
  ExpectSlicedCallsMatchScalar<uint8_t>("matrix8", m8.get(), 3, 3, TranslateMatrix8);
  ExpectSlicedCallsMatchScalar<uint16_t>(
      "matrix16", m16.get(), 3, 3,
      [](const TransformRecord* r, const uint16_t* s, uint16_t* d, int32_t n) {
        return TranslateMatrix16(r, s, d, n, FindCurveCopies(r));
      });
}

}  // namespace
}  // namespace novra
