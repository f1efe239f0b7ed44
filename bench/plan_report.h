// Prints what the processor offers and, per kernel shape used so far in the process, the path its
// trials chose with their figures (each path's time per pixel; the time the calls spent choosing,
// the slices of their own pixels they converted meanwhile included): the line every speed table
// of the benchmarks ends with, so that each figure stands next to the processor and the plan it
// came from.
#ifndef NOVRA_BENCH_PLAN_REPORT_H_
#define NOVRA_BENCH_PLAN_REPORT_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/cpu_probe.h"
#include "base/cpu_testing.h"

namespace novra::benchkit {

inline std::string ShapeName(const KernelShape& s) {
  return std::string(s.kind == KernelKind::kMatrix ? "matrix" : "lattice") +
         std::to_string(8 * s.sample_bytes) + " " + std::to_string(s.n_in) + "->" +
         std::to_string(s.n_out);
}

// Every shape a kernel exists for, lattices first.
template <class Fn>
void ForEachShape(Fn fn) {
  for (int bytes : {1, 2}) {
    for (int in = 3; in <= 4; ++in) {
      for (int out = 3; out <= 4; ++out) fn(KernelShape{KernelKind::kLattice, bytes, in, out});
    }
  }
  for (int bytes : {1, 2}) fn(KernelShape{KernelKind::kMatrix, bytes, 3, 3});
}

// NOVRA_BENCH_CPU=avx2 runs the benchmark as a processor with AVX2 alone would: AVX-512 is hidden
// from the kernel choice and the kernels. Call first thing in main.
inline bool LimitCpuFromEnvironment() {
  const char* v = std::getenv("NOVRA_BENCH_CPU");
  const bool avx2_only = v != nullptr && std::string(v) == "avx2";
  LimitToAvx2ForTest(avx2_only);
  return avx2_only;
}

inline void PrintPlans(std::FILE* out) {
  const CpuFeatures& f = Cpu();
  if (!VectorKernelsBuilt()) {
    std::fprintf(out,
                 "processor: no vector kernels built for it; every call runs the scalar ones\n");
  } else {
    std::fprintf(out,
                 "processor: avx2 %s, avx512 f/bw %s, vbmi %s (each with its register state)%s\n",
                 f.avx2 ? "yes" : "no", f.avx512 ? "yes" : "no", f.vbmi ? "yes" : "no",
                 f.avx512 || !ProbeCpu().avx512 ? "" : "; AVX-512 hidden (NOVRA_BENCH_CPU=avx2)");
  }
  ForEachShape([out](const KernelShape& s) {
    TrialFigures t;
    if (!TrialFiguresOf(s, &t)) return;
    std::string line = ShapeName(s) + ": chose " + PathName(ChosenPath(s)) + "; trial ns/pixel";
    for (ForcedPath p : kForcedPaths) {
      const double ns = t.ns_per_pixel[static_cast<int>(p)];
      if (ns <= 0) continue;
      char cell[64];
      std::snprintf(cell, sizeof cell, " %s %.2f", PathName(p), ns);
      line += cell;
    }
    char cost[128];
    std::snprintf(cost, sizeof cost, "; choosing took %.1f us in the first call", t.first_cost_us);
    if (t.settling_cost_us > 0) {
      std::snprintf(cost + std::strlen(cost), sizeof cost - std::strlen(cost),
                    ", %.1f us in later ones (up to %.1f us a call)", t.settling_cost_us,
                    t.settling_part_us);
    }
    std::fprintf(out, "  %s%s\n", line.c_str(), cost);
  });
  std::fflush(out);
}

}  // namespace novra::benchkit

#endif  // NOVRA_BENCH_PLAN_REPORT_H_
