// Translation speed through the engine exports, in megapixels per second, on pseudo-random pixels
// and records with realistic contents: smooth lattices, gamma-like curve tables. Each kernel shape
// runs on every path forced and on the path its first-use trial chose (label "chosen"); after the
// runs a table gives, per shape, every forced path's speed next to the chosen one, and flags a
// choice that another path beat by more than the noise. The trial reports its own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/cpu_testing.h"
#include "bench/plan_report.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "transform/transform_record.h"

namespace novra {
namespace {

// Pixels per call: 2 Mi by default (samples and results stream through memory); the
// NOVRA_BENCH_PIXELS environment variable sets another count, e.g. a few thousand to time calls
// whose samples stay in the first-level cache, as the first-use trial's do.
const int32_t kPixels = [] {
  const char* v = std::getenv("NOVRA_BENCH_PIXELS");
  const long n = v ? std::strtol(v, nullptr, 10) : 0;
  return n > 0 && n <= (1L << 24) ? int32_t(n) : int32_t(1) << 21;
}();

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

// The path of a run: range(2) of the lattice benchmarks, range(0) of the matrix ones; 0 is the
// path the shape's first-use trial chose, others force one path (skipped where the processor lacks
// it).
bool Force(benchmark::State& state, int64_t path_arg) {
  const ForcedPath path = static_cast<ForcedPath>(path_arg);
  if (!PathAvailable(path)) {
    state.SkipWithError("path not available on this processor");
    return false;
  }
  ForcePathForTest(path);
  state.SetLabel(PathName(path));
  return true;
}

// Mpix/s by shape and path (kNone: the chosen path), from the runs of this process.
std::map<std::string, std::map<int, double>>& Speeds() {
  static std::map<std::string, std::map<int, double>> speeds;
  return speeds;
}

template <class Sample, class Translate>
void Measure(benchmark::State& state, RecordPtr record, const KernelShape& shape, int64_t path,
             Translate translate) {
  if (!Force(state, path)) return;
  PX2Handle h = Register(std::move(record));
  const int in = shape.n_in, out = shape.kind == KernelKind::kMatrix ? 3 : shape.n_out;
  const std::vector<Sample> src = Pixels<Sample>(in);
  std::vector<Sample> dst(size_t(kPixels) * size_t(out));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (translate(h, src.data(), kPixels, dst.data()) != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst.data());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (seconds > 0) {
    Speeds()[benchkit::ShapeName(shape)][int(path)] =
        double(state.iterations()) * kPixels / 1e6 / seconds;
  }
  Report(state);
  DeleteTransform(h);
  ForcePathForTest(ForcedPath::kNone);
}

void BM_Lattice16(benchmark::State& state) {
  const int in = int(state.range(0)), out = int(state.range(1));
  Measure<uint16_t>(state, MakeLattice16(in, out), {KernelKind::kLattice, 2, in, out},
                    state.range(2), PX2TranslateColors16);
}

void BM_Lattice8(benchmark::State& state) {
  const int in = int(state.range(0)), out = int(state.range(1));
  Measure<uint8_t>(state, MakeLattice8(in, out), {KernelKind::kLattice, 1, in, out}, state.range(2),
                   PX2TranslateColors8);
}

void BM_Matrix16(benchmark::State& state) {
  Measure<uint16_t>(state, MakeMatrix16(), {KernelKind::kMatrix, 2, 3, 3}, state.range(0),
                    PX2TranslateColors16);
}

void BM_Matrix8(benchmark::State& state) {
  Measure<uint8_t>(state, MakeMatrix8(), {KernelKind::kMatrix, 1, 3, 3}, state.range(0),
                   PX2TranslateColors8);
}

// The first-use trial itself, per shape (range(0): 0 lattice, 1 matrix; then bytes per sample,
// inputs, outputs): the shape forgotten and chosen again each iteration, by an eight-pixel call
// (the fewest a trial runs for) that pays for the whole first trial. Its tables stay in the caches
// from one iteration to the next; the cost of each shape's first trial on tables fresh from memory
// ends the path table.
void BM_FirstUseTrial(benchmark::State& state) {
  const bool matrix = state.range(0) != 0;
  const int bytes = int(state.range(1)), in = int(state.range(2)), out = int(state.range(3));
  const KernelShape shape = {matrix ? KernelKind::kMatrix : KernelKind::kLattice, bytes, in, out};
  RecordPtr record = matrix ? (bytes == 1 ? MakeMatrix8() : MakeMatrix16())
                            : (bytes == 1 ? MakeLattice8(in, out) : MakeLattice16(in, out));
  PX2Handle h = Register(std::move(record));
  state.SetLabel(benchkit::ShapeName(shape));
  constexpr int32_t kCallPixels = 8;
  uint8_t src8[kCallPixels * 4], dst8[kCallPixels * 4];
  uint16_t src16[kCallPixels * 4], dst16[kCallPixels * 4];
  for (int i = 0; i < kCallPixels * 4; ++i) src8[i] = uint8_t(src16[i] = uint16_t(i * 37 + 1));
  for (auto _ : state) {
    ForgetPlansForTest();
    const int ok = bytes == 1 ? PX2TranslateColors8(h, src8, kCallPixels, dst8)
                              : PX2TranslateColors16(h, src16, kCallPixels, dst16);
    if (ok != 1) state.SkipWithError("fail");
    benchmark::DoNotOptimize(dst8);
    benchmark::DoNotOptimize(dst16);
  }
  DeleteTransform(h);
  ForgetPlansForTest();  // the shapes' runs choose afresh
}

void PathArgs(benchmark::internal::Benchmark* b, std::vector<std::vector<int64_t>> shapes) {
  for (const auto& shape : shapes) {
    // The forced paths first, so the chosen one runs last, on the settled choice.
    for (int path = 1; path <= int(ForcedPath::kVbmi); ++path) {
      std::vector<int64_t> args = shape;
      args.push_back(path);
      b->Args(args);
    }
    std::vector<int64_t> args = shape;
    args.push_back(int64_t(ForcedPath::kNone));
    b->Args(args);
  }
}

// The trial first: it forgets every choice when done, and the shapes' own runs settle theirs.
BENCHMARK(BM_FirstUseTrial)
    ->Apply([](auto* b) {
      benchkit::ForEachShape([b](const KernelShape& s) {
        b->Args({s.kind == KernelKind::kMatrix ? 1 : 0, s.sample_bytes, s.n_in, s.n_out});
      });
    }) -> Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lattice16)->Apply([](auto* b) {
                         PathArgs(b, {{3, 3}, {3, 4}, {4, 3}, {4, 4}});
                       }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lattice8)->Apply([](auto* b) {
                        PathArgs(b, {{3, 3}, {3, 4}, {4, 3}, {4, 4}});
                      }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix16)->Apply([](auto* b) { PathArgs(b, {{}}); }) -> Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix8)->Apply([](auto* b) { PathArgs(b, {{}}); }) -> Unit(benchmark::kMillisecond);

// Per shape: Mpix/s of each forced path, the chosen path and its speed. A choice slower than the
// best forced path by more than 10 % (beyond the noise of a shared machine) is flagged, and so is
// a choice its shape's second trial has not yet settled.
void PrintPathTable() {
  if (Speeds().empty()) return;
  std::printf("\nMpix/s by kernel path (wall time of each run)\n%-16s", "shape");
  for (ForcedPath p : kForcedPaths) std::printf(" %13s", PathName(p));
  std::printf(" %13s %13s\n", "chosen path", "chosen Mpix/s");
  benchkit::ForEachShape([](const KernelShape& s) {
    const auto it = Speeds().find(benchkit::ShapeName(s));
    if (it == Speeds().end()) return;
    const std::map<int, double>& by_path = it->second;
    std::printf("%-16s", it->first.c_str());
    double best = 0;
    for (ForcedPath p : kForcedPaths) {
      const auto at = by_path.find(int(p));
      if (at == by_path.end()) {
        std::printf(" %13s", "-");
        continue;
      }
      std::printf(" %13.1f", at->second);
      best = std::max(best, at->second);
    }
    const auto chosen = by_path.find(int(ForcedPath::kNone));
    const double rate = chosen == by_path.end() ? 0 : chosen->second;
    std::printf(" %13s %13.1f%s%s\n", PathName(ChosenPath(s)), rate,
                ChoiceSettled(s) ? "" : "  (provisional)",
                rate > 0 && rate < 0.9 * best ? "  << slower than the best forced path" : "");
  });
  benchkit::PrintPlans(stdout);
}

}  // namespace
}  // namespace novra

int main(int argc, char** argv) {
  novra::benchkit::LimitCpuFromEnvironment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  novra::PrintPathTable();
  benchmark::Shutdown();
  return 0;
}
