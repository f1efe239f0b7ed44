// Features come from the processor's own report, checked against the register state the
// operating system saves. Which path is fastest does not come from any flag: how a kernel's
// scalar loads overlap its vector work, and what a gather costs on this processor, decide it, and
// a micro-test of one mechanism does not predict a whole kernel. So the first call of each kernel
// shape times the kernels themselves, briefly, every path this processor has, on pseudo-random
// pixels through the call's own tables, and keeps the fastest; once the shape has run a few million
// pixels it times them again, longer and warm, and that choice stands for the life of the process.
#include "translate/cpu.h"

// The library's one test of the processor's architecture. The vector kernels are written for x86
// alone, and only there is the processor asked what it has (cpuid and the register state the
// system saves). Built for any other processor, ARM64 among them, the library holds no vector
// kernel (the build leaves their files out), the report stays empty and every call's plan is the
// scalar one, with nothing timed.
#if defined(__x86_64__) || defined(__i386__)
#define NOVRA_CPU_X86 1
#include <cpuid.h>
#else
#define NOVRA_CPU_X86 0
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/monotonic_clock.h"
#include "base/once.h"
#include "translate/cpu_testing.h"

namespace novra {
namespace {

// cpuid feature bits and XCR0 state components.
constexpr uint32_t kLeaf1Osxsave = 1u << 27;  // the system has enabled xgetbv
constexpr uint32_t kLeaf1Avx = 1u << 28;
constexpr uint32_t kLeaf7Avx2 = 1u << 5;
constexpr uint32_t kLeaf7Avx512F = 1u << 16;
constexpr uint32_t kLeaf7Avx512Bw = 1u << 30;
constexpr uint32_t kLeaf7EcxVbmi = 1u << 1;
constexpr uint64_t kStateSseYmm = 0x6;   // XMM and the upper halves of YMM
constexpr uint64_t kStateAvx512 = 0xE6;  // those, the opmask registers and all of ZMM0-31

#if NOVRA_CPU_X86
// xgetbv by its encoding, so that no target attribute or compiler intrinsic is needed: the same on
// Linux and with MinGW-w64. Only executed when cpuid says the system enabled it.
uint64_t ReadXcr0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

CpuReport ReadReport() {
  CpuReport r = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return r;
  r.max_leaf = a;
  if (r.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) r.leaf1_ecx = c;
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    r.leaf7_ebx = b;
    r.leaf7_ecx = c;
  }
  if ((r.leaf1_ecx & kLeaf1Osxsave) != 0) r.xcr0 = ReadXcr0();
  return r;
}
#else
CpuReport ReadReport() { return CpuReport{}; }
#endif

KernelPlan PlanOf(ForcedPath path, const CpuFeatures& f) {
  switch (path) {
    case ForcedPath::kAvx2Gather:
      if (f.avx2) return {true, false, false, false};
      break;
    case ForcedPath::kAvx2Staged:
      if (f.avx2) return {true, true, false, false};
      break;
    case ForcedPath::kAvx512Gather:
      if (f.avx2 && f.avx512) return {true, false, true, false};
      break;
    case ForcedPath::kVbmi:
      if (f.avx2 && f.avx512 && f.vbmi) return {true, false, true, true};
      break;
    case ForcedPath::kNone:
    case ForcedPath::kScalar:
      break;
  }
  return {false, false, false, false};
}

// One slot per shape: 0 until its first trial, then 1 + the chosen path, with kProvisional set
// until the second trial settles the choice.
constexpr int kShapes = 16;
constexpr uint32_t kProvisional = 0x100;
std::atomic<uint32_t> g_chosen[kShapes];
// Pixels converted under a provisional answer, per shape; no longer written once settled.
std::atomic<uint64_t> g_provisional_pixels[kShapes];

ForcedPath PathIn(uint32_t slot_value) {
  return static_cast<ForcedPath>((slot_value & ~kProvisional) - 1u);
}
std::atomic<int> g_forced{static_cast<int>(ForcedPath::kNone)};
std::atomic<TrialTimer> g_timer{nullptr};

// The trials' figures, per shape: each path's picoseconds per pixel in the trial whose answer was
// stored last (0: not timed), and the cost in nanoseconds of the first and of the settling trial
// whose answers were stored (0: none yet).
std::atomic<uint32_t> g_figure_ps[kShapes][kPathCount];
std::atomic<uint32_t> g_first_cost_ns[kShapes];
std::atomic<uint32_t> g_settling_cost_ns[kShapes];

// -1 for a shape no kernel has.
int SlotOf(const KernelShape& s) {
  if (s.n_in < 3 || s.n_in > 4 || s.n_out < 3 || s.n_out > 4) return -1;
  if (s.sample_bytes != 1 && s.sample_bytes != 2) return -1;
  return (s.kind == KernelKind::kMatrix ? 8 : 0) + (s.sample_bytes == 2 ? 4 : 0) +
         (s.n_in - 3) * 2 + (s.n_out - 3);
}

// How much a trial runs: each vector path converts `pixels` pseudo-random pixels in each of
// `rounds` rounds, after one untimed pass that brings its code and the table lines those pixels use
// into the caches. The rounds interleave the paths (in alternating order) so that a slow moment (an
// interrupt, a neighbour's burst) costs one round of one path; each path's fastest round counts.
// The scalar path, the reference and never close to the vector ones where they exist, is timed in
// the first `scalar_rounds` rounds only, on `scalar_pixels` pixels.
struct TrialSize {
  size_t pixels;
  size_t scalar_pixels;
  int rounds;
  int scalar_rounds;
  bool warm_tables;  // read every line of the call's tables first, as a long call would have
  int placements;    // rounds cycle through this many positions of samples and results
};

// The first trial runs inside the call that first uses the shape, which waits for it, usually on
// tables fresh from memory; it only has to rank the paths for the few million pixels before the
// second trial, which settles the choice. Reading a 16-bit shape's tables through (up to 1.7 MB)
// costs more than its whole budget of a few tens of microseconds, and so would a few thousand
// random pixels missing all over them, so it times 64 pixels a path, the same ones every round:
// after the untimed pass the rounds measure the kernels' own work on the lines those pixels use.
// About 10-30 us for an 8-bit shape and 25-50 us for a 16-bit one.
constexpr TrialSize kFirstTrial = {64, 16, 5, 1, false, 1};
// The first thousands of pixels through a path run slower than its steady state, and by more on
// the staged path (its stores feeding later vector loads) than on the gather one: timed over two
// or three rounds, the staged path lost shapes on which it is 1.5 times as fast over a long call.
// So the settling trial runs many rounds of thousands of pixels, the later ones warm, on tables
// read through first and with samples that move between rounds. About 0.15-0.4 ms for an 8-bit
// shape and 0.4-0.8 ms for a 16-bit one, after a few million pixels of the shape.
constexpr TrialSize kSettlingTrial = {2048, 512, 8, 2, true, 4};
constexpr size_t kTrialPixels = 2048;                 // the most a trial converts per round
constexpr size_t kTrialBytes = kTrialPixels * 4 * 2;  // widest layout: 4 samples of 2 bytes
constexpr size_t kResultSkew = 1600;
constexpr size_t kSrcShift = 704, kDstShift = 1088;
constexpr int kPlacements = 4;  // the most positions of samples and results a trial cycles through
static_assert(kFirstTrial.pixels <= kTrialPixels && kSettlingTrial.pixels <= kTrialPixels);
static_assert(kFirstTrial.placements <= kPlacements && kSettlingTrial.placements <= kPlacements);

uint32_t Clamp32(double v) {
  if (!(v >= 0)) return 0;
  return v >= 4e9 ? 4000000000u : static_cast<uint32_t>(v + 0.5);
}

// Times every path of `choices` and stores the result in the shape's slot, replacing `expected`
// (0 at first use, the provisional answer at the settling trial). Each trial decides by its own
// figures alone: the first one measures a few pixels on a few table lines, the settling one the
// steady state, and a path the first trial flattered must not keep its figure against the settling
// trial's. Returns the path the slot holds afterwards.
ForcedPath RunTrial(const KernelShape& shape, int slot, const PathChoices& choices,
                    KernelTrial trial, const void* context, uint32_t expected) {
  const uint64_t start = MonotonicTicks();
  const TrialSize& size = expected == 0 ? kFirstTrial : kSettlingTrial;
  // Each round of the settling trial moves the samples and the results by a few cache lines, and
  // the results start a little past a 4 KiB multiple from the samples: were loads and earlier
  // stores at one offset within a page, they would falsely alias (three-byte pixels in and out
  // keep the offset pixel after pixel), slowing one path in the trial as no real call is slowed.
  constexpr size_t kSrcBytes = kTrialBytes + kPlacements * kSrcShift;
  alignas(64) uint8_t buffer[kSrcBytes + kResultSkew + kTrialBytes + kPlacements * kDstShift];
  uint8_t* const src = buffer;
  uint8_t* const dst = buffer + kSrcBytes + kResultSkew;
  // Only the samples this trial's placements reach are drawn.
  const size_t src_bytes = size.pixels * 4 * 2 + size_t(size.placements - 1) * kSrcShift;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < src_bytes; i += 8) {
    x += 0x9E3779B97F4A7C15ull;  // one step of a splitmix sequence per 8 bytes
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(src + i, &z, 8);
  }
  const CpuFeatures& f = Cpu();
  if (size.warm_tables) trial(context, PlanOf(ForcedPath::kScalar, f), src, dst, 0);
  const auto pixels_of = [&size](ForcedPath p) {
    return p == ForcedPath::kScalar ? size.scalar_pixels : size.pixels;
  };
  for (int i = 0; i < choices.count; ++i) {  // one untimed pass each: code and data into caches
    trial(context, PlanOf(choices.path[i], f), src, dst, pixels_of(choices.path[i]));
  }
  double best[kPathCount];
  for (double& b : best) b = 1e300;
  for (int round = 0; round < size.rounds; ++round) {
    for (int k = 0; k < choices.count; ++k) {
      const ForcedPath p = choices.path[round % 2 == 0 ? k : choices.count - 1 - k];
      if (p == ForcedPath::kScalar && round >= size.scalar_rounds) continue;
      const size_t pixels = pixels_of(p);
      const size_t placement = size_t(round % size.placements);
      const uint64_t t0 = MonotonicTicks();
      trial(context, PlanOf(p, f), src + placement * kSrcShift, dst + placement * kDstShift,
            pixels);
      const double ns_per_pixel =
          NanosecondsBetween(t0, MonotonicTicks()) / static_cast<double>(pixels);
      const int at = static_cast<int>(p);
      if (ns_per_pixel < best[at]) best[at] = ns_per_pixel;
    }
  }
  if (const TrialTimer timer = g_timer.load(std::memory_order_acquire)) {
    for (int i = 0; i < choices.count; ++i) {
      best[static_cast<int>(choices.path[i])] = timer(shape, choices.path[i]);
    }
  }
  const ForcedPath chosen =
      FastestPath(choices, [&best](ForcedPath p) { return best[static_cast<int>(p)]; });
  const uint32_t answer =
      (1u + static_cast<uint32_t>(chosen)) | (expected == 0 ? kProvisional : 0u);
  if (g_chosen[slot].compare_exchange_strong(expected, answer, std::memory_order_acq_rel)) {
    // The figures are those of the answer stored, whichever thread's trial it came from.
    for (int p = 0; p < kPathCount; ++p) {
      g_figure_ps[slot][p].store(
          best[p] < 1e300 ? std::max<uint32_t>(1u, Clamp32(best[p] * 1000.0)) : 0u,
          std::memory_order_relaxed);
    }
    std::atomic<uint32_t>& cost =
        (answer & kProvisional) != 0 ? g_first_cost_ns[slot] : g_settling_cost_ns[slot];
    cost.store(Clamp32(NanosecondsBetween(start, MonotonicTicks())), std::memory_order_relaxed);
    return chosen;
  }
  // Another thread's answer was stored first: follow it, so every call of the shape agrees. (An
  // empty slot here means the choices were forgotten meanwhile: this trial's answer serves.)
  return expected == 0 ? chosen : PathIn(expected);
}

}  // namespace

CpuFeatures FeaturesFrom(const CpuReport& r) {
  CpuFeatures f = {false, false, false};
  const bool ymm = (r.leaf1_ecx & kLeaf1Osxsave) != 0 && (r.xcr0 & kStateSseYmm) == kStateSseYmm;
  f.avx2 =
      ymm && (r.leaf1_ecx & kLeaf1Avx) != 0 && r.max_leaf >= 7 && (r.leaf7_ebx & kLeaf7Avx2) != 0;
  f.avx512 = f.avx2 && (r.xcr0 & kStateAvx512) == kStateAvx512 &&
             (r.leaf7_ebx & kLeaf7Avx512F) != 0 && (r.leaf7_ebx & kLeaf7Avx512Bw) != 0;
  f.vbmi = f.avx512 && (r.leaf7_ecx & kLeaf7EcxVbmi) != 0;
  return f;
}

bool VectorKernelsBuilt() { return NOVRA_CPU_X86 != 0; }

void WarmCaches(const void* p, size_t bytes) {
  if (p == nullptr) return;
  const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
  for (size_t i = 0; i < bytes; i += 64) static_cast<void>(b[i]);
}

const CpuFeatures& Cpu() {
  static CpuFeatures features;
  static Once once;
  once.Run([] { features = FeaturesFrom(ReadReport()); });
  return features;
}

PathChoices CandidatePaths(const KernelShape& shape, const CpuFeatures& f) {
  PathChoices c = {{ForcedPath::kScalar}, 1};
  if (!f.avx2) return c;
  c.path[c.count++] = ForcedPath::kAvx2Gather;
  c.path[c.count++] = ForcedPath::kAvx2Staged;
  if (shape.kind == KernelKind::kLattice) {
    if (shape.sample_bytes == 2 && f.avx512) c.path[c.count++] = ForcedPath::kAvx512Gather;
    if (shape.sample_bytes == 1 && f.avx512 && f.vbmi) c.path[c.count++] = ForcedPath::kVbmi;
  }
  return c;
}

KernelPlan PlanForShape(const KernelShape& shape, KernelTrial trial, const void* context,
                        size_t pixels) {
  const CpuFeatures& f = Cpu();
  const ForcedPath forced = static_cast<ForcedPath>(g_forced.load(std::memory_order_relaxed));
  if (forced != ForcedPath::kNone) return PlanOf(forced, f);
  const int slot = SlotOf(shape);
  if (slot < 0 || !f.avx2) return PlanOf(ForcedPath::kScalar, f);
  const uint32_t known = g_chosen[slot].load(std::memory_order_acquire);
  if (known == 0)
    return PlanOf(RunTrial(shape, slot, CandidatePaths(shape, f), trial, context, 0), f);
  if ((known & kProvisional) == 0) return PlanOf(PathIn(known), f);
  // Provisional: count this call's pixels; the one call that carries the count past the
  // threshold times the paths again, now warm, and settles the choice.
  const uint64_t before = g_provisional_pixels[slot].fetch_add(pixels, std::memory_order_relaxed);
  if (before < kSettlePixels && before + pixels >= kSettlePixels) {
    return PlanOf(RunTrial(shape, slot, CandidatePaths(shape, f), trial, context, known), f);
  }
  return PlanOf(PathIn(known), f);
}

const char* PathName(ForcedPath path) {
  switch (path) {
    case ForcedPath::kNone:
      return "chosen";
    case ForcedPath::kScalar:
      return "scalar";
    case ForcedPath::kAvx2Gather:
      return "avx2-gather";
    case ForcedPath::kAvx2Staged:
      return "avx2-staged";
    case ForcedPath::kAvx512Gather:
      return "avx512-gather";
    case ForcedPath::kVbmi:
      return "avx512-vbmi";
  }
  return "?";
}

bool PathAvailable(ForcedPath path) {
  if (path == ForcedPath::kNone || path == ForcedPath::kScalar) return true;
  return PlanOf(path, Cpu()).avx2;
}

void ForcePathForTest(ForcedPath path) {
  g_forced.store(static_cast<int>(path), std::memory_order_relaxed);
}

void SetTrialTimerForTest(TrialTimer timer) { g_timer.store(timer, std::memory_order_release); }

void ForgetPlansForTest() {
  for (int slot = 0; slot < kShapes; ++slot) {
    g_chosen[slot].store(0, std::memory_order_release);
    g_provisional_pixels[slot].store(0, std::memory_order_relaxed);
    g_first_cost_ns[slot].store(0, std::memory_order_relaxed);
    g_settling_cost_ns[slot].store(0, std::memory_order_relaxed);
    for (std::atomic<uint32_t>& figure : g_figure_ps[slot]) {
      figure.store(0, std::memory_order_relaxed);
    }
  }
}

ForcedPath ChosenPath(const KernelShape& shape) {
  const int slot = SlotOf(shape);
  if (slot < 0) return ForcedPath::kNone;
  const uint32_t known = g_chosen[slot].load(std::memory_order_acquire);
  return known == 0 ? ForcedPath::kNone : PathIn(known);
}

bool ChoiceSettled(const KernelShape& shape) {
  const int slot = SlotOf(shape);
  if (slot < 0) return false;
  const uint32_t known = g_chosen[slot].load(std::memory_order_acquire);
  return known != 0 && (known & kProvisional) == 0;
}

bool TrialFiguresOf(const KernelShape& shape, TrialFigures* figures) {
  const int slot = SlotOf(shape);
  if (slot < 0 || figures == nullptr || g_chosen[slot].load(std::memory_order_acquire) == 0) {
    return false;
  }
  for (int p = 0; p < kPathCount; ++p) {
    figures->ns_per_pixel[p] = g_figure_ps[slot][p].load(std::memory_order_relaxed) / 1000.0;
  }
  figures->first_cost_us = g_first_cost_ns[slot].load(std::memory_order_relaxed) / 1000.0;
  figures->settling_cost_us = g_settling_cost_ns[slot].load(std::memory_order_relaxed) / 1000.0;
  return true;
}

}  // namespace novra
