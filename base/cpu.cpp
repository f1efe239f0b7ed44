// Features come from the processor's own report (cpu_probe.cpp), checked against the register
// state the operating system saves. Which path is fastest does not come from any flag: how a
// kernel's scalar loads overlap its vector work, what a gather costs on this processor and how a
// call's stream of pixels shares the caches with its tables decide it, and a micro-test of one
// mechanism does not predict a whole kernel. So each kernel shape times the kernels themselves,
// every vector path this processor has, on slices of its calls' own pixels, and keeps the
// fastest for the life of the process (see PlanForShape).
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

// The settling trial in progress, per shape: turns claimed by calls and turns finished, and each
// finished turn's time in picoseconds per pixel (0: not finished). Turn t times one slice of one
// vector path (PathOfTurn).
constexpr int kMaxVectorPaths = 4;
constexpr int kMaxTurns = kSettlingParts * kMaxVectorPaths;
std::atomic<uint32_t> g_turns_claimed[kShapes];
std::atomic<uint32_t> g_turns_done[kShapes];
std::atomic<uint32_t> g_turn_ps[kShapes][kMaxTurns];

// The trials' figures, per shape: each path's picoseconds per pixel in the trial whose answer was
// stored last (0: not timed); the time in nanoseconds the call that stored the first answer spent
// choosing, and the time calls after it spent on the settling trial, all of them and the most one
// call spent (0: none yet).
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

// The synthetic first trial runs inside a shape's first call when that call is too short to time
// the paths on its own slices, which waits for it, usually on tables fresh from memory; it only
// has to rank the paths for the few tens of thousands of pixels before the settling trial's
// slices. Reading a 16-bit shape's tables through (up to 1.7 MB) costs more than its whole budget
// of a few tens of microseconds, and so would a few thousand random pixels missing all over them,
// so it times 64 pixels a path, the same ones every round: after the untimed pass the rounds
// measure the kernels' own work on the lines those pixels use. In the caches, the 16-lane gathers
// of 16-bit 4->4 lattices win it, and run streamed calls at 0.6 of the best path: the settling
// trial, on the calls' own pixels, is what decides. Each round converts them four times over: once,
// a round lasts a few hundred nanoseconds, a few dozen ticks of the clock, and paths 6 % apart
// (16-bit 4->4) were misranked. Timed on the record a transform's creation checks, it would rank
// the paths on that record's tables, not on those of the calls that follow (see PlanForShape).
// About 20-45 us for an 8-bit shape, 40-75 us for a 16-bit one.
constexpr TrialSize kFirstTrial = {64, 64, 4, 16, 5, 1, false, 1};
// A settling slice timed on pseudo-random pixels, for calls too short to give one of their own.
// The first thousands of pixels through a path run slower than its steady state, and by more on
// the staged path (its stores feeding later vector loads) than on the gather one: timed over two
// or three rounds, the staged path lost shapes on which it is 1.5 times as fast over a long call.
// So it runs rounds of thousands of pixels, the second one warm, on tables read through first and
// with samples that move between rounds: 0.04-0.2 ms, paid once per path and part by a call of a
// shape that has converted millions of pixels.
constexpr TrialSize kSyntheticSlice = {2048, 1024, 1, 512, 2, 2, true, 4};
constexpr size_t kTrialPixels = 2048;                 // the most a trial converts per round
constexpr size_t kTrialBytes = kTrialPixels * 4 * 2;  // widest layout: 4 samples of 2 bytes
constexpr size_t kResultSkew = 1600;
constexpr size_t kSrcShift = 704, kDstShift = 1088;
constexpr int kPlacements = 4;  // the most positions of samples and results a trial cycles through
static_assert(kFirstTrial.pixels <= kTrialPixels && kSyntheticSlice.pixels <= kTrialPixels);
static_assert(kFirstTrial.warm_pixels <= kFirstTrial.pixels &&
              kSyntheticSlice.warm_pixels <= kSyntheticSlice.pixels);
static_assert(kFirstTrial.placements <= kPlacements && kSyntheticSlice.placements <= kPlacements);
static_assert(kFirstTrial.repeats == 4 && kSyntheticSlice.repeats == 1 &&
              kFirstTrial.scalar_pixels == 16 && kSyntheticSlice.scalar_pixels == 512);

uint32_t Clamp32(double v) {
  if (!(v >= 0)) return 0;
  return v >= 4e9 ? 4000000000u : static_cast<uint32_t>(v + 0.5);
}

// A time in nanoseconds per pixel as stored: picoseconds, at least 1 (0 means not timed).
uint32_t StoredPs(double ns_per_pixel) {
  return std::max<uint32_t>(1u, Clamp32(ns_per_pixel * 1000.0));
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

// The settling trial's vector paths: the candidates but the scalar one.
PathChoices VectorPaths(const PathChoices& choices) {
  PathChoices v = {{}, 0};
  for (int i = 0; i < choices.count; ++i) {
    if (choices.path[i] != ForcedPath::kScalar) v.path[v.count++] = choices.path[i];
  }
  return v;
}

uint32_t TurnsOf(const PathChoices& vector_paths) {
  return uint32_t(kSettlingParts * vector_paths.count);
}

// Turn t is part t / V (V vector paths), and times the part's (t % V)th path, in the candidates'
// order in even parts and the reverse in odd ones: neither path always runs first after another
// one, or first in a call.
ForcedPath PathOfTurn(const PathChoices& vector_paths, uint32_t turn) {
  const uint32_t n = uint32_t(vector_paths.count), part = turn / n, k = turn % n;
  return vector_paths.path[part % 2 == 0 ? k : n - 1 - k];
}

// Each path's median over its finished turns, in picoseconds per pixel (0: none finished), the
// mean of the middle two for an even count: a slow moment (an interrupt, a neighbour's burst) or
// a slice flattered by the lines the one before it left moves one turn of one path, not the choice.
void MedianTurns(int slot, const PathChoices& vector_paths, uint32_t* ps) {
  for (int p = 0; p < kPathCount; ++p) ps[p] = 0;
  for (int i = 0; i < vector_paths.count; ++i) {
    uint32_t times[kMaxTurns];
    int n = 0;
    for (uint32_t t = 0; t < TurnsOf(vector_paths); ++t) {
      if (PathOfTurn(vector_paths, t) != vector_paths.path[i]) continue;
      const uint32_t v = g_turn_ps[slot][t].load(std::memory_order_relaxed);
      if (v != 0) times[n++] = v;
    }
    if (n == 0) continue;
    std::sort(times, times + n);
    ps[static_cast<int>(vector_paths.path[i])] =
        n % 2 == 1 ? times[n / 2] : uint32_t((uint64_t{times[n / 2 - 1]} + times[n / 2] + 1) / 2);
  }
}

ForcedPath FastestOf(const PathChoices& vector_paths, const uint32_t* ps) {
  return FastestPath(vector_paths, [ps](ForcedPath p) {
    const uint32_t v = ps[static_cast<int>(p)];
    return v == 0 ? 1e300 : double(v);
  });
}

// Records a finished turn; the call that finishes the last one settles the choice on the paths'
// medians, over whatever answer the slot holds (none yet, when one call ran the whole trial).
// A turn skipped (a path already out of the running) finishes with no time (0 ns).
void FinishTurn(int slot, const PathChoices& vector_paths, uint32_t turn, double ns_per_pixel) {
  g_turn_ps[slot][turn].store(ns_per_pixel > 0 ? StoredPs(ns_per_pixel) : 0u,
                              std::memory_order_relaxed);
  // The turns finished before this one published their times with their counts.
  if (g_turns_done[slot].fetch_add(1, std::memory_order_acq_rel) + 1 != TurnsOf(vector_paths)) {
    return;
  }
  uint32_t ps[kPathCount];
  MedianTurns(slot, vector_paths, ps);
  const ForcedPath chosen = FastestOf(vector_paths, ps);
  uint32_t now = g_chosen[slot].load(std::memory_order_acquire);
  while ((now == 0 || (now & kProvisional) != 0) &&
         !g_chosen[slot].compare_exchange_weak(now, 1u + uint32_t(chosen),
                                               std::memory_order_acq_rel)) {
  }
  // The scalar path keeps the first trial's figure: it is not timed again.
  for (int i = 0; i < vector_paths.count; ++i) {
    const int p = static_cast<int>(vector_paths.path[i]);
    g_figure_ps[slot][p].store(ps[p], std::memory_order_relaxed);
  }
}

// True when `path` is out of the running in the turn's part: from the third part on, a path whose
// fastest slice of the first two parts took more than kDropRatio times the slowest slice of
// another path skips its slices. Those slices would only cost the call their extra time (the
// 16-lane 16-bit 4->4 kernel ran streamed at half the speed of the staged one when the machine
// was busy, the 8-lane 8-bit kernels at half that of the VBMI ones), and two slices each tell a
// path that far behind; comparing its fastest with the other's slowest, one flattered or slowed
// slice does not put a path out.
constexpr double kDropRatio = 1.25;
bool OutOfTheRunning(int slot, const PathChoices& vector_paths, uint32_t turn, ForcedPath path) {
  const uint32_t n = uint32_t(vector_paths.count);
  if (turn < 2 * n) return false;
  uint32_t fastest[kPathCount] = {}, slowest[kPathCount] = {};
  for (uint32_t t = 0; t < 2 * n; ++t) {
    const uint32_t v = g_turn_ps[slot][t].load(std::memory_order_relaxed);
    if (v == 0) continue;
    const int p = static_cast<int>(PathOfTurn(vector_paths, t));
    if (fastest[p] == 0 || v < fastest[p]) fastest[p] = v;
    slowest[p] = std::max(slowest[p], v);
  }
  const uint32_t own = fastest[static_cast<int>(path)];
  if (own == 0) return false;
  for (int p = 0; p < kPathCount; ++p) {
    if (p != static_cast<int>(path) && slowest[p] != 0 &&
        double(own) > kDropRatio * double(slowest[p])) {
      return true;
    }
  }
  return false;
}

// A call's own pixels, as the settling trial converts a leading part of them.
struct CallPixels {
  KernelTrial trial;
  const void* context;
  const uint8_t* src;
  uint8_t* dst;
  size_t in_bytes, out_bytes;  // a pixel's
  size_t pixels;               // in the call
  size_t done;                 // converted so far, from its start
};

// Claims turns of the settling trial and runs each on the next slice of the call, while turns are
// left and the call has the pixels of a slice left; the turns of paths out of the running it
// finishes as it meets them, pixels or not, so that the trial ends with its last timed slice.
// Only the slices' conversions are timed.
void RunTurnsInCall(const KernelShape& shape, int slot, const PathChoices& vector_paths,
                    CallPixels* call) {
  const CpuFeatures& f = Cpu();
  uint32_t turn = g_turns_claimed[slot].load(std::memory_order_relaxed);
  while (turn < TurnsOf(vector_paths)) {
    const ForcedPath p = PathOfTurn(vector_paths, turn);
    const bool skip = OutOfTheRunning(slot, vector_paths, turn, p);
    if (!skip && call->pixels - call->done < kFewestSlicePixels) return;
    // Another call claimed this turn meanwhile: `turn` now holds the next one to claim.
    if (!g_turns_claimed[slot].compare_exchange_weak(turn, turn + 1, std::memory_order_relaxed)) {
      continue;
    }
    if (skip) {
      FinishTurn(slot, vector_paths, turn, 0);
    } else {
      const size_t n = std::min(kTrialSlicePixels, call->pixels - call->done);
      const uint64_t t0 = MonotonicTicks();
      call->trial(call->context, PlanOf(p, f), call->src + call->done * call->in_bytes,
                  call->dst + call->done * call->out_bytes, n);
      double ns_per_pixel = NanosecondsBetween(t0, MonotonicTicks()) / static_cast<double>(n);
      call->done += n;
      if (const TrialTimer timer = g_timer.load(std::memory_order_acquire)) {
        ns_per_pixel = timer(shape, p);
      }
      FinishTurn(slot, vector_paths, turn, ns_per_pixel);
    }
    turn = g_turns_claimed[slot].load(std::memory_order_relaxed);
  }
}

// Converts the call's next `lead_in` pixels (as far as it has them) untimed under the widest
// vector path, so that the timed slices after it meet the shape's tables and every path's
// kernels as a call in its steady state does. In a fresh process the first slices through tables
// fresh from memory ran 3 to 5 times slower than the rest, under any path, and the 16-lane kernels
// took longest to reach their streamed speed: with 32 thousand pixels of lead-in, their slices
// still ran 20 % slower than they stream, and the 16-lane 16-bit 3->4 kernel, some 7 % faster
// streamed than the staged one, lost 3 trials of 3; after 128 thousand, it won 3 of 4 and two runs
// of three, and the 16-lane 16-bit 4->4 kernel, 15 % faster streamed, lost 1 process in 8 (its
// median slice 7.0 ns a pixel against 5.1-5.8 in the others); after 256 thousand it won 10 of 10,
// its slices at 5.0-5.9 against the staged path's 6.4-8.6. Once warm they stay so through slices
// of other paths between theirs. The widest path is the fastest one or close to it on most shapes
// (8-bit ones by half), so the lead-in is mostly the call's work at full speed; where it runs at
// 0.9 of another path it costs a million-pixel call about 3 %, once.
void RunLeadIn(const PathChoices& vector_paths, CallPixels* call, size_t lead_in) {
  const KernelPlan plan = PlanOf(vector_paths.path[vector_paths.count - 1], Cpu());
  const size_t n = std::min(lead_in, call->pixels - call->done);
  call->trial(call->context, plan, call->src + call->done * call->in_bytes,
              call->dst + call->done * call->out_bytes, n);
  call->done += n;
}

// One turn on pseudo-random pixels of the trial's own, for a call too short for a slice; the
// turns of paths out of the running before and after it are finished on the way.
void RunSyntheticTurn(const KernelShape& shape, int slot, const PathChoices& vector_paths,
                      KernelTrial trial, const void* context) {
  bool timed = false;
  uint32_t turn = g_turns_claimed[slot].load(std::memory_order_relaxed);
  while (turn < TurnsOf(vector_paths)) {
    const ForcedPath p = PathOfTurn(vector_paths, turn);
    const bool skip = OutOfTheRunning(slot, vector_paths, turn, p);
    if (!skip && timed) return;
    if (!g_turns_claimed[slot].compare_exchange_weak(turn, turn + 1, std::memory_order_relaxed)) {
      continue;
    }
    if (skip) {
      FinishTurn(slot, vector_paths, turn, 0);
    } else {
      const PathChoices one = {{p}, 1};
      double best[kPathCount];
      // Any part but the first: the scalar path is not among the choices anyway.
      TimePaths(shape, one, trial, context, kSyntheticSlice, 1 + int(turn), best);
      FinishTurn(slot, vector_paths, turn, best[static_cast<int>(p)]);
      timed = true;
    }
    turn = g_turns_claimed[slot].load(std::memory_order_relaxed);
  }
}

// After a shape's first call timed its slices with the slot still empty (threads sharing the
// turns, or a call with pixels for part of them): the provisional answer of the paths' medians so
// far, or of the synthetic first trial if this call finished no slice of any path. Returns the
// path the slot holds afterwards.
ForcedPath StoreFirstFromTurns(const KernelShape& shape, int slot, const PathChoices& choices,
                               KernelTrial trial, const void* context) {
  const PathChoices vector_paths = VectorPaths(choices);
  uint32_t ps[kPathCount];
  MedianTurns(slot, vector_paths, ps);
  bool any = false;
  for (int p = 0; p < kPathCount; ++p) any = any || ps[p] != 0;
  if (!any) return RunFirstTrial(shape, slot, choices, trial, context);
  const ForcedPath chosen = FastestOf(vector_paths, ps);
  uint32_t expected = 0;
  if (!g_chosen[slot].compare_exchange_strong(expected, (1u + uint32_t(chosen)) | kProvisional,
                                              std::memory_order_acq_rel)) {
    return PathIn(expected);
  }
  for (int p = 0; p < kPathCount; ++p) g_figure_ps[slot][p].store(ps[p], std::memory_order_relaxed);
  return chosen;
}

}  // namespace

void WarmCaches(const void* p, size_t bytes) {
  if (p == nullptr) return;
  const volatile uint8_t* b = static_cast<const volatile uint8_t*>(p);
  for (size_t i = 0; i < bytes; i += 64) static_cast<void>(b[i]);
}

namespace {
std::atomic<bool> g_avx2_only{false};
}  // namespace

const CpuFeatures& Cpu() {
  static CpuFeatures features, avx2_only;
  static Once once;
  once.Run([] {
    features = ProbeCpu();
    avx2_only = {features.avx2, false, false};
  });
  return g_avx2_only.load(std::memory_order_relaxed) ? avx2_only : features;
}

void LimitToAvx2ForTest(bool limit) { g_avx2_only.store(limit, std::memory_order_relaxed); }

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
                        const void* src, void* dst, size_t pixels, size_t* converted) {
  *converted = 0;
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
  uint32_t known = g_chosen[slot].load(std::memory_order_acquire);
  if (known != 0 && (known & kProvisional) == 0) return PlanOf(PathIn(known), f);
  const PathChoices choices = CandidatePaths(shape, f);
  const PathChoices vector_paths = VectorPaths(choices);
  // Pixels converted under the provisional answer before this call.
  const uint64_t before =
      known == 0 ? 0 : g_provisional_pixels[slot].fetch_add(pixels, std::memory_order_relaxed);
  // Slices time the paths as a call's pixels meet the tables in its steady state, not as the
  // shape's first pixels do (RunLeadIn): so the shape has converted tens of thousands of pixels
  // already, or the call is long enough to convert as many first, untimed, and then the slices.
  const bool warm = before >= kWarmPixels;
  if (pixels >= kFewestSlicePixels && (warm || pixels >= kInCallFirstPixels) &&
      g_turns_claimed[slot].load(std::memory_order_relaxed) < TurnsOf(vector_paths)) {
    const uint64_t start = MonotonicTicks();
    CallPixels call = {trial,
                       context,
                       static_cast<const uint8_t*>(src),
                       static_cast<uint8_t*>(dst),
                       size_t(shape.n_in) * size_t(shape.sample_bytes),
                       size_t(shape.n_out) * size_t(shape.sample_bytes),
                       pixels,
                       0};
    if (!warm) RunLeadIn(vector_paths, &call, size_t(kWarmPixels));
    RunTurnsInCall(shape, slot, vector_paths, &call);
    *converted = call.done;
    const bool first = known == 0;
    const uint32_t now = g_chosen[slot].load(std::memory_order_acquire);
    const ForcedPath path =
        now == 0 ? StoreFirstFromTurns(shape, slot, choices, trial, context) : PathIn(now);
    // A first call's choosing is the first cost, unless a synthetic first trial stored its own.
    const uint32_t cost = Clamp32(NanosecondsBetween(start, MonotonicTicks()));
    uint32_t none = 0;
    if (!first ||
        !g_first_cost_ns[slot].compare_exchange_strong(none, cost, std::memory_order_relaxed)) {
      g_settling_cost_ns[slot].fetch_add(cost, std::memory_order_relaxed);
      StoreMax(g_settling_part_ns[slot], cost);
    }
    return PlanOf(path, f);
  }
  if (known == 0) {
    // The call converts its pixels under the answer it stores: they count as the calls after do.
    const ForcedPath path = RunFirstTrial(shape, slot, choices, trial, context);
    g_provisional_pixels[slot].fetch_add(pixels, std::memory_order_relaxed);
    return PlanOf(path, f);
  }
  // A call too short for a slice of its own, once the shape has run millions of pixels.
  if (pixels < kFewestSlicePixels && before + pixels >= kSettlePixels) {
    const uint64_t start = MonotonicTicks();
    RunSyntheticTurn(shape, slot, vector_paths, trial, context);
    const uint32_t cost = Clamp32(NanosecondsBetween(start, MonotonicTicks()));
    g_settling_cost_ns[slot].fetch_add(cost, std::memory_order_relaxed);
    StoreMax(g_settling_part_ns[slot], cost);
  }
  const uint32_t now = g_chosen[slot].load(std::memory_order_acquire);
  return PlanOf(PathIn(now != 0 ? now : known), f);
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
    g_turns_claimed[slot].store(0, std::memory_order_relaxed);
    g_turns_done[slot].store(0, std::memory_order_relaxed);
    for (int t = 0; t < kMaxTurns; ++t) g_turn_ps[slot][t].store(0, std::memory_order_relaxed);
    g_first_cost_ns[slot].store(0, std::memory_order_relaxed);
    g_settling_cost_ns[slot].store(0, std::memory_order_relaxed);
    g_settling_part_ns[slot].store(0, std::memory_order_relaxed);
    for (int p = 0; p < kPathCount; ++p) g_figure_ps[slot][p].store(0, std::memory_order_relaxed);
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
