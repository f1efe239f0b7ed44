// Features come from the processor's own report. Whether gathers are worth using does not: on
// many processors (microcode mitigations, some virtual machines) an 8-wide gather costs several
// times eight scalar loads from a first-level-cache table, whatever the flags say. So the first
// translation times both ways of fetching the same entries from a small table and keeps the
// faster; the answer is cached for the life of the process.
#include "translate/cpu.h"

#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "translate/cpu_testing.h"

namespace novra {
namespace {

constexpr uint32_t kPlanKnown = 1u << 0;
constexpr uint32_t kPlanAvx2 = 1u << 1;
constexpr uint32_t kPlanStaged = 1u << 2;
constexpr uint32_t kPlanAvx512 = 1u << 3;
constexpr uint32_t kPlanVbmi = 1u << 4;

// 0 until the first call settles it; then kPlanKnown with the chosen bits.
std::atomic<uint32_t> g_plan{0};
std::atomic<int> g_forced{static_cast<int>(ForcedPath::kNone)};

// The measurement: 512 entries of a 4 KiB table at pseudo-random positions, fetched twice
// each way after a warm-up; the faster pass of each counts, so one pass cut by an interrupt does
// not decide. Well under ten microseconds in all.
constexpr int kTableEntries = 1024;
constexpr int kFetches = 512;
constexpr int kPasses = 2;

struct CalibrationData {
  alignas(32) uint32_t table[kTableEntries];
  alignas(32) int32_t index[kFetches];
  alignas(32) uint32_t staging[kFetches];
};

void FillCalibration(CalibrationData* d) {
  uint32_t x = 0x9E3779B9u;
  for (int i = 0; i < kTableEntries; ++i) d->table[i] = static_cast<uint32_t>(i) * 2654435761u;
  for (int i = 0; i < kFetches; ++i) {
    x = x * 1664525u + 1013904223u;
    d->index[i] = static_cast<int32_t>(x >> 22);  // 0 .. 1023
  }
}

__attribute__((target("avx2"))) uint32_t SumGathered(const CalibrationData* d) {
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < kFetches; i += 8) {
    const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(d->index + i));
    acc = _mm256_add_epi32(acc,
                           _mm256_i32gather_epi32(reinterpret_cast<const int*>(d->table), idx, 4));
  }
  return static_cast<uint32_t>(_mm256_extract_epi32(acc, 0) ^ _mm256_extract_epi32(acc, 7));
}

// Compiled for the baseline instruction set, so the compiler cannot turn it into gathers.
__attribute__((noinline)) void StageEntries(CalibrationData* d) {
  for (int i = 0; i < kFetches; ++i) d->staging[i] = d->table[d->index[i]];
}

__attribute__((target("avx2"))) uint32_t SumStaged(CalibrationData* d) {
  StageEntries(d);
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < kFetches; i += 8) {
    acc =
        _mm256_add_epi32(acc, _mm256_load_si256(reinterpret_cast<const __m256i*>(d->staging + i)));
  }
  return static_cast<uint32_t>(_mm256_extract_epi32(acc, 0) ^ _mm256_extract_epi32(acc, 7));
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

GatherCalibration Measure() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  CalibrationData d;
  FillCalibration(&d);
  volatile uint32_t sink = SumGathered(&d) ^ SumStaged(&d);  // warm the table and the code
  double gather = 1e9, staged = 1e9;
  for (int pass = 0; pass < kPasses; ++pass) {
    const Clock::time_point t0 = Clock::now();
    sink = sink ^ SumGathered(&d);
    const Clock::time_point t1 = Clock::now();
    sink = sink ^ SumStaged(&d);
    const Clock::time_point t2 = Clock::now();
    gather = Seconds(t0, t1) < gather ? Seconds(t0, t1) : gather;
    staged = Seconds(t1, t2) < staged ? Seconds(t1, t2) : staged;
  }
  GatherCalibration c;
  c.gather_ns = gather * 1e9 / kFetches;
  c.staged_ns = staged * 1e9 / kFetches;
  c.gathers_slow = staged < gather;
  c.cost_us = Seconds(start, Clock::now()) * 1e6;
  return c;
}

uint32_t PlanFor(ForcedPath path, const CpuFeatures& f) {
  switch (path) {
    case ForcedPath::kScalar:
      return kPlanKnown;
    case ForcedPath::kAvx2Gather:
      return kPlanKnown | kPlanAvx2;
    case ForcedPath::kAvx2Staged:
      return kPlanKnown | kPlanAvx2 | kPlanStaged;
    case ForcedPath::kAvx512Gather:
      return kPlanKnown | kPlanAvx2 | kPlanAvx512;
    case ForcedPath::kVbmi:
      return kPlanKnown | kPlanAvx2 | kPlanAvx512 | kPlanVbmi;
    case ForcedPath::kNone:
      break;
  }
  if (!f.avx2) return kPlanKnown;
  if (Measure().gathers_slow) return kPlanKnown | kPlanAvx2 | kPlanStaged;
  uint32_t plan = kPlanKnown | kPlanAvx2;
  if (f.avx512) plan |= kPlanAvx512;
  if (f.avx512 && f.vbmi) plan |= kPlanVbmi;
  return plan;
}

CpuFeatures Detect() {
  __builtin_cpu_init();
  CpuFeatures f;
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  f.vbmi = f.avx512 && __builtin_cpu_supports("avx512vbmi");
  return f;
}

}  // namespace

const CpuFeatures& Cpu() {
  static const CpuFeatures features = Detect();
  return features;
}

KernelPlan ChosenPlan() {
  const ForcedPath forced = static_cast<ForcedPath>(g_forced.load(std::memory_order_relaxed));
  uint32_t plan;
  if (forced != ForcedPath::kNone) {
    plan = PlanFor(forced, Cpu());
  } else {
    plan = g_plan.load(std::memory_order_acquire);
    if (plan == 0) {
      // Threads arriving together may each measure; the first answer stored is the one kept,
      // so every call of the process sees one plan.
      uint32_t expected = 0;
      const uint32_t mine = PlanFor(ForcedPath::kNone, Cpu());
      plan = g_plan.compare_exchange_strong(expected, mine, std::memory_order_acq_rel) ? mine
                                                                                       : expected;
    }
  }
  return {(plan & kPlanAvx2) != 0, (plan & kPlanStaged) != 0, (plan & kPlanAvx512) != 0,
          (plan & kPlanVbmi) != 0};
}

const char* PathName(ForcedPath path) {
  switch (path) {
    case ForcedPath::kNone:
      return "calibrated";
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
  const CpuFeatures& f = Cpu();
  switch (path) {
    case ForcedPath::kNone:
    case ForcedPath::kScalar:
      return true;
    case ForcedPath::kAvx2Gather:
    case ForcedPath::kAvx2Staged:
      return f.avx2;
    case ForcedPath::kAvx512Gather:
      return f.avx2 && f.avx512;
    case ForcedPath::kVbmi:
      return f.avx2 && f.avx512 && f.vbmi;
  }
  return false;
}

void ForcePathForTest(ForcedPath path) {
  g_forced.store(static_cast<int>(path), std::memory_order_relaxed);
}

GatherCalibration MeasureGathers() { return Measure(); }

}  // namespace novra
