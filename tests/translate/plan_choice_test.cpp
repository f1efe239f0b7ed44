// The first-use choice of a kernel shape as a translation meets it: injected trial timings decide
// which path each shape runs, and the bytes stay the scalar kernel's.
#include <gtest/gtest.h>

#include <vector>

#include "base/cpu_testing.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "translate/lattice8.h"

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

}  // namespace
}  // namespace novra
