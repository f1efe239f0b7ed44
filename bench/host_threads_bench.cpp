// Translation through one shared transform from 1, 2, 4 and 8 host threads at once. Each thread
// translates its own buffer of pseudo-random pixels; the transform is created once from installed
// profiles and shared by all. Translation takes no lock, so the total rate should grow with the
// threads until cores or memory bandwidth run out. items_per_second is the total over all threads
// (wall-clock time); per_thread_Mpix is the mean rate of one thread.
//
// Profiles are found by file name under the standard colour directories at run time; a case whose
// files are missing is skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/system_profiles.h"

namespace {

constexpr int32_t kPixels = 1 << 18;  // per thread and call

struct Shared {
  PX2Handle handle = nullptr;
  int in_channels = 0, out_channels = 0;
  std::string why_not;
};

// The installed file of that name, a version-2 one when there are several (colord ships a version-4
// sRGB.icc whose parametric curves make no matrix/TRC model here); null when none is installed.
const novra::testkit::SystemProfile* FindProfile(const std::string& name) {
  const novra::testkit::SystemProfile* found = nullptr;
  for (const novra::testkit::SystemProfile& p : novra::testkit::SystemProfiles()) {
    if (p.file_name != name) continue;
    if (found == nullptr || (p.IsVersion2() && !found->IsVersion2())) found = &p;
  }
  return found;
}

Shared Create(const char* source, const char* destination, int32_t type) {
  Shared s;
  const novra::testkit::SystemProfile* a = FindProfile(source);
  const novra::testkit::SystemProfile* b = FindProfile(destination);
  if (a == nullptr || b == nullptr) {
    s.why_not = std::string("profiles not installed: ") + source + ", " + destination;
    return s;
  }
  ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_FILE, a->path.c_str(), 0),
                        PX2OpenICCProfile(PX2_MODE_FILE, b->path.c_str(), 0)};
  if (p[0] != nullptr && p[1] != nullptr) {
    const int32_t intent = 0;
    s.handle = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, type);
  }
  for (ProfileHandle q : p) {
    if (q != nullptr) PX2CloseProfile(q);
  }
  if (s.handle == nullptr) {
    s.why_not = "no transform, LastError " + std::to_string(PX2GetLastError());
    return s;
  }
  s.in_channels = PX2GetInputChannels(s.handle);
  s.out_channels = PX2GetOutputChannels(s.handle);
  return s;
}

// Created once, on first use, by whichever thread gets there first; never deleted.
const Shared& RgbToCmyk() {
  static const Shared s = Create("sRGB.icc", "default_cmyk.icc", 0);
  return s;
}
const Shared& RgbToRgb() {
  static const Shared s = Create("sRGB.icc", "a98.icc", 0);
  return s;
}

void Translate8(benchmark::State& state, const Shared& shared) {
  if (shared.handle == nullptr) {
    state.SkipWithError(shared.why_not.c_str());
    return;
  }
  std::vector<uint8_t> src(static_cast<size_t>(shared.in_channels) * kPixels);
  std::vector<uint8_t> dst(static_cast<size_t>(shared.out_channels) * kPixels);
  std::mt19937 rng(20240611u + static_cast<uint32_t>(state.thread_index()));
  for (uint8_t& v : src) v = static_cast<uint8_t>(rng() >> 24);
  for (auto _ : state) {
    const int32_t ok = PX2TranslateColors8(shared.handle, src.data(), kPixels, dst.data());
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.counters["per_thread_Mpix"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPixels / 1e6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

// One pixel per call: the cost of the call itself, handle check and hold included, which must not
// grow with the threads (the check only reads the registry, and each thread counts its hold on a
// cache line of its own).
void BM_SharedTranslate8_OnePixel(benchmark::State& state) {
  const Shared& shared = RgbToCmyk();
  if (shared.handle == nullptr) {
    state.SkipWithError(shared.why_not.c_str());
    return;
  }
  uint8_t src[3] = {10, 200, 30}, dst[4];
  for (auto _ : state) {
    const int32_t ok = PX2TranslateColors8(shared.handle, src, 1, dst);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SharedTranslate8_RgbToCmyk(benchmark::State& state) { Translate8(state, RgbToCmyk()); }
void BM_SharedTranslate8_RgbToRgb(benchmark::State& state) { Translate8(state, RgbToRgb()); }

BENCHMARK(BM_SharedTranslate8_RgbToCmyk)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SharedTranslate8_RgbToRgb)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SharedTranslate8_OnePixel)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
