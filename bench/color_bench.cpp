// Creation-time costs of the colour layer: curve tables built for every channel of every
// transform, and the PCS conversions run at every lattice node of a junction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "color/curve.h"
#include "color/pcs_encoding.h"
#include "color/spline.h"

namespace {

std::vector<uint16_t> GammaSamples(size_t n, double gamma) {
  std::vector<uint16_t> e(n);
  for (size_t i = 0; i < n; ++i) {
    e[i] = static_cast<uint16_t>(std::pow(double(i) / double(n - 1), gamma) * 65535.0 + 0.5);
  }
  return e;
}

void BM_BuildCurveTable256(benchmark::State& state) {
  const std::vector<uint16_t> curve = GammaSamples(256, 2.2);
  std::vector<uint16_t> table(65536);
  for (auto _ : state) {
    novra::BuildCurveTable(256, curve.data(), table.data());
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_BuildCurveTable256);

void BM_BuildInverseCurveTable256(benchmark::State& state) {
  const std::vector<uint16_t> curve = GammaSamples(256, 2.2);
  std::vector<uint16_t> table(65536);
  for (auto _ : state) {
    novra::BuildInverseCurveTable(256, curve.data(), table.data());
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_BuildInverseCurveTable256);

// The same curve evaluated point by point through the bisecting evaluator: the table builders'
// reference.
void BM_SplineEval16Bisect256(benchmark::State& state) {
  const std::vector<uint16_t> curve = GammaSamples(256, 2.2);
  std::vector<uint16_t> in(65536), table(65536);
  for (uint32_t v = 0; v < 65536; ++v) in[v] = static_cast<uint16_t>(v);
  for (auto _ : state) {
    novra::CurveSpline s;
    novra::SplineBuild(&s, nullptr, curve.data(), 256);
    novra::SplineEval16(&s, in.data(), table.data(), 65536);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_SplineEval16Bisect256);

void BM_BuildGammaTable(benchmark::State& state) {
  const uint16_t gamma = 563;
  std::vector<uint16_t> table(65536);
  for (auto _ : state) {
    novra::BuildCurveTable(1, &gamma, table.data());
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_BuildGammaTable);

std::vector<uint16_t> RandomTriples(size_t nodes) {
  std::mt19937 rng(1);
  std::vector<uint16_t> v(nodes * 3);
  for (uint16_t& x : v) x = static_cast<uint16_t>(rng() % 40000);
  return v;
}

void BM_XyzToLab16(benchmark::State& state) {
  const size_t nodes = static_cast<size_t>(state.range(0));
  const std::vector<uint16_t> src = RandomTriples(nodes);
  std::vector<uint16_t> dst(src.size());
  novra::CubeRootTable();
  for (auto _ : state) {
    for (size_t i = 0; i < nodes; ++i) novra::XyzToLab16(&src[i * 3], &dst[i * 3]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes));
}
BENCHMARK(BM_XyzToLab16)->Arg(4913)->Arg(83521);

void BM_LabToXyz16(benchmark::State& state) {
  const size_t nodes = static_cast<size_t>(state.range(0));
  const std::vector<uint16_t> src = RandomTriples(nodes);
  std::vector<uint16_t> dst(src.size());
  for (auto _ : state) {
    for (size_t i = 0; i < nodes; ++i) novra::LabToXyz16(&src[i * 3], &dst[i * 3]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes));
}
BENCHMARK(BM_LabToXyz16)->Arg(4913)->Arg(83521);

}  // namespace

BENCHMARK_MAIN();
