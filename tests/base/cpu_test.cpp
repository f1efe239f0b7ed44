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
  // The 16-lane 8-bit kernels (lattice and matrix) need VBMI; the 16-bit ones AVX-512 alone.
  const std::vector<P> with_vbmi = {P::kScalar, P::kAvx2Gather, P::kAvx2Staged, P::kVbmi};
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, avx512)), eight_lanes);
  EXPECT_EQ(ListOf(CandidatePaths(lattice8, vbmi)), with_vbmi);
  EXPECT_EQ(ListOf(CandidatePaths(lattice16, avx512)),
            (std::vector<P>{P::kScalar, P::kAvx2Gather, P::kAvx2Staged, P::kAvx512Gather}));
  EXPECT_EQ(ListOf(CandidatePaths(matrix8, avx512)), eight_lanes);
  EXPECT_EQ(ListOf(CandidatePaths(matrix8, vbmi)), with_vbmi);
  EXPECT_EQ(ListOf(CandidatePaths(matrix16, avx2)), eight_lanes);
  EXPECT_EQ(ListOf(CandidatePaths(matrix16, vbmi)),
            (std::vector<P>{P::kScalar, P::kAvx2Gather, P::kAvx2Staged, P::kAvx512Gather}));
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
    // With AVX-512 the shape has a fourth path, which the alternation may also favour.
    const ForcedPath chosen = ChosenPath(shape);
    ASSERT_TRUE(chosen == ForcedPath::kAvx2Staged || chosen == ForcedPath::kAvx2Gather ||
                chosen == ForcedPath::kAvx512Gather);
    for (const KernelPlan& p : plans) {
      EXPECT_TRUE(p.avx2);
      EXPECT_EQ(p.staged, chosen == ForcedPath::kAvx2Staged);
      EXPECT_EQ(p.avx512, chosen == ForcedPath::kAvx512Gather);
    }
  }
}

// What the first trial and the settling parts measure, per phase (g_trial_phase: 0 while the first
// trial runs, then the case's own phase for the settling parts). Phase 1: the staged path is cold
// and slower than gathers at first, warm and fastest later, with gathers slower than at first (a
// slow moment the first trial missed, or a few pixels on a few table lines flattering them). Phase
// 2: the first trial's few pixels flatter the staged path below what either path runs at warm, and
// gathers are fastest warm. Phase 3: as phase 1, but a neighbour's burst slows the staged path in
// the last settling part alone, by more than its lead over the others.
std::atomic<int> g_trial_phase{0};
std::atomic<int> g_trial_calls{0};  // timings of the gather path: one per trial or part
double ColdThenWarm(const KernelShape&, ForcedPath p) {
  // Gathers are timed before the staged path in every trial and part.
  if (p == ForcedPath::kAvx2Gather) g_trial_calls.fetch_add(1);
  const int phase = g_trial_phase.load();
  switch (p) {
    case ForcedPath::kAvx2Staged:
      if (phase == 3) return g_trial_calls.load() == 1 + kSettlingParts ? 20.0 : 1.5;
      return phase == 0 ? 3.0 : (phase == 1 ? 1.5 : 4.0);
    case ForcedPath::kAvx2Gather:
      return phase == 0 ? 2.0 : (phase == 2 ? 3.5 : 4.0);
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

TEST(PlanChoiceTest, CallsPastThePixelCountSettleInPartsOnTheSettlingTimes) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  struct Case {
    const char* what;
    TrialTimer timer;
    int warm_phase;  // what the settling parts measure (0: the same as the first trial)
    ForcedPath provisional, settled;
    double gather_ns, staged_ns;  // the figures that stand once settled
  };
  const Case cases[] = {
      {"settling trial agrees", ColdThenWarm, 0, ForcedPath::kAvx2Gather, ForcedPath::kAvx2Gather,
       2.0, 3.0},
      // Gathers measured 2.0 at first, but only the warm times count: staged wins at 1.5.
      {"settling trial sees staged warm", ColdThenWarm, 1, ForcedPath::kAvx2Gather,
       ForcedPath::kAvx2Staged, 4.0, 1.5},
      // Had staged kept its flattered 1.0 it would win; warm, its 4.0 loses to gathers' 3.5.
      {"first trial flattered staged", FlatteredThenWarm, 2, ForcedPath::kAvx2Staged,
       ForcedPath::kAvx2Gather, 3.5, 4.0},
      // Each path's fastest part counts: the burst in one part does not outweigh the others.
      {"one slow part", ColdThenWarm, 3, ForcedPath::kAvx2Gather, ForcedPath::kAvx2Staged, 4.0,
       1.5},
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
    TrialFigures figures;
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_GT(figures.first_cost_us, 0.0) << c.what;
    EXPECT_EQ(figures.settling_cost_us, 0.0) << c.what << ": settling cost before it ran";
    // From the call that crosses the count on, each call runs one part, on the provisional plan
    // until the last part, whose call runs on the settled answer, as all later ones do.
    for (int part = 0; part < kSettlingParts; ++part) {
      const KernelPlan plan = PlanForShape(shape, NoWork, nullptr, 8);
      EXPECT_EQ(g_trial_calls.load(), 2 + part) << c.what << ", part " << part;
      const bool last = part == kSettlingParts - 1;
      EXPECT_EQ(ChoiceSettled(shape), last) << c.what << ", part " << part;
      EXPECT_EQ(plan.staged, PlanOfPath(last ? c.settled : c.provisional).staged)
          << c.what << ", part " << part;
    }
    EXPECT_EQ(ChosenPath(shape), c.settled) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(PlanForShape(shape, NoWork, nullptr, size_t(kSettlePixels)).staged,
                c.settled == ForcedPath::kAvx2Staged)
          << c.what;
    }
    EXPECT_EQ(g_trial_calls.load(), 1 + kSettlingParts) << c.what << ": timed after settling";
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Gather)], c.gather_ns) << c.what;
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Staged)], c.staged_ns) << c.what;
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kScalar)], 10.0) << c.what;
    EXPECT_GT(figures.settling_part_us, 0.0) << c.what;
    EXPECT_GE(figures.settling_cost_us, figures.settling_part_us) << c.what;
  }
}

// The 16-lane gathers time fastest on the first trial's few pixels in the caches and slowest on
// the settling trial's thousands: the path kept is the one streamed calls run fastest on.
double WideFlatteredInCache(const KernelShape&, ForcedPath p) {
  const bool first = g_trial_phase.load() == 0;
  switch (p) {
    case ForcedPath::kAvx512Gather:
      return first ? 1.0 : 3.0;
    case ForcedPath::kAvx2Staged:
      return first ? 1.2 : 1.8;
    case ForcedPath::kAvx2Gather:
      return first ? 1.3 : 2.6;
    default:
      return 10.0;
  }
}

TEST(PlanChoiceTest, APathFasterInTheCachesButSlowerStreamedIsNotKept) {
  if (!Cpu().avx512) GTEST_SKIP() << "the 16-lane path needs AVX-512";
  const testkit::InjectedTrials trials(WideFlatteredInCache);
  const KernelShape shape = {KernelKind::kLattice, 2, 4, 4};
  g_trial_phase.store(0);
  const KernelPlan first = PlanForShape(shape, NoWork, nullptr, 64);
  EXPECT_TRUE(first.avx512);
  EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx512Gather);
  g_trial_phase.store(1);
  KernelPlan plan = PlanForShape(shape, NoWork, nullptr, size_t(kSettlePixels));
  for (int part = 1; part < kSettlingParts; ++part) {
    EXPECT_TRUE(plan.avx512) << "settled before its last part";
    plan = PlanForShape(shape, NoWork, nullptr, 64);
  }
  EXPECT_TRUE(ChoiceSettled(shape));
  EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged);
  EXPECT_TRUE(plan.staged);
  EXPECT_FALSE(plan.avx512);
  TrialFigures figures;
  ASSERT_TRUE(TrialFiguresOf(shape, &figures));
  EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx512Gather)], 3.0)
      << "the in-cache figure survived the settling trial";
}

// Counts the trial's kernel runs (of any path, including the table warming).
std::atomic<int> g_trial_runs{0};
void CountRuns(const void*, const KernelPlan&, const void*, void*, size_t) {
  g_trial_runs.fetch_add(1);
}

TEST(PlanChoiceTest, CallsTooShortForAVectorBlockNeitherTimeNorCount) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const testkit::InjectedTrials trials(ColdThenWarm);
  g_trial_phase.store(0);
  g_trial_calls.store(0);
  g_trial_runs.store(0);
  const KernelShape shape = {KernelKind::kLattice, 1, 3, 4};
  // The one-pixel check a transform's creation makes, on its own record: no trial, scalar plan.
  for (size_t pixels : {size_t{0}, size_t{1}, size_t{7}}) {
    const KernelPlan plan = PlanForShape(shape, CountRuns, nullptr, pixels);
    EXPECT_FALSE(plan.avx2 || plan.staged || plan.avx512 || plan.vbmi) << pixels;
  }
  EXPECT_EQ(ChosenPath(shape), ForcedPath::kNone);
  EXPECT_EQ(g_trial_runs.load(), 0);
  // The first call with a vector block chooses.
  EXPECT_TRUE(PlanForShape(shape, CountRuns, nullptr, 8).avx2);
  EXPECT_NE(ChosenPath(shape), ForcedPath::kNone);
  EXPECT_GT(g_trial_runs.load(), 0);
  EXPECT_EQ(g_trial_calls.load(), 1);
  // Short calls under the provisional answer do not count toward the settling trial: one pixel
  // short of the count, any number of them leaves it unsettled and untimed.
  PlanForShape(shape, CountRuns, nullptr, size_t(kSettlePixels - 1));
  for (int i = 0; i < 100; ++i) PlanForShape(shape, CountRuns, nullptr, 7);
  EXPECT_EQ(g_trial_calls.load(), 1);
  PlanForShape(shape, CountRuns, nullptr, 8);
  EXPECT_EQ(g_trial_calls.load(), 2) << "the first settling part";
}

TEST(PlanChoiceTest, ThreadsCrossingThePixelCountTogetherSettleOnce) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  for (int attempt = 0; attempt < 20; ++attempt) {
    const testkit::InjectedTrials trials(ColdThenWarm);
    g_trial_phase.store(0);
    g_trial_calls.store(0);
    const KernelShape shape = {KernelKind::kMatrix, 1, 3, 3};
    ASSERT_FALSE(PlanForShape(shape, NoWork, nullptr, 8).staged);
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
        PlanForShape(shape, NoWork, nullptr, per_call);
      }
      last[size_t(t)] = PlanForShape(shape, NoWork, nullptr, per_call);
    });
    EXPECT_EQ(g_trial_calls.load(), 1 + kSettlingParts) << "a part of the trial ran twice";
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
