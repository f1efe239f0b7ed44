// Test and benchmark access to the processor choice: force one kernel path, and run the gather
// measurement again to see its figures. Not for the library's own callers.
#ifndef NOVRA_TRANSLATE_CPU_TESTING_H_
#define NOVRA_TRANSLATE_CPU_TESTING_H_

#include "translate/cpu.h"

namespace novra {

enum class ForcedPath {
  kNone,          // the calibrated choice
  kScalar,        // no vector kernel at all: the reference every other path must match
  kAvx2Gather,    // 8 lanes, entries fetched with gathers
  kAvx2Staged,    // 8 lanes, entries fetched with scalar loads through staging arrays
  kAvx512Gather,  // 16 lanes first where a kernel has them, then as kAvx2Gather
  kVbmi,          // as kAvx512Gather, with the 8-bit lattice's in-register input curves
};

constexpr ForcedPath kForcedPaths[] = {ForcedPath::kScalar, ForcedPath::kAvx2Gather,
                                       ForcedPath::kAvx2Staged, ForcedPath::kAvx512Gather,
                                       ForcedPath::kVbmi};

const char* PathName(ForcedPath path);

// True when this processor can run the path.
bool PathAvailable(ForcedPath path);

// Every later ChosenPlan() follows `path` (kNone: the calibrated choice again). Process-wide.
void ForcePathForTest(ForcedPath path);

struct GatherCalibration {
  double gather_ns;   // per entry, fetched eight at a time by a gather
  double staged_ns;   // per entry, scalar load, store to a staging array, vector load back
  bool gathers_slow;  // staged fetching is the faster
  double cost_us;     // the whole measurement
};

// Measures again (the process keeps the choice made at first use). Needs AVX2.
GatherCalibration MeasureGathers();

}  // namespace novra

#endif  // NOVRA_TRANSLATE_CPU_TESTING_H_
