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

// Benchmarks show what an AVX2-only processor would run by hiding AVX-512: the features, the
// forced paths and the choices all lose it, and it comes back as the processor has it.
TEST(CpuFeaturesTest, HidingAvx512LeavesTheAvx2PathsAlone) {
  const CpuFeatures real = Cpu();
  LimitToAvx2ForTest(true);
  const CpuFeatures limited = Cpu();
  const bool wide_path_left = PathAvailable(ForcedPath::kAvx512Gather);
  const PathChoices lattice16 = CandidatePaths({KernelKind::kLattice, 2, 4, 4}, Cpu());
  LimitToAvx2ForTest(false);
  EXPECT_EQ(limited.avx2, real.avx2);
  EXPECT_FALSE(limited.avx512 || limited.vbmi || wide_path_left);
  EXPECT_EQ(lattice16.count, real.avx2 ? 3 : 1);
  EXPECT_EQ(Cpu().avx512, real.avx512);
  EXPECT_EQ(Cpu().vbmi, real.vbmi);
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

// The buffers of the calls these tests plan: every slice the settling trial may convert of a call
// lies inside them (the trials here convert nothing, or record where they were asked to).
constexpr size_t kScratchBytes =
    (size_t(kWarmPixels) + size_t(kSettlingParts) * 4 * kTrialSlicePixels) * 8;
alignas(64) uint8_t g_call_src[kScratchBytes];
alignas(64) uint8_t g_call_dst[kScratchBytes];

// Plans a call of `pixels` pixels whose buffers are g_call_src and g_call_dst.
KernelPlan PlanCall(const KernelShape& shape, KernelTrial trial, size_t pixels,
                    size_t* converted = nullptr) {
  size_t done = 0;
  const KernelPlan plan =
      PlanForShape(shape, trial, nullptr, g_call_src, g_call_dst, pixels, &done);
  if (converted != nullptr) *converted = done;
  return plan;
}

// The vector paths a shape's settling trial times on this processor.
int VectorPathsOf(const KernelShape& shape) { return CandidatePaths(shape, Cpu()).count - 1; }

// Each trial prefers a different path from the one before it, so threads measuring at once
// would disagree if each kept its own answer.
std::atomic<int> g_trials{0};
double Alternating(const KernelShape&, ForcedPath p) {
  const int turn = g_trials.fetch_add(1) / 3;
  if (p == ForcedPath::kScalar) return 10.0;
  return (p == ForcedPath::kAvx2Staged) == (turn % 2 == 0) ? 1.0 : 2.0;
}

void NoWork(const void*, const KernelPlan&, const void*, void*, size_t) {}

// Records what the trial was last asked to do: where (the call's own pixels, the trial's own, or
// no pixels: reading the tables through), from which pixel of the call, and how far into the call
// a run reached; the injected timers below count the slices of the call they time.
std::atomic<int> g_slices{0};     // runs on the call's own pixels, timed or not
std::atomic<int> g_synthetic{0};  // runs on pixels of the trial's own
std::atomic<int> g_warmings{0};   // calls with no pixels
std::atomic<bool> g_last_on_call{false};
std::atomic<size_t> g_last_at{0};  // the first pixel of the last run on the call's pixels
std::atomic<size_t> g_reach{0};    // the furthest pixel of the call a run wrote, plus one
std::atomic<int> g_timed{0};       // slices of the call timed
std::atomic<size_t> g_first_timed_at{0};
void Record(const void*, const KernelPlan&, const void* src, void* dst, size_t pixels) {
  if (pixels == 0) {
    g_warmings.fetch_add(1);
    return;
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const bool on_call = s >= g_call_src && s < g_call_src + kScratchBytes;
  g_last_on_call.store(on_call);
  (on_call ? g_slices : g_synthetic).fetch_add(1);
  if (on_call) {
    // Slices of the 16-bit 3->3 shapes of these tests: 6 bytes a pixel in and out.
    const size_t at = size_t(static_cast<uint8_t*>(dst) - g_call_dst) / 6;
    EXPECT_EQ(size_t(s - g_call_src) / 6, at) << "a slice read and wrote different pixels";
    g_last_at.store(at);
    size_t reach = g_reach.load();
    while (at + pixels > reach && !g_reach.compare_exchange_weak(reach, at + pixels)) {
    }
  }
}

// Called by the injected timers: a time asked for right after a run on the call's pixels is that
// slice's.
std::atomic<int> g_synthetic_timed{0};  // times asked for after runs on the trial's own pixels
void NoteTimed() {
  if (!g_last_on_call.load()) {
    g_synthetic_timed.fetch_add(1);
    return;
  }
  if (g_timed.fetch_add(1) == 0) g_first_timed_at.store(g_last_at.load());
}

void ResetRecord() {
  g_slices.store(0);
  g_synthetic.store(0);
  g_warmings.store(0);
  g_last_on_call.store(false);
  g_last_at.store(0);
  g_reach.store(0);
  g_timed.store(0);
  g_first_timed_at.store(0);
}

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
    RunTogether(kThreads, [&](int t) { plans[size_t(t)] = PlanCall(shape, NoWork, 64); });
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

// Injected times of the first trial and the settling slices, per phase (g_trial_phase: 0 while the
// synthetic first trial runs, then the case's own phase for the slices). Gathers win the first
// trial (2.0 against staged 3.0) in every phase. Phase 0: the slices agree. Phase 1: on the
// call's pixels staged wins, 1.5 against 4.0. Phase 2: as phase 1, but a neighbour's burst slows
// staged in its second slice to 20. Phase 3: staged 1.5 and gathers close behind at 1.7, but
// their third slice is flattered to 0.5 (the lines the slice before left, say): the fastest slice
// alone would keep them. Other vector paths take 9.0 and scalar 10.0 throughout. A path whose
// fastest of the first two parts' slices is more than 1.25 times another's slowest skips the
// last two parts: in phases 0 and 1 all but the winner, in phases 2 and 3 all but gathers and
// staged (staged's slow slice keeps gathers in the running in phase 2).
std::atomic<int> g_trial_phase{0};
std::atomic<int> g_gather_slices{0};
std::atomic<int> g_staged_slices{0};
double ByPhase(const KernelShape&, ForcedPath p) {
  NoteTimed();
  const int phase = g_trial_phase.load();
  switch (p) {
    case ForcedPath::kAvx2Staged:
      if (phase == 0) return 3.0;
      return phase == 2 && g_staged_slices.fetch_add(1) == 1 ? 20.0 : 1.5;
    case ForcedPath::kAvx2Gather:
      if (phase == 0) return 2.0;
      if (phase == 3) return g_gather_slices.fetch_add(1) == 2 ? 0.5 : 1.7;
      return 4.0;
    case ForcedPath::kScalar:
      return 10.0;
    default:
      return 9.0;
  }
}

KernelPlan PlanOfPath(ForcedPath p) {
  return {p != ForcedPath::kScalar, p == ForcedPath::kAvx2Staged, false, false};
}

TEST(PlanChoiceTest, AfterAShortFirstCallCallsSettleOnTheMedianOfTheirOwnSlices) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  const int paths = VectorPathsOf(shape);
  struct Case {
    const char* what;
    int phase;
    ForcedPath settled;
    double gather_ns, staged_ns;  // the figures that stand once settled
    int late_slices;              // slices timed in the last two parts
  };
  const Case cases[] = {
      {"slices agree with the first trial", 0, ForcedPath::kAvx2Gather, 2.0, 3.0, 2},
      {"slices see staged faster", 1, ForcedPath::kAvx2Staged, 4.0, 1.5, 2},
      {"one slow slice", 2, ForcedPath::kAvx2Staged, 4.0, 1.5, 4},
      {"one flattered slice", 3, ForcedPath::kAvx2Staged, 1.7, 1.5, 4},
  };
  for (const Case& c : cases) {
    const testkit::InjectedTrials trials(ByPhase);
    ResetRecord();
    g_trial_phase.store(0);
    g_gather_slices.store(0);
    g_staged_slices.store(0);
    // A call too short to time its own slices: the synthetic first trial, provisional.
    size_t converted = 1;
    EXPECT_FALSE(PlanCall(shape, Record, 64, &converted).staged) << c.what;
    EXPECT_EQ(converted, 0u) << c.what;
    EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Gather) << c.what;
    EXPECT_FALSE(ChoiceSettled(shape)) << c.what;
    EXPECT_GT(g_synthetic.load(), 0) << c.what;
    g_trial_phase.store(c.phase);
    // Until the tables have seen the pixels, calls shorter than the first in-call trial's time
    // nothing.
    for (size_t pixels : {size_t(kWarmPixels) - 72, size_t{8}}) {
      EXPECT_FALSE(PlanCall(shape, Record, pixels, &converted).staged) << c.what;
      EXPECT_EQ(converted, 0u) << c.what;
    }
    EXPECT_EQ(g_slices.load(), 0) << c.what;
    EXPECT_EQ(g_timed.load(), 0) << c.what;
    TrialFigures figures;
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_GT(figures.first_cost_us, 0.0) << c.what;
    EXPECT_EQ(figures.settling_cost_us, 0.0) << c.what << ": settling cost before it ran";
    // Then each call a little longer than a slice runs one, from its start, timed, on the
    // provisional plan until the last, whose call converts its rest on the settled answer; the
    // slices a path out of the running skips cost no call anything.
    const int slices = 2 * paths + c.late_slices;
    for (int call = 0; call < slices; ++call) {
      g_reach.store(0);
      const KernelPlan plan = PlanCall(shape, Record, kTrialSlicePixels + 904, &converted);
      EXPECT_EQ(converted, kTrialSlicePixels) << c.what << ", call " << call;
      EXPECT_EQ(g_reach.load(), kTrialSlicePixels) << c.what << ", call " << call;
      EXPECT_EQ(g_timed.load(), 1 + call) << c.what << ", call " << call;
      const bool last = call == slices - 1;
      EXPECT_EQ(ChoiceSettled(shape), last) << c.what << ", call " << call;
      EXPECT_EQ(plan.staged, PlanOfPath(last ? c.settled : ForcedPath::kAvx2Gather).staged)
          << c.what << ", call " << call;
    }
    EXPECT_EQ(g_slices.load(), slices) << c.what;
    EXPECT_EQ(ChosenPath(shape), c.settled) << c.what;
    EXPECT_EQ(g_warmings.load(), 0) << c.what;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(PlanCall(shape, Record, size_t(kSettlePixels), &converted).staged,
                c.settled == ForcedPath::kAvx2Staged)
          << c.what;
      EXPECT_EQ(converted, 0u) << c.what;
    }
    EXPECT_EQ(g_slices.load(), slices) << c.what << ": timed after settling";
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Gather)], c.gather_ns) << c.what;
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx2Staged)], c.staged_ns) << c.what;
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kScalar)], 10.0) << c.what;
    EXPECT_GT(figures.settling_part_us, 0.0) << c.what;
    EXPECT_GE(figures.settling_cost_us, figures.settling_part_us) << c.what;
  }
}

// The 16-lane gathers time fastest on pixels of the trial's own, whose table lines stay in the
// caches, and slowest on the call's own pixels, streamed: the path kept is the fastest on the
// call's pixels, whether the first call is long (its own slices decide at once) or short (its
// synthetic answer stands until the later calls' slices).
double WideFlatteredInCache(const KernelShape&, ForcedPath p) {
  NoteTimed();
  const bool cached = !g_last_on_call.load();
  switch (p) {
    case ForcedPath::kAvx512Gather:
      return cached ? 1.0 : 3.0;
    case ForcedPath::kAvx2Staged:
      return cached ? 1.2 : 1.8;
    case ForcedPath::kAvx2Gather:
      return cached ? 1.3 : 2.6;
    default:
      return 10.0;
  }
}

TEST(PlanChoiceTest, APathFasterInTheCachesButSlowerOnTheCallsPixelsIsNotKept) {
  if (!Cpu().avx512) GTEST_SKIP() << "the 16-lane path needs AVX-512";
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  const size_t slices = size_t(2 * VectorPathsOf(shape) + 2);
  struct Case {
    const char* what;
    size_t first_pixels;
    size_t second_pixels;  // after a short first call; 0: scanlines of two slices and a pixel
    bool lead_in;          // the call that runs the slices converts its lead-in first
  };
  const Case cases[] = {
      {"long first call", size_t{1} << 20, 0, true},
      {"first call just long enough", kInCallFirstPixels, 0, true},
      {"a few vector blocks, then scanlines", 64, 0, false},
      {"a pixel short, then another", kInCallFirstPixels - 1, kInCallFirstPixels - 1, false},
      {"a few vector blocks, then a long call", 64, kInCallFirstPixels, true},
  };
  for (const Case& c : cases) {
    const testkit::InjectedTrials trials(WideFlatteredInCache);
    ResetRecord();
    size_t converted = 0;
    const KernelPlan first = PlanCall(shape, Record, c.first_pixels, &converted);
    if (c.first_pixels < kInCallFirstPixels) {
      EXPECT_EQ(converted, 0u) << c.what;
      EXPECT_TRUE(first.avx512) << c.what << ": the synthetic trial's answer";
      EXPECT_FALSE(ChoiceSettled(shape)) << c.what;
      const int synthetic = g_synthetic.load();
      EXPECT_GT(synthetic, 0) << c.what;
      ResetRecord();
      if (c.second_pixels != 0) {
        PlanCall(shape, Record, c.second_pixels, &converted);
      } else {
        PlanCall(shape, Record, size_t(kWarmPixels) - c.first_pixels - 8, &converted);
        PlanCall(shape, Record, 8, &converted);
        EXPECT_EQ(converted, 0u) << c.what;
        EXPECT_EQ(g_slices.load(), 0) << c.what;
        // Two slices a call; after the first two parts only staged is in the running.
        for (size_t call = 0; call < slices / 2; ++call) {
          PlanCall(shape, Record, 2 * kTrialSlicePixels + 1, &converted);
          EXPECT_EQ(converted, 2 * kTrialSlicePixels) << c.what << ", call " << call;
        }
      }
    }
    if (c.first_pixels >= kInCallFirstPixels || c.second_pixels != 0) {
      // The untimed lead-in (unless the first call's pixels were one), then every slice in the
      // one call, in order.
      const size_t lead_in = c.lead_in ? size_t(kWarmPixels) : 0;
      EXPECT_EQ(g_synthetic.load(), 0) << c.what;
      EXPECT_EQ(converted, lead_in + slices * kTrialSlicePixels) << c.what;
      EXPECT_EQ(g_reach.load(), converted) << c.what;
      EXPECT_EQ(g_first_timed_at.load(), lead_in) << c.what;
    } else {
      EXPECT_EQ(g_slices.load(), int(slices)) << c.what << ": scanlines need no lead-in";
      EXPECT_EQ(g_first_timed_at.load(), 0u) << c.what;
    }
    EXPECT_EQ(g_timed.load(), int(slices)) << c.what;
    EXPECT_TRUE(ChoiceSettled(shape)) << c.what;
    EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged) << c.what;
    const KernelPlan plan = PlanCall(shape, Record, c.first_pixels, &converted);
    EXPECT_TRUE(plan.staged) << c.what;
    EXPECT_FALSE(plan.avx512) << c.what;
    TrialFigures figures;
    ASSERT_TRUE(TrialFiguresOf(shape, &figures));
    EXPECT_EQ(figures.ns_per_pixel[int(ForcedPath::kAvx512Gather)], 3.0)
        << c.what << ": the in-cache figure survived the settling trial";
  }
}

TEST(PlanChoiceTest, CallsTooShortForAVectorBlockNeitherTimeNorCount) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const testkit::InjectedTrials trials(ByPhase);
  g_trial_phase.store(0);
  ResetRecord();
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  // The one-pixel check a transform's creation makes, on its own record: no trial, scalar plan.
  for (size_t pixels : {size_t{0}, size_t{1}, size_t{7}}) {
    const KernelPlan plan = PlanCall(shape, Record, pixels);
    EXPECT_FALSE(plan.avx2 || plan.staged || plan.avx512 || plan.vbmi) << pixels;
  }
  EXPECT_EQ(ChosenPath(shape), ForcedPath::kNone);
  EXPECT_EQ(g_synthetic.load() + g_slices.load() + g_warmings.load(), 0);
  // The first call with a vector block chooses.
  EXPECT_TRUE(PlanCall(shape, Record, 8).avx2);
  EXPECT_NE(ChosenPath(shape), ForcedPath::kNone);
  const int first_runs = g_synthetic.load();
  EXPECT_GT(first_runs, 0);
  EXPECT_EQ(g_slices.load(), 0);
}

// Calls too short for a slice of their own (a host converting small tiles) settle all the same,
// once the shape has run millions of pixels: each runs a turn on pixels of the trial's own.
TEST(PlanChoiceTest, CallsTooShortForASliceSettleOnSyntheticSlices) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const testkit::InjectedTrials trials(ByPhase);
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  g_trial_phase.store(0);
  ResetRecord();
  EXPECT_FALSE(PlanCall(shape, Record, kFewestSlicePixels - 1).staged);
  g_synthetic_timed.store(0);
  g_trial_phase.store(1);
  // Short calls time nothing until the count.
  const size_t per_call = kFewestSlicePixels - 1;
  const int to_count = int((kSettlePixels + per_call - 1) / per_call) - 2;  // the first counts
  const int runs_before = g_synthetic.load();
  for (int i = 0; i < to_count; ++i) PlanCall(shape, Record, per_call);
  // Calls too short for a vector block do not count: any number of them leaves it untimed.
  for (int i = 0; i < 100; ++i) PlanCall(shape, Record, 7);
  EXPECT_EQ(g_synthetic.load(), runs_before);
  // A synthetic slice a call; staged alone in the running after the first two parts.
  const int slices = 2 * VectorPathsOf(shape) + 2;
  for (int call = 0; call < slices; ++call) {
    EXPECT_FALSE(ChoiceSettled(shape)) << call;
    size_t converted = 1;
    PlanCall(shape, Record, per_call, &converted);
    EXPECT_EQ(converted, 0u) << call;
  }
  EXPECT_EQ(g_slices.load(), 0);
  EXPECT_EQ(g_synthetic_timed.load(), slices);
  EXPECT_TRUE(ChoiceSettled(shape));
  EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged);
}

TEST(PlanChoiceTest, ThreadsCrossingThePixelCountTogetherSettleOnce) {
  if (!Cpu().avx2) GTEST_SKIP() << "without AVX2 there is one plan only";
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  const int slices = 2 * VectorPathsOf(shape) + 2;  // staged alone in the last two parts
  const int turns = kSettlingParts * VectorPathsOf(shape);
  struct Case {
    const char* what;
    size_t first_pixels;  // 0: every thread's calls run on a provisional answer stored before
    size_t per_call;
  };
  const Case cases[] = {
      {"scanlines after a short first call", 64, kTrialSlicePixels + 904},
      {"long calls after a short first call", 64, 3 * kTrialSlicePixels},
      {"long first calls together", 0, kInCallFirstPixels},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const testkit::InjectedTrials trials(ByPhase);
      g_trial_phase.store(0);
      ResetRecord();
      if (c.first_pixels != 0) {
        ASSERT_FALSE(PlanCall(shape, Record, c.first_pixels).staged);
        // The count reached by calls shorter than the first in-call trial's.
        PlanCall(shape, Record, size_t(kWarmPixels) - c.first_pixels - 8);
        PlanCall(shape, Record, 8);
        ASSERT_EQ(g_timed.load(), 0);
      }
      g_trial_phase.store(1);
      constexpr int kThreads = 8;
      std::vector<KernelPlan> last(kThreads);
      RunTogether(kThreads, [&](int t) {
        while (!ChoiceSettled(shape)) PlanCall(shape, Record, c.per_call);
        last[size_t(t)] = PlanCall(shape, Record, c.per_call);
      });
      // Staged alone in the running after two parts, unless a thread timed a slice of the last
      // parts before the first two had finished: never more slices than the trial has turns.
      EXPECT_GE(g_timed.load(), slices) << c.what;
      EXPECT_LE(g_timed.load(), turns) << c.what << ": a turn ran twice";
      ASSERT_TRUE(ChoiceSettled(shape)) << c.what;
      EXPECT_EQ(ChosenPath(shape), ForcedPath::kAvx2Staged) << c.what;
      for (const KernelPlan& p : last) EXPECT_TRUE(p.staged) << c.what;
    }
  }
}

TEST(PlanChoiceTest, AForcedPathTheProcessorLacksGivesTheScalarPlan) {
  const KernelShape shape = {KernelKind::kLattice, 2, 3, 3};
  for (ForcedPath p : kForcedPaths) {
    const testkit::ForcedPathScope scope(p);
    const KernelPlan plan = PlanCall(shape, NoWork, 64);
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
