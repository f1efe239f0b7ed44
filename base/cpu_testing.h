// Test and benchmark access to the processor choice: force one kernel path, replace the timing
// of the first-use trials, and read what each shape chose. Not for the library's own callers.
#ifndef NOVRA_BASE_CPU_TESTING_H_
#define NOVRA_BASE_CPU_TESTING_H_

#include "base/cpu.h"

namespace novra {

enum class ForcedPath {
  kNone,          // the choice made by timing the shape's kernels
  kScalar,        // no vector kernel at all: the reference every other path must match
  kAvx2Gather,    // 8 lanes, entries fetched with gathers
  kAvx2Staged,    // 8 lanes, entries fetched with scalar loads through staging arrays
  kAvx512Gather,  // 16 lanes first where a kernel has them, then as kAvx2Gather
  kVbmi,          // as kAvx512Gather, with the 8-bit kernels' in-register input curves
};

constexpr ForcedPath kForcedPaths[] = {ForcedPath::kScalar, ForcedPath::kAvx2Gather,
                                       ForcedPath::kAvx2Staged, ForcedPath::kAvx512Gather,
                                       ForcedPath::kVbmi};
constexpr int kPathCount = 6;  // kNone included, to index tables by path

const char* PathName(ForcedPath path);

// True when this processor can run the path.
bool PathAvailable(ForcedPath path);

// Every later plan, of kernel shapes and of single-form loops alike, follows `path` (kNone: the
// timed choice again, and the loops' own form). Process-wide. A path the processor lacks gives the
// scalar plan rather than instructions it cannot run.
void ForcePathForTest(ForcedPath path);

// The paths a shape's trial compares on a processor with `features`: scalar first, then the
// vector paths whose kernels exist for the shape (a 16-lane 8-bit lattice or matrix needs VBMI, a
// 16-lane 16-bit lattice AVX-512, 16-bit matrices have none).
struct PathChoices {
  ForcedPath path[5];
  int count;
};
PathChoices CandidatePaths(const KernelShape& shape, const CpuFeatures& features);

// The path of `choices` whose time is least; the earlier listed wins a tie. `time_of` gives the
// time of one path (any unit).
template <class TimeOf>
ForcedPath FastestPath(const PathChoices& choices, TimeOf&& time_of) {
  ForcedPath best = choices.path[0];
  double best_time = time_of(best);
  for (int i = 1; i < choices.count; ++i) {
    const double t = time_of(choices.path[i]);
    if (t < best_time) {
      best = choices.path[i];
      best_time = t;
    }
  }
  return best;
}

// Replaces the clock of the first-use trials: timer(shape, path) is taken as the time of the
// path's trial (kernels still run, so their results are exercised). Null: the real clock.
using TrialTimer = double (*)(const KernelShape& shape, ForcedPath path);
void SetTrialTimerForTest(TrialTimer timer);

// Forgets every shape's choice, so the next call of each shape times its paths again.
void ForgetPlansForTest();

// From now on Cpu() reports this processor without AVX-512 (true) or as it is (false), so that a
// benchmark on an AVX-512 machine can show what a processor with AVX2 alone would choose and run
// (its gathers and caches are still this one's). Set before the first conversion of a process, or
// after ForgetPlansForTest: a choice made under the other setting stays.
void LimitToAvx2ForTest(bool limit);

// The settling trial: kSettlingParts parts, each converting one slice of a call under every
// vector path of the shape (the scalar one, never close, is not timed again), in an order that
// alternates between parts; each path's median slice decides. A slice is kTrialSlicePixels of a
// call's pixels, or all it has left, if at least kFewestSlicePixels. Slices are timed once the
// shape has converted kWarmPixels under its provisional answer (the first call's included), or in
// a call of kInCallFirstPixels or more, which first converts kWarmPixels of its own untimed (under
// the widest vector path) and then the slices: a shape's first call that long settles its choice.
// A shorter first call times the paths on pixels of the trial's own, for a provisional answer.
// Calls with fewer pixels than a slice run a slice each on pixels of the trial's own, once the
// shape has converted kSettlePixels. Calls of fewer than 8 pixels are neither timed nor counted.
constexpr int kSettlingParts = 4;
constexpr size_t kTrialSlicePixels = 4096;
constexpr size_t kFewestSlicePixels = 2048;
constexpr size_t kInCallFirstPixels = size_t{1} << 19;
constexpr uint64_t kWarmPixels = uint64_t{1} << 18;
constexpr uint64_t kSettlePixels = uint64_t{1} << 22;
static_assert(kWarmPixels + kSettlingParts * 4 * kTrialSlicePixels <= kInCallFirstPixels,
              "a call long enough to time its slices has the pixels for all of them");

// The path a shape runs on, provisional or settled, or kNone while it has not been used.
ForcedPath ChosenPath(const KernelShape& shape);

// True once the shape's second trial has settled its choice.
bool ChoiceSettled(const KernelShape& shape);

// What a shape's trials measured: each path's nanoseconds per pixel in the trial whose answer
// stands (the settling one once it has run, its median slice; the scalar path's from the first
// trial; 0 for a path not timed), the time the call that stored the first answer spent choosing
// (its slices, converted in the call, included), and the time the calls after it spent in the
// settling trial's slices: all of them, and the most a single call spent (0 before any).
// False before the shape's first trial.
struct TrialFigures {
  double ns_per_pixel[kPathCount];
  double first_cost_us;
  double settling_cost_us;
  double settling_part_us;
};
bool TrialFiguresOf(const KernelShape& shape, TrialFigures* figures);

}  // namespace novra

#endif  // NOVRA_BASE_CPU_TESTING_H_
