// The fixed cost of one translation call: a single pixel through PX2TranslateColors8, so the time
// is the handle's look-up, the hold on its transform for the call, the kernel's set-up and the
// answer, not the pixels. Transforms are made from the engine's own standard profiles, so nothing
// needs to be installed: sRGB to Adobe-like RGB as a lattice and as a matrix-shaper, and the same
// lattice shared by 1 to 8 threads (each call then updates the same hold count).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "novra/px2.h"

namespace {

PX2Handle CreateRgbToRgb(int32_t type) {
  ProfileHandle p[2] = {PX2CreateStandardProfile(PX2_STD_SRGB),
                        PX2CreateStandardProfile(PX2_STD_FIRST)};
  PX2Handle h = nullptr;
  if (p[0] != nullptr && p[1] != nullptr) {
    const int32_t intent = PX2_INTENT_PERCEPTUAL;
    h = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, type);
  }
  for (ProfileHandle q : p) {
    if (q != nullptr) PX2CloseProfile(q);
  }
  return h;
}

// Made once, by whichever thread asks first, and never deleted.
PX2Handle Lattice8() {
  static const PX2Handle h = CreateRgbToRgb(PX2_TYPE_LATTICE_8BIT);
  return h;
}
PX2Handle Matrix8() {
  static const PX2Handle h = CreateRgbToRgb(PX2_TYPE_MATRIX_SHAPER_8BIT);
  return h;
}

void OnePixel(benchmark::State& state, PX2Handle h) {
  if (h == nullptr) {
    state.SkipWithError("no transform from the standard profiles");
    return;
  }
  uint8_t src[3] = {10, 200, 30}, dst[3];
  for (auto _ : state) {
    src[0] = static_cast<uint8_t>(src[0] + 1);  // not one colour over and over
    const int32_t ok = PX2TranslateColors8(h, src, 1, dst);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(dst);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_OnePixelCall_Lattice8(benchmark::State& state) { OnePixel(state, Lattice8()); }
void BM_OnePixelCall_Matrix8(benchmark::State& state) { OnePixel(state, Matrix8()); }

BENCHMARK(BM_OnePixelCall_Lattice8);
BENCHMARK(BM_OnePixelCall_Matrix8);
BENCHMARK(BM_OnePixelCall_Lattice8)->Name("BM_OnePixelCall_Lattice8_Shared")->ThreadRange(1, 8);

}  // namespace

BENCHMARK_MAIN();
