// Translation speed through the engine exports, in megapixels per second, on pseudo-random pixels
// and records with realistic contents: smooth lattices, gamma-like curve tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "novra/px2.h"
#include "engine/transform_registry.h"
#include "transform/transform_record.h"

namespace novra {
namespace {

constexpr int32_t kPixels = 1 << 21;

uint64_t Mix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A smooth colour-like mapping from node position to output channel k, with a gentle ripple.
double SmoothNode(const double* x, int n_in, int k) {
  double s = 0;
  for (int c = 0; c < n_in; ++c) s += x[c] * (c == k % n_in ? 0.7 : 0.1);
  s += 0.05 * std::sin(6.0 * x[0] + 2.0 * k) * std::cos(5.0 * x[n_in - 1]);
  return Clamp01(k == 3 ? 1.0 - s : s);
}

template <class Node>
void FillLattice(TransformRecord* r, double scale) {
  const int n_in = r->inputChannels, n_out = r->outputChannels;
  Node* nodes = RegionAt<Node>(r, r->tableOffset);
  const uint32_t count = LatticeNodes(17, n_in);
  for (uint32_t e = 0; e < count; ++e) {
    double x[4];
    uint32_t rest = e;
    for (int c = n_in - 1; c >= 0; --c) {
      x[c] = (rest % 17) / 16.0;
      rest /= 17;
    }
    for (int k = 0; k < n_out; ++k) {
      nodes[e * uint32_t(n_out) + uint32_t(k)] =
          static_cast<Node>(std::lround(SmoothNode(x, n_in, k) * scale));
    }
  }
}

// Input tables map samples onto lattice coordinates through a gamma; outputs through another.
void FillCurves16(uint16_t* t, int channels, double gamma) {
  for (int c = 0; c < channels; ++c) {
    for (uint32_t v = 0; v < 65536; ++v) {
      t[c * 65536 + v] =
          static_cast<uint16_t>(std::lround(std::pow(v / 65535.0, gamma + 0.05 * c) * 65535.0));
    }
  }
}

RecordPtr MakeLattice16(int in, int out) {
  RecordPtr r = AllocLattice16(in, out, 17, LayoutBothCurves);
  r->inputSpace = in == 3 ? Sig("RGB ") : Sig("CMYK");
  r->outputSpace = out == 3 ? Sig("RGB ") : Sig("CMYK");
  FillCurves16(RegionAt<uint16_t>(r.get(), r->inputCurvesOffset), in, 1.1);
  FillLattice<uint16_t>(r.get(), 65535.0);
  FillCurves16(RegionAt<uint16_t>(r.get(), r->outputCurvesOffset), out, 0.9);
  return r;
}

RecordPtr MakeLattice8(int in, int out) {
  RecordPtr r = AllocLattice8(in, out, 17);
  r->inputSpace = in == 3 ? Sig("RGB ") : Sig("CMYK");
  r->outputSpace = out == 3 ? Sig("RGB ") : Sig("CMYK");
  uint16_t* ic = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  for (int c = 0; c < in; ++c) {
    for (int v = 0; v < 256; ++v) {
      ic[c * 256 + v] = static_cast<uint16_t>(std::lround(std::pow(v / 255.0, 1.1) * 65535.0));
    }
  }
  FillLattice<uint8_t>(r.get(), 255.0);
  uint8_t* oc = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  for (int k = 0; k < out; ++k) {
    for (int v = 0; v < 4096; ++v) {
      oc[k * 4096 + v] =
          static_cast<uint8_t>(std::lround(std::pow(std::min(v, 4080) / 4080.0, 0.9) * 255.0));
    }
  }
  return r;
}

// A wide-gamut to sRGB-like matrix between two gamma-2.2 spaces.
constexpr int16_t kRgbMatrix[9] = {5620, -1382, -142, -516, 4688, -76, -48, -248, 4392};

RecordPtr MakeMatrix16() {
  RecordPtr r = AllocMatrix16(3, 3, LayoutBothCurves);
  r->inputSpace = r->outputSpace = Sig("RGB ");
  FillCurves16(RegionAt<uint16_t>(r.get(), r->inputCurvesOffset), 3, 2.2);
  std::copy(kRgbMatrix, kRgbMatrix + 9, RegionAt<int16_t>(r.get(), r->tableOffset));
  FillCurves16(RegionAt<uint16_t>(r.get(), r->outputCurvesOffset), 3, 1 / 2.2);
  return r;
}

RecordPtr MakeMatrix8() {
  RecordPtr r = AllocMatrix8(3, 3);
  r->inputSpace = r->outputSpace = Sig("RGB ");
  uint16_t* ic = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < 256; ++v) {
      ic[c * 256 + v] = static_cast<uint16_t>(std::lround(std::pow(v / 255.0, 2.2) * 65535.0));
    }
  }
  std::copy(kRgbMatrix, kRgbMatrix + 9, RegionAt<int16_t>(r.get(), r->tableOffset));
  uint8_t* oc = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  for (int k = 0; k < 3; ++k) {
    for (int v = 0; v < 4096; ++v) {
      oc[k * 4096 + v] = static_cast<uint8_t>(std::lround(std::pow(v / 4095.0, 1 / 2.2) * 255.0));
    }
  }
  return r;
}

template <class Sample>
std::vector<Sample> Pixels(int channels) {
  std::vector<Sample> px(size_t(kPixels) * size_t(channels));
  uint64_t s = 12345;
  for (Sample& v : px) v = static_cast<Sample>(Mix(s));
  return px;
}

PX2Handle Register(RecordPtr r) { return RegisterTransform(MakeHandleRecord(std::move(r))); }

void Report(benchmark::State& state) {
  state.counters["Mpix/s"] =
      benchmark::Counter(double(state.iterations()) * kPixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_Lattice16(benchmark::State& state) {
  const int in = int(state.range(0)), out = int(state.range(1));
  PX2Handle h = Register(MakeLattice16(in, out));
  const std::vector<uint16_t> src = Pixels<uint16_t>(in);
  std::vector<uint16_t> dst(size_t(kPixels) * size_t(out));
  for (auto _ : state) {
    if (PX2TranslateColors16(h, src.data(), kPixels, dst.data()) != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
  DeleteTransform(h);
}

void BM_Lattice8(benchmark::State& state) {
  const int in = int(state.range(0)), out = int(state.range(1));
  PX2Handle h = Register(MakeLattice8(in, out));
  const std::vector<uint8_t> src = Pixels<uint8_t>(in);
  std::vector<uint8_t> dst(size_t(kPixels) * size_t(out));
  for (auto _ : state) {
    if (PX2TranslateColors8(h, src.data(), kPixels, dst.data()) != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
  DeleteTransform(h);
}

void BM_Matrix16(benchmark::State& state) {
  PX2Handle h = Register(MakeMatrix16());
  const std::vector<uint16_t> src = Pixels<uint16_t>(3);
  std::vector<uint16_t> dst(size_t(kPixels) * 3);
  for (auto _ : state) {
    if (PX2TranslateColors16(h, src.data(), kPixels, dst.data()) != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
  DeleteTransform(h);
}

void BM_Matrix8(benchmark::State& state) {
  PX2Handle h = Register(MakeMatrix8());
  const std::vector<uint8_t> src = Pixels<uint8_t>(3);
  std::vector<uint8_t> dst(size_t(kPixels) * 3);
  for (auto _ : state) {
    if (PX2TranslateColors8(h, src.data(), kPixels, dst.data()) != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst.data());
  }
  Report(state);
  DeleteTransform(h);
}

BENCHMARK(BM_Lattice16)
    ->Args({3, 3})
    ->Args({3, 4})
    ->Args({4, 3})
    ->Args({4, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lattice8)->Args({3, 3})->Args({3, 4})->Args({4, 4})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Matrix16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace novra

BENCHMARK_MAIN();
