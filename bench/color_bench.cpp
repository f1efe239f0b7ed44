// Creation-time costs of the colour layer: curve tables built for every channel of every
// transform, and the PCS conversions run at every lattice node of a junction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "color/curve.h"
#include "color/lut_model.h"
#include "color/pcs_connection.h"
#include "color/pcs_encoding.h"
#include "color/spline.h"
#include "profile/profile.h"

namespace {

// n must be at least 2, as n - 1 divides. The last entry is 65535.5 before truncation, so it stays
// within 16 bits.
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
  // The curve starts flat: entries 0 and 1 both round to 0 and entry 2 is 2, so the inversion has
  // a repeated value to deal with.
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
  // Every 16-bit input in order, so table[v] is the curve at v. The counter is 32 bits wide, as a
  // 16-bit one would never reach 65536.
  for (uint32_t v = 0; v < 65536; ++v) in[v] = static_cast<uint16_t>(v);
  for (auto _ : state) {
    // Built anew in each round, so its preparation is part of the measured cost.
    novra::CurveSpline s;
    novra::SplineBuild(&s, nullptr, curve.data(), 256);
    novra::SplineEval16(&s, in.data(), table.data(), 65536);
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_SplineEval16Bisect256);

void BM_BuildGammaTable(benchmark::State& state) {
  // In ICC profiles a curve of count one holds a gamma in 8.8 fixed point: 563 / 256 is about 2.2.
  const uint16_t gamma = 563;
  std::vector<uint16_t> table(65536);
  for (auto _ : state) {
    novra::BuildCurveTable(1, &gamma, table.data());
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_BuildGammaTable);

std::vector<uint16_t> RandomTriples(size_t nodes) {
  // The fixed seed gives the same triples on each run, so timings compare. Values stay below
  // 40000, about 1.22 in an XYZ encoding where 32768 is 1.0.
  std::mt19937 rng(1);
  std::vector<uint16_t> v(nodes * 3);
  for (uint16_t& x : v) x = static_cast<uint16_t>(rng() % 40000);
  return v;
}

void BM_XyzToLab16(benchmark::State& state) {
  const size_t nodes = static_cast<size_t>(state.range(0));
  const std::vector<uint16_t> src = RandomTriples(nodes);
  std::vector<uint16_t> dst(src.size());
  // Called before the loop, so any set-up on first use stays out of the timing.
  novra::CubeRootTable();
  for (auto _ : state) {
    for (size_t i = 0; i < nodes; ++i) novra::XyzToLab16(&src[i * 3], &dst[i * 3]);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes));
}
// 17^3 and 17^4 nodes: lattices of 17 points per axis with three and four inputs.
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

// Overwrites bytes in place, most significant first, so b must already reach to at + bytes. A
// value wider than that loses its high part.
void PutBE(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// A printer profile image with one A2B0 `mft2` tag of `in` inputs, `out` outputs and 17 grid
// points, its lattice pseudo-random: enough for the store to open and the model to evaluate.
std::vector<uint8_t> Mft2Image(int in, int out) {
  const uint32_t grid = 17, entries = 256;
  uint64_t nodes = 1;
  for (int i = 0; i < in; ++i) nodes *= grid;
  // 52 bytes of fixed fields come first, then 16-bit input tables, lattice and output tables.
  // Three inputs and four outputs give 52 + 2 * (768 + 19652 + 1024) = 42940.
  const size_t tag_size = 52 + 2 * (size_t(entries) * in + nodes * out + size_t(entries) * out);
  const size_t tag_at = 144;
  std::vector<uint8_t> b(tag_at + tag_size, 0);
  PutBE(b, 0, uint32_t(b.size()), 4);
  PutBE(b, 8, 0x02100000, 4);
  PutBE(b, 12, novra::Sig("prtr"), 4);
  PutBE(b, 16, in == 3 ? novra::Sig("RGB ") : novra::Sig("CMYK"), 4);
  PutBE(b, 20, novra::Sig("Lab "), 4);
  PutBE(b, 36, novra::Sig("acsp"), 4);
  PutBE(b, 128, 1, 4);
  PutBE(b, 132, novra::Sig("A2B0"), 4);
  PutBE(b, 136, uint32_t(tag_at), 4);
  PutBE(b, 140, uint32_t(tag_size), 4);
  uint8_t* t = b.data() + tag_at;
  PutBE(b, tag_at, novra::Sig("mft2"), 4);
  t[8] = uint8_t(in), t[9] = uint8_t(out), t[10] = uint8_t(grid);
  // The matrix diagonal: elements 0, 4 and 8 of nine 4-byte numbers lie 16 bytes apart, and
  // 0x10000 is 1.0.
  for (int i = 0; i < 3; ++i) PutBE(b, tag_at + 12 + 16 * size_t(i), 0x10000, 4);
  PutBE(b, tag_at + 48, entries, 2);
  PutBE(b, tag_at + 50, entries, 2);
  std::mt19937 rng(5);
  size_t at = tag_at + 52;
  // Identity ramps: i % entries restarts for each channel and 255 * 257 is 65535. at runs on
  // through the three loops, so their order is the layout of the tag.
  for (size_t i = 0; i < size_t(entries) * in; ++i, at += 2) PutBE(b, at, (i % entries) * 257, 2);
  for (uint64_t i = 0; i < nodes * out; ++i, at += 2) PutBE(b, at, rng() & 0xFFFF, 2);
  for (size_t i = 0; i < size_t(entries) * out; ++i, at += 2) PutBE(b, at, (i % entries) * 257, 2);
  return b;
}

// The coordinates a sampler hands the lattice: the transform's 17-point nodes passed through a
// tag's input curve (here a gamma of 1/2.2), so they fall inside cells rather than on nodes.
std::vector<uint16_t> LatticeCoordinates(int in) {
  uint16_t axis[17];
  for (int i = 0; i < 17; ++i) {
    // Point 1 moves from 1/16 to about 0.284, some 4.5 cells along a 17-point axis. The two ends
    // stay on nodes, at 0 and 65535.
    axis[i] = static_cast<uint16_t>(std::pow(i / 16.0, 1 / 2.2) * 65535.0 + 0.5);
  }
  size_t nodes = 1;
  for (int i = 0; i < in; ++i) nodes *= 17;
  std::vector<uint16_t> c(nodes * in);
  for (size_t n = 0; n < nodes; ++n) {
    size_t rest = n;
    // Reads n as base-17 digits, the last channel varying fastest: with three inputs, n = 18 gives
    // axis[0], axis[1], axis[1].
    for (int k = in - 1; k >= 0; --k, rest /= 17) c[n * in + k] = axis[rest % 17];
  }
  return c;
}

// One lattice's worth of nodes through a 17-point mft2 tag: 4913 nodes for 3 inputs, 83521 for 4.
void BM_EvalClut16(benchmark::State& state) {
  const int in = static_cast<int>(state.range(0)), out = in == 3 ? 4 : 3;
  const std::vector<uint8_t> image = Mft2Image(in, out);
  novra::ProfileHandle h =
      novra::OpenProfile(novra::kModeMemory, image.data(), uint32_t(image.size()));
  novra::ErrorCode error = novra::kErrNone;
  novra::LutModelPtr m(novra::OpenA2BLut16(h, 0, &error));
  if (!m) {
    state.SkipWithError("the model did not open");
    return;
  }
  const std::vector<uint16_t> coords = LatticeCoordinates(in);
  const int32_t nodes = int32_t(coords.size() / size_t(in));
  std::vector<uint16_t> values(size_t(nodes) * out);
  for (auto _ : state) {
    novra::EvalClut16(m.get(), coords.data(), values.data(), nodes);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * nodes);
  // Without this reset the model would be destroyed at the end of the function, after its profile
  // is closed.
  m.reset();
  novra::CloseProfile(h);
}
BENCHMARK(BM_EvalClut16)->Arg(3)->Arg(4);

// A monitor-to-printer junction adapted with Bradford to D65: XYZ in, Lab out, over 4913 nodes.
void BM_ConnectPcs16Bradford(benchmark::State& state) {
  // In units of 1/32768, 31595, 32768, 27030 is the D50 white and 31146, 32768, 35688 is D65. Only
  // the Lab side has a D65 triple, so the junction has a real adaptation to compute.
  const novra::ConnectionRecord r{novra::ConnectBradford,
                                  {novra::kSpaceXYZ, {31595, 32768, 27030}, {31595, 32768, 27030}},
                                  {novra::kSpaceLab, {31146, 32768, 35688}, {31595, 32768, 27030}}};
  const std::vector<uint16_t> src = RandomTriples(4913);
  std::vector<uint16_t> dst(src.size());
  novra::CubeRootTable();
  for (auto _ : state) {
    novra::ConnectPcs16(&r, src.data(), dst.data(), 4913);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4913);
}
BENCHMARK(BM_ConnectPcs16Bradford);

}  // namespace

BENCHMARK_MAIN();
