// Features come from the processor's own report (cpu_probe.cpp), checked against the register
// state the operating system saves. Which path is fastest does not come from any flag: how a
// kernel's scalar loads overlap its vector work, and what a gather costs on this processor, decide
// it, and a micro-test of one mechanism does not predict a whole kernel. So the first call of each
// kernel shape times the kernels themselves, briefly, every path this processor has, on
// pseudo-random pixels through the call's own tables, and keeps the fastest; once the shape has run
// a few million pixels the calls that follow time them again, longer and warm, a part each, and
// that choice stands for the life of the process.
#include "base/cpu.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/cpu_probe.h"
#include "base/cpu_testing.h"
#include "base/monotonic_clock.h"
#include "base/once.h"

namespace novra {
namespace {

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
// until the settling trial's last part settles the choice.
constexpr int kShapes = 16;
constexpr uint32_t kProvisional = 0x100;
std::atomic<uint32_t> g_chosen[kShapes];
// Pixels converted under a provisional answer, per shape; no longer written once settled.
std::atomic<uint64_t> g_provisional_pixels[kShapes];
// The 8-lane kernels' block: no vector kernel converts fewer pixels.
constexpr size_t kFewestVectorPixels = 8;

ForcedPath PathIn(uint32_t slot_value) {
  return static_cast<ForcedPath>((slot_value & ~kProvisional) - 1u);
}
std::atomic<int> g_forced{static_cast<int>(ForcedPath::kNone)};
std::atomic<TrialTimer> g_timer{nullptr};

// The settling trial in progress, per shape: parts claimed by calls and parts finished, and each
// path's fastest time so far over the finished parts, in picoseconds per pixel (0: not timed).
std::atomic<uint32_t> g_parts_claimed[kShapes];
std::atomic<uint32_t> g_parts_done[kShapes];
std::atomic<uint32_t> g_settling_ps[kShapes][kPathCount];

// The trials' figures, per shape: each path's picoseconds per pixel in the trial whose answer was
// stored last (0: not timed); the cost in nanoseconds of the first trial whose answer was stored,
// and of the settling trial's parts, all of them and the dearest one (0: none yet).
std::atomic<uint32_t> g_figure_ps[kShapes][kPathCount];
std::atomic<uint32_t> g_first_cost_ns[kShapes];
std::atomic<uint32_t> g_settling_cost_ns[kShapes];
std::atomic<uint32_t> g_settling_part_ns[kShapes];

// -1 for a shape no kernel has.
int SlotOf(const KernelShape& s) {
  if (s.n_in < 3 || s.n_in > 4 || s.n_out < 3 || s.n_out > 4) return -1;
  if (s.sample_bytes != 1 && s.sample_bytes != 2) return -1;
  return (s.kind == KernelKind::kMatrix ? 8 : 0) + (s.sample_bytes == 2 ? 4 : 0) +
         (s.n_in - 3) * 2 + (s.n_out - 3);
}

// How much one trial, or one part of the settling trial, runs: each vector path converts `pixels`
// pseudo-random pixels in each of `rounds` rounds, after an untimed pass over `warm_pixels` of them
// that brings its code and the table lines those pixels use into the caches. The rounds interleave
// the paths (in alternating order) so that a slow moment (an interrupt, a neighbour's burst) costs
// one round of one path; each path's fastest round counts. The scalar path, the reference and
// never close to the vector ones where they exist, is timed in the first `scalar_rounds` rounds of
// the first part only, on `scalar_pixels` pixels.
struct TrialSize {
  size_t pixels;
  size_t warm_pixels;
  int repeats;  // times a timed round converts its pixels, to span many ticks of the clock
  size_t scalar_pixels;
  int rounds;
  int scalar_rounds;
  bool warm_tables;  // read every line of the call's tables first, as a long call would have
  int placements;    // rounds cycle through this many positions of samples and results
};

// The first trial runs inside the first call of the shape that has pixels for a vector kernel,
// which waits for it, usually on tables fresh from memory; it only has to rank the paths for the
// few million pixels before the settling trial. Reading a 16-bit shape's tables through (up to
// 1.7 MB) costs more than its whole budget of a few tens of microseconds, and so would a few
// thousand random pixels missing all over them, so it times 64 pixels a path, the same ones every
// round: after the untimed pass the rounds measure the kernels' own work on the lines those pixels
// use. Each round converts them four times over: once, a round lasts a few hundred nanoseconds,
// a few dozen ticks of the clock, and paths 6 % apart (16-bit 4->4) were misranked. Timed on the
// tables and curve copies of the calls that follow, it ranked the paths as streamed calls of a
// million pixels do on every shape but one close call (16-bit 3->4, within 10 %); timed on the
// record a transform's creation checks, it did not (see PlanForShape). About 20-45 us for an
// 8-bit shape, 40-75 us for a 16-bit one.
constexpr TrialSize kFirstTrial = {64, 64, 4, 16, 5, 1, false, 1};
// The first thousands of pixels through a path run slower than its steady state, and by more on
// the staged path (its stores feeding later vector loads) than on the gather one: timed over two
// or three rounds, the staged path lost shapes on which it is 1.5 times as fast over a long call.
// So the settling trial runs many rounds of thousands of pixels, each part's second round warm, on
// tables read through first and with samples that move between rounds. Whole, it costs 0.1-0.7 ms,
// up to a tenth of a million-pixel call of a fast 8-bit shape; in kSettlingParts parts, run by as
// many calls one after another, no call pays more than about 4 % of its own time (0.04-0.2 ms).
constexpr TrialSize kSettlingPart = {2048, 1024, 1, 512, 2, 2, true, 4};
constexpr size_t kTrialPixels = 2048;                 // the most a trial converts per round
constexpr size_t kTrialBytes = kTrialPixels * 4 * 2;  // widest layout: 4 samples of 2 bytes
constexpr size_t kResultSkew = 1600;
constexpr size_t kSrcShift = 704, kDstShift = 1088;
constexpr int kPlacements = 4;  // the most positions of samples and results a trial cycles through
static_assert(kFirstTrial.pixels <= kTrialPixels && kSettlingPart.pixels <= kTrialPixels);
static_assert(kFirstTrial.warm_pixels <= kFirstTrial.pixels &&
              kSettlingPart.warm_pixels <= kSettlingPart.pixels);
static_assert(kFirstTrial.placements <= kPlacements && kSettlingPart.placements <= kPlacements);
static_assert(kFirstTrial.repeats == 4 && kSettlingPart.repeats == 1 &&
              kFirstTrial.scalar_pixels == 16 && kSettlingPart.scalar_pixels == 512);

uint32_t Clamp32(double v) {
  if (!(v >= 0)) return 0;
  return v >= 4e9 ? 4000000000u : static_cast<uint32_t>(v + 0.5);
}

// A time in nanoseconds per pixel as stored: picoseconds, at least 1 (0 means not timed).
uint32_t StoredPs(double ns_per_pixel) {
  return std::max<uint32_t>(1u, Clamp32(ns_per_pixel * 1000.0));
}

void StoreMin(std::atomic<uint32_t>& at, uint32_t v) {
  uint32_t now = at.load(std::memory_order_relaxed);
  while ((now == 0 || v < now) && !at.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
  }
}

void StoreMax(std::atomic<uint32_t>& at, uint32_t v) {
  uint32_t now = at.load(std::memory_order_relaxed);
  while (v > now && !at.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
  }
}

// Times the paths of `choices` as `size` and `part` (of the settling trial; 0 for the first
// trial) say, and leaves each timed path's fastest time in `best` (ns per pixel; 1e300: not timed).
void TimePaths(const KernelShape& shape, const PathChoices& choices, KernelTrial trial,
               const void* context, const TrialSize& size, int part, double* best) {
  // Each round moves the samples and the results by a few cache lines, and the results start a
  // little past a 4 KiB multiple from the samples: were loads and earlier stores at one offset
  // within a page, they would falsely alias (three-byte pixels in and out keep the offset pixel
  // after pixel), slowing one path in the trial as no real call is slowed.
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
  const bool with_scalar = part == 0;
  const auto runs = [with_scalar](ForcedPath p) { return p != ForcedPath::kScalar || with_scalar; };
  const auto pixels_of = [&size](ForcedPath p) {
    return p == ForcedPath::kScalar ? size.scalar_pixels : size.pixels;
  };
  if (size.warm_tables) trial(context, PlanOf(ForcedPath::kScalar, f), src, dst, 0);
  for (int i = 0; i < choices.count; ++i) {  // one untimed pass each: code and data into caches
    const ForcedPath p = choices.path[i];
    if (runs(p)) trial(context, PlanOf(p, f), src, dst, std::min(size.warm_pixels, pixels_of(p)));
  }
  for (int p = 0; p < kPathCount; ++p) best[p] = 1e300;
  for (int round = 0; round < size.rounds; ++round) {
    const int turn = part * size.rounds + round;
    const size_t placement = size_t(turn % size.placements);
    for (int k = 0; k < choices.count; ++k) {
      const ForcedPath p = choices.path[turn % 2 == 0 ? k : choices.count - 1 - k];
      if (!runs(p) || (p == ForcedPath::kScalar && round >= size.scalar_rounds)) continue;
      const size_t pixels = pixels_of(p);
      const uint64_t t0 = MonotonicTicks();
      for (int r = 0; r < size.repeats; ++r) {
        trial(context, PlanOf(p, f), src + placement * kSrcShift, dst + placement * kDstShift,
              pixels);
      }
      const double ns_per_pixel = NanosecondsBetween(t0, MonotonicTicks()) /
                                  static_cast<double>(pixels * size_t(size.repeats));
      const int at = static_cast<int>(p);
      if (ns_per_pixel < best[at]) best[at] = ns_per_pixel;
    }
  }
  if (const TrialTimer timer = g_timer.load(std::memory_order_acquire)) {
    for (int i = 0; i < choices.count; ++i) {
      const ForcedPath p = choices.path[i];
      if (runs(p)) best[static_cast<int>(p)] = timer(shape, p);
    }
  }
}

// The first trial: times every path of `choices` and stores the answer, provisional, in the
// shape's empty slot. Returns the path the slot holds afterwards: this trial's, or that of another
// thread's trial stored first, so that every call of the shape agrees.
ForcedPath RunFirstTrial(const KernelShape& shape, int slot, const PathChoices& choices,
                         KernelTrial trial, const void* context) {
  const uint64_t start = MonotonicTicks();
  double best[kPathCount];
  TimePaths(shape, choices, trial, context, kFirstTrial, 0, best);
  const ForcedPath chosen =
      FastestPath(choices, [&best](ForcedPath p) { return best[static_cast<int>(p)]; });
  uint32_t expected = 0;
  if (!g_chosen[slot].compare_exchange_strong(expected, (1u + uint32_t(chosen)) | kProvisional,
                                              std::memory_order_acq_rel)) {
    return PathIn(expected);
  }
  for (int p = 0; p < kPathCount; ++p) {
    g_figure_ps[slot][p].store(best[p] < 1e300 ? StoredPs(best[p]) : 0u, std::memory_order_relaxed);
  }
  g_first_cost_ns[slot].store(Clamp32(NanosecondsBetween(start, MonotonicTicks())),
                              std::memory_order_relaxed);
  return chosen;
}

// One part of the settling trial, if one is left to claim: its times join those of the parts
// before, and the call that finishes the last part settles the choice on the fastest times of all
// of them. Each trial decides by its own figures alone: the first one measures a few pixels on a
// few table lines, the settling one the steady state, and a path the first trial flattered must not
// keep its figure against the settling trial's. Returns the path the slot holds afterwards.
ForcedPath RunSettlingPart(const KernelShape& shape, int slot, const PathChoices& choices,
                           KernelTrial trial, const void* context, uint32_t known) {
  const uint32_t part = g_parts_claimed[slot].fetch_add(1, std::memory_order_relaxed);
  if (part >= uint32_t(kSettlingParts)) return PathIn(known);  // the last parts are still running
  const uint64_t start = MonotonicTicks();
  double best[kPathCount];
  TimePaths(shape, choices, trial, context, kSettlingPart, int(part), best);
  for (int p = 0; p < kPathCount; ++p) {
    if (best[p] < 1e300) StoreMin(g_settling_ps[slot][p], StoredPs(best[p]));
  }
  const uint32_t cost = Clamp32(NanosecondsBetween(start, MonotonicTicks()));
  g_settling_cost_ns[slot].fetch_add(cost, std::memory_order_relaxed);
  StoreMax(g_settling_part_ns[slot], cost);
  // The parts finished before this one published their times with their counts.
  if (g_parts_done[slot].fetch_add(1, std::memory_order_acq_rel) + 1 != uint32_t(kSettlingParts)) {
    return PathIn(known);
  }
  uint32_t settled_ps[kPathCount];
  for (int p = 0; p < kPathCount; ++p) {
    settled_ps[p] = g_settling_ps[slot][p].load(std::memory_order_relaxed);
  }
  const ForcedPath chosen = FastestPath(choices, [&settled_ps](ForcedPath p) {
    const uint32_t ps = settled_ps[static_cast<int>(p)];
    return ps == 0 ? 1e300 : double(ps);
  });
  uint32_t expected = known;
  if (g_chosen[slot].compare_exchange_strong(expected, 1u + uint32_t(chosen),
                                             std::memory_order_acq_rel)) {
    for (int p = 0; p < kPathCount; ++p) {
      g_figure_ps[slot][p].store(settled_ps[p], std::memory_order_relaxed);
    }
    return chosen;
  }
  // Only a test forgetting the choices meanwhile changes the slot under a provisional answer.
  return expected == 0 ? chosen : PathIn(expected);
}

}  // namespace

void WarmCaches(const void* p, size_t bytes) {
  if (p == nullptr) return;
  const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
  for (size_t i = 0; i < bytes; i += 64) static_cast<void>(b[i]);
}

const CpuFeatures& Cpu() {
  static CpuFeatures features;
  static Once once;
  once.Run([] { features = ProbeCpu(); });
  return features;
}

PathChoices CandidatePaths(const KernelShape& shape, const CpuFeatures& f) {
  PathChoices c = {{ForcedPath::kScalar}, 1};
  if (!f.avx2) return c;
  c.path[c.count++] = ForcedPath::kAvx2Gather;
  c.path[c.count++] = ForcedPath::kAvx2Staged;
  if (shape.sample_bytes == 2 && f.avx512) {
    c.path[c.count++] = ForcedPath::kAvx512Gather;
  }
  if (shape.sample_bytes == 1 && f.avx512 && f.vbmi) c.path[c.count++] = ForcedPath::kVbmi;
  return c;
}

KernelPlan PlanForShape(const KernelShape& shape, KernelTrial trial, const void* context,
                        size_t pixels) {
  const CpuFeatures& f = Cpu();
  const ForcedPath forced = static_cast<ForcedPath>(g_forced.load(std::memory_order_relaxed));
  if (forced != ForcedPath::kNone) return PlanOf(forced, f);
  const int slot = SlotOf(shape);
  if (slot < 0 || !f.avx2) return PlanOf(ForcedPath::kScalar, f);
  // Fewer pixels than the narrowest vector block run on the scalar loop under any plan. Such a
  // call (a record's one-pixel check while its transform is built, say) neither times the paths
  // nor counts toward the settling trial: timed there, a shape's first trial would rank the paths
  // on that call's tables and curve copies, in the caches creation left, not on those of the calls
  // that follow.
  if (pixels < kFewestVectorPixels) return PlanOf(ForcedPath::kScalar, f);
  const uint32_t known = g_chosen[slot].load(std::memory_order_acquire);
  if (known == 0)
    return PlanOf(RunFirstTrial(shape, slot, CandidatePaths(shape, f), trial, context), f);
  if ((known & kProvisional) == 0) return PlanOf(PathIn(known), f);
  // Provisional: count this call's pixels; from the call that carries the count past the
  // threshold on, each call runs one part of the settling trial until the last part settles it.
  const uint64_t before = g_provisional_pixels[slot].fetch_add(pixels, std::memory_order_relaxed);
  if (before + pixels < kSettlePixels) return PlanOf(PathIn(known), f);
  return PlanOf(RunSettlingPart(shape, slot, CandidatePaths(shape, f), trial, context, known), f);
}

KernelPlan PlanForLoop() {
  const CpuFeatures& f = Cpu();
  const ForcedPath forced = static_cast<ForcedPath>(g_forced.load(std::memory_order_relaxed));
  if (forced == ForcedPath::kNone) return {f.avx2, false, false, false};
  return PlanOf(forced, f);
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
    g_parts_claimed[slot].store(0, std::memory_order_relaxed);
    g_parts_done[slot].store(0, std::memory_order_relaxed);
    g_first_cost_ns[slot].store(0, std::memory_order_relaxed);
    g_settling_cost_ns[slot].store(0, std::memory_order_relaxed);
    g_settling_part_ns[slot].store(0, std::memory_order_relaxed);
    for (int p = 0; p < kPathCount; ++p) {
      g_settling_ps[slot][p].store(0, std::memory_order_relaxed);
      g_figure_ps[slot][p].store(0, std::memory_order_relaxed);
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
  figures->settling_part_us = g_settling_part_ns[slot].load(std::memory_order_relaxed) / 1000.0;
  return true;
}

}  // namespace novra
