// The processor point: which features a cpuid/xgetbv report allows, which paths a shape compares,
// the first-use choice driven by injected trial timings, alone and with threads arriving
// together, and the plan of single-form loops.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/cpu_probe.h"
#include "base/cpu_testing.h"
#include "tests/support/forced_path.h"

namespace novra {
namespace {

// cpuid words with every feature bit the kernels care about.
constexpr uint32_t kOsxsaveAvx = (1u << 27) | (1u << 28);
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kAvx512FBw = (1u << 16) | (1u << 30);
constexpr uint32_t kVbmi = 1u << 1;

struct FeatureCase {
  const char* what;
  CpuReport report;
  CpuFeatures want;
};

TEST(CpuFeaturesTest, InstructionSetsCountOnlyWithTheStateTheSystemSaves) {
  const FeatureCase cases[] = {
      {"nothing reported", {0, 0, 0, 0, 0}, {false, false, false}},
      {"AVX2 with YMM state", {7, kOsxsaveAvx, kAvx2, 0, 0x7}, {true, false, false}},
      {"AVX2, system never enabled xgetbv", {7, 1u << 28, kAvx2, 0, 0x7}, {false, false, false}},
      {"AVX2, YMM state off", {7, kOsxsaveAvx, kAvx2, 0, 0x3}, {false, false, false}},
      {"AVX2 bit without AVX", {7, 1u << 27, kAvx2, 0, 0x7}, {false, false, false}},
      {"leaf 7 beyond the highest leaf", {6, kOsxsaveAvx, kAvx2, 0, 0x7}, {false, false, false}},
      {"AVX-512 with ZMM and mask state",
       {7, kOsxsaveAvx, kAvx2 | kAvx512FBw, kVbmi, 0xE7},
       {true, true, true}},
      {"AVX-512, system leaves 512-bit state off",
       {7, kOsxsaveAvx, kAvx2 | kAvx512FBw, kVbmi, 0x7},
       {true, false, false}},
      {"AVX-512, mask registers not saved",
       {7, kOsxsaveAvx, kAvx2 | kAvx512FBw, kVbmi, 0xC7},
       {true, false, false}},
      {"AVX-512, upper ZMM registers not saved",
       {7, kOsxsaveAvx, kAvx2 | kAvx512FBw, kVbmi, 0x67},
       {true, false, false}},
      {"AVX-512 F without BW",
       {7, kOsxsaveAvx, kAvx2 | (1u << 16), kVbmi, 0xE7},
       {true, false, false}},
      {"AVX-512 without VBMI", {7, kOsxsaveAvx, kAvx2 | kAvx512FBw, 0, 0xE7}, {true, true, false}},
  };
  for (const FeatureCase& c : cases) {
    const CpuFeatures f = FeaturesFrom(c.report);
    EXPECT_EQ(f.avx2, c.want.avx2) << c.what;
    EXPECT_EQ(f.avx512, c.want.avx512) << c.what;
    EXPECT_EQ(f.vbmi, c.want.vbmi) << c.what;
  }
}

TEST(CpuFeaturesTest, ThisProcessorsPathsFollowItsFeatures) {
  const CpuFeatures& f = Cpu();
  EXPECT_TRUE(PathAvailable(ForcedPath::kScalar));
  EXPECT_EQ(PathAvailable(ForcedPath::kAvx2Staged), f.avx2);
  EXPECT_EQ(PathAvailable(ForcedPath::kAvx512Gather), f.avx512);
  EXPECT_EQ(PathAvailable(ForcedPath::kVbmi), f.vbmi);
  EXPECT_TRUE(!f.avx512 || f.avx2);
  EXPECT_TRUE(!f.vbmi || f.avx512);
  // Built for a processor the vector kernels are not written for (ARM64), the build holds none of
  // them: no feature may send a call to one.
  if (!VectorKernelsBuilt()) {
    EXPECT_FALSE(f.avx2 || f.avx512 || f.vbmi);
  }
}

std::vector<ForcedPath> ListOf(const PathChoices& c) {
  return std::vector<ForcedPath>(c.path, c.path + c.count);
}

TEST(CandidatePathsTest, EachShapeComparesThePathsItsKernelsHave) {
  using P = ForcedPath;
  const CpuFeatures none = {false, false, false}, avx2 = {true, false, false},
                    avx512 = {true, true, false}, vbmi = {true, true, true};
  const KernelShape lattice8 = {KernelKind::kLattice, 1, 3, 4};
  const KernelShape lattice16 = {KernelKind::kLattice, 2, 4, 3};
  const KernelShape matrix8 = {KernelKind::kMatrix, 1, 3, 3};
  const KernelShape matrix16 = {KernelKind::kMatrix, 2, 3, 3};
  const std::vector<P> scalar = {P::kScalar};
  const std::vector<P> eight_lanes = {P::kScalar, P::kAvx2Gather, P::kAvx2Staged};
  // Without AVX2 the scalar path is the only plan, for every shape.
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, none)), scalar);
  EXPECT_EQ(ListOf(CandidatePaths(lattice16, none)), scalar);
  EXPECT_EQ(ListOf(CandidatePaths(matrix8, none)), scalar);
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, avx2)), eight_lanes);
  // The 16-lane 8-bit kernels (lattice and matrix) need VBMI; the 16-bit lattice AVX-512 alone;
  // 16-bit matrices have none.
  const std::vector<P> with_vbmi = {P::kScalar, P::kAvx2Gather, P::kAvx2Staged, P::kVbmi};
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, avx512)), eight_lanes);
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, vbmi)), with_vbmi);
  EXPECT_EQ(ListOf(CandidatePaths(lattice16, avx512)),
            (std::vector<P>{P::kScalar, P::kAvx2Gather, P::kAvx2Staged, P::kAvx512Gather}));
  EXPECT_EQ(ListOf(CandidatePaths(matrix8, avx512)), eight_lanes);
  EXPECT_EQ(ListOf(CandidatePaths(matrix8, vbmi)), with_vbmi);
  EXPECT_EQ(ListOf(CandidatePaths(matrix16, vbmi)), eight_lanes);
}

TEST(CandidatePathsTest, FastestPathTakesTheLeastTimeAndTheEarlierOnATie) {
  const PathChoices c = {{ForcedPath::kScalar, ForcedPath::kAvx2Gather, ForcedPath::kAvx2Staged},
                         3};
  EXPECT_EQ(FastestPath(c, [](ForcedPath p) { return p == ForcedPath::kAvx2Staged ? 1.0 : 2.0; }),
            ForcedPath::kAvx2Staged);
  EXPECT_EQ(FastestPath(c, [](ForcedPath p) { return p == ForcedPath::kScalar ? 9.0 : 3.0; }),
            ForcedPath::kAvx2Gather);
  EXPECT_EQ(FastestPath(c, [](ForcedPath) { return 1.0; }), ForcedPath::kScalar);
}

// Each trial prefers a different path from the one before it, so threads measuring at once
// would disagree if each kept its own answer.
std::atomic<int> g_trials{0};
double Alternating(const KernelShape&, ForcedPath p) {
  const int turn = g_trials.fetch_add(1) / 3;
  if (p == ForcedPath::kScalar) return 10.0;
  return (p == ForcedPath::kAvx2Staged) == (turn % 2 == 0) ? 1.0 : 2.0;
}

void NoWork(const void*, const KernelPlan&, const void*, void*, size_t) {}

// Runs body(t) on `count` threads released at once, and waits for them all.
template <class Body>
void RunTogether(int count, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < count) {
      }
      body(t);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(PlanChoiceTest, ThreadsArrivingTogetherAgreeOnOnePlan) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  for (int attempt = 0; attempt < 20; ++attempt) {
    const testkit::InjectedTrials trials(Alternating);
    const KernelShape shape = {KernelKind::kMatrix, 2, 3, 3};
    constexpr int kThreads = 8;
    std::vector<KernelPlan> plans(kThreads);
    RunTogether(kThreads,
                [&](int t) { plans[size_t(t)] = PlanForShape(shape, NoWork, nullptr, 64); });
    const ForcedPath chosen = ChosenPath(shape);
    ASSERT_TRUE(chosen == ForcedPath::kAvx2Staged || chosen == ForcedPath::kAvx2Gather);
    for (const KernelPlan& p : plans) {
      EXPECT_TRUE(p.avx2);
      EXPECT_EQ(p.staged, chosen == ForcedPath::kAvx2Staged);
    }
  }
}

// What the first trial and the settling one measure, per phase (g_trial_phase: 0 while the first
// trial runs, then the case's own phase for the second). Phase 1: the staged path is cold and
// slower than gathers at first, warm and fastest later, with gathers slower than at first (a slow
// moment the first trial missed, or a few pixels on a few table lines flattering them). Phase 2:
// the first trial's few pixels flatter the staged path below what either path runs at warm, and
// gathers are fastest warm.
std::atomic<int> g_trial_phase{0};
std::atomic<int> g_trial_calls{0};
double ColdThenWarm(const KernelShape&, ForcedPath p) {
  if (p == ForcedPath::kAvx2Gather) g_trial_calls.fetch_add(1);
  const int phase = g_trial_phase.load();
  switch (p) {
    case ForcedPath::kAvx2Staged:
      return phase == 0 ? 3.0 : (phase == 1 ? 1.5 : 4.0);
    case ForcedPath::kAvx2Gather:
      return phase == 0 ? 2.0 : (phase == 1 ? 4.0 : 3.5);
    case ForcedPath::kScalar:
      return 10.0;
    default:
      return 9.0;
  }
}
double FlatteredThenWarm(const KernelShape& s, ForcedPath p) {
  if (g_trial_phase.load() == 0 && p == ForcedPath::kAvx2Staged) return 1.0;
  return ColdThenWarm(s, p);
}

KernelPlan PlanOfPath(ForcedPath p) {
  return {p != ForcedPath::kScalar, p == ForcedPath::kAvx2Staged, false, false};
}

TEST(PlanChoiceTest, TheCallCrossingThePixelCountSettlesOnTheSecondTrialsTimes) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  struct Case {
    const char* what;
    TrialTimer timer;
    int warm_phase;  // what the second trial measures (0: the same as the first)
    ForcedPath provisional, settled;
    double gather_ns, staged_ns;  // the figures that stand once settled
  };
  const Case cases[] = {
      {"second trial agrees", ColdThenWarm, 0, ForcedPath::kAvx2Gather, ForcedPath::kAvx2Gather,
       2.0, 3.0},
      // Gathers measured 2.0 at first, but only the warm times count: staged wins at 1.5.
      {"second trial sees staged warm", ColdThenWarm, 1, ForcedPath::kAvx2Gather,
       ForcedPath::kAvx2Staged, 4.0, 1.5},
      // Had staged kept its flattered 1.0 it would win; warm, its 4.0 loses to gathers' 3.5.
      {"first trial flattered staged", FlatteredThenWarm, 2, ForcedPath::kAvx2Staged,
       ForcedPath::kAvx2Gather, 3.5, 4.0},
  };
  for (const Case& c : cases) {
    const testkit::InjectedTrials trials(c.timer);
    g_trial_phase.store(0);
    g_trial_calls.store(0);
    const bool provisional_staged = c.provisional == ForcedPath::kAvx2Staged;
    const KernelPlan first = PlanForShape(shape, NoWork, nullptr, 1000);
    EXPECT_EQ(first.staged, provisional_staged) << c.what;
    EXPECT_FALSE(ChoiceSettled(shape)) << c.what;
    g_trial_phase.store(c.warm_phase);
    // Calls short of the count keep the provisional answer and time nothing.
    const KernelPlan before = PlanForShape(shape, NoWork, nullptr, size_t(kSettlePixels - 1));
    EXPECT_EQ(before.staged, provisional_staged) << c.what;
    EXPECT_EQ(g_trial_calls.load(), 1) << c.what;
    EXPECT_FALSE(ChoiceSettled(shape)) << c.what;
    TrialFigures figures;
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_GT(figures.first_cost_us, 0.0) << c.what;
    EXPECT_EQ(figures.settling_cost_us, 0.0) << c.what << ": settling cost before it ran";
    // The first call beyond it times again and runs on the settled answer, as all later ones do.
    const KernelPlan crossing = PlanForShape(shape, NoWork, nullptr, 1);
    EXPECT_EQ(g_trial_calls.load(), 2) << c.what;
    EXPECT_TRUE(ChoiceSettled(shape)) << c.what;
    EXPECT_EQ(ChosenPath(shape), c.settled) << c.what;
    EXPECT_EQ(crossing.staged, PlanOfPath(c.settled).staged) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(PlanForShape(shape, NoWork, nullptr, size_t(kSettlePixels)).staged,
                c.settled == ForcedPath::kAvx2Staged)
          << c.what;
    }
    EXPECT_EQ(g_trial_calls.load(), 2) << c.what << ": timed after settling";
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Gather)], c.gather_ns) << c.what;
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Staged)], c.staged_ns) << c.what;
    EXPECT_GT(figures.settling_cost_us, 0.0) << c.what;
  }
}

TEST(PlanChoiceTest, ThreadsCrossingThePixelCountTogetherSettleOnce) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  for (int attempt = 0; attempt < 20; ++attempt) {
    const testkit::InjectedTrials trials(ColdThenWarm);
    g_trial_phase.store(0);
    g_trial_calls.store(0);
    const KernelShape shape = {KernelKind::kMatrix, 1, 3, 3};
    ASSERT_FALSE(PlanForShape(shape, NoWork, nullptr, 1).staged);
    g_trial_phase.store(1);
    constexpr int kThreads = 8;
    constexpr int kCalls = 4;
    // Together the threads pass the count several times over, many of them at once.
    const size_t per_call = size_t(kSettlePixels / (kThreads * kCalls / 2));
    std::vector<KernelPlan> last(kThreads);
    RunTogether(kThreads, [&](int t) {
      for (int k = 0; k < kCalls; ++k) {
        EXPECT_TRUE(PlanForShape(shape, NoWork, nullptr, per_call).avx2);
      }
      while (!ChoiceSettled(shape)) {
      }
      last[size_t(t)] = PlanForShape(shape, NoWork, nullptr, per_call);
    });
    EXPECT_EQ(g_trial_calls.load(), 2) << "the choice was timed again more than once";
    ASSERT_TRUE(ChoiceSettled(shape));
    EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged);
    for (const KernelPlan& p : last) EXPECT_TRUE(p.staged);
  }
}

TEST(PlanChoiceTest, AForcedPathTheProcessorLacksGivesTheScalarPlan) {
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  for (ForcedPath p : kForcedPaths) {
    const testkit::ForcedPathScope scope(p);
    const KernelPlan plan = PlanForShape(shape, NoWork, nullptr, 64);
    if (!PathAvailable(p)) {
      EXPECT_FALSE(plan.avx2 || plan.staged || plan.avx512 || plan.vbmi) << PathName(p);
    } else {
      EXPECT_EQ(plan.avx2, p != ForcedPath::kScalar) << PathName(p);
      EXPECT_EQ(plan.staged, p == ForcedPath::kAvx2Staged) << PathName(p);
      EXPECT_EQ(plan.avx512, p == ForcedPath::kAvx512Gather || p == ForcedPath::kVbmi);
      EXPECT_EQ(plan.vbmi, p == ForcedPath::kVbmi) << PathName(p);
    }
  }
}

TEST(PlanChoiceTest, LoopsRunTheirVectorFormUnlessForcedToScalar) {
  EXPECT_EQ(PlanForLoop().avx2, Cpu().avx2) << "unforced";
  for (ForcedPath p : kForcedPaths) {
    const testkit::ForcedPathScope scope(p);
    const KernelPlan plan = PlanForLoop();
    EXPECT_EQ(plan.avx2, p != ForcedPath::kScalar && PathAvailable(p)) << PathName(p);
  }
  EXPECT_EQ(PlanForLoop().avx2, Cpu().avx2) << "after the forced paths";
}

}  // namespace
}  // namespace novra
