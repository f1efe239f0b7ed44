// The one place that knows the processor, for every layer: which vector instructions it has and
// the operating system keeps, which kernel path each kernel shape runs fastest on, and (for tests)
// which path to force. Kernels and vector loops never look at the processor themselves; they ask
// for a KernelPlan per call.
#ifndef NOVRA_BASE_CPU_H_
#define NOVRA_BASE_CPU_H_

#include <cstddef>
#include <cstdint>

// Whether this build compiles the AVX2 forms of the loops in color/ (x86-64 with GCC or Clang,
// where per-function target attributes exist). The loops' files ask this, never the architecture;
// where it is not defined they have their scalar forms alone. Their run-time choice is still
// PlanForLoop()'s.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NOVRA_AVX2_LOOPS 1
#endif

namespace novra {

struct CpuFeatures {
  bool avx2;    // with the 256-bit register state kept by the operating system
  bool avx512;  // F and BW, with the 512-bit and mask register state kept as well
  bool vbmi;    // AVX-512 byte permutes across the whole register
};

// Read once; the processor does not change under a running process.
const CpuFeatures& Cpu();

// True where the build has vector kernels for the processor: x86 (AVX2 and AVX-512). Elsewhere,
// ARM64 among them, Cpu() reports no feature and every plan is the scalar one.
bool VectorKernelsBuilt();

// How the vector kernels of one call fetch table entries and which widths may run.
struct KernelPlan {
  bool avx2;    // the 8-lane kernels may run
  bool staged;  // fetch entries with scalar loads through staging arrays instead of gathers
  bool avx512;  // the 16-lane gather kernels may run before the 8-lane ones
  bool vbmi;    // and the 8-bit kernels may look their input curves up inside registers
};

enum class KernelKind : uint8_t { kLattice, kMatrix };

// What a plan is chosen for: kernels of one shape share a plan for the life of the process.
struct KernelShape {
  KernelKind kind;
  int sample_bytes;  // 1 or 2
  int n_in, n_out;   // 3 or 4 each
};

// Converts `pixels` pixels of the shape's layout from src into dst with the call's own tables,
// under `plan`. The plan choice runs it on slices of the call itself to time each path, and on
// pseudo-random pixels of its own where the call is too short for that. Called with no pixels, it
// brings the call's tables into the caches instead (WarmCaches), as a long call's pixels would
// have: a few thousand pixels alone would time the first touch of large tables.
using KernelTrial = void (*)(const void* context, const KernelPlan& plan, const void* src,
                             void* dst, size_t pixels);

// Reads one byte of every cache line of `bytes` at p (null p: nothing).
void WarmCaches(const void* p, size_t bytes);

// The plan for `shape` in a call converting `pixels` pixels from src into dst (the buffers the
// kernels write, a work buffer included: a slice is converted where the call would convert it).
// While a shape's choice is open, the choice may convert a leading part of the call itself, in
// slices of a few thousand pixels, each under one vector path, timed: every path gives the same
// bytes, so the slices are the call's real results and the timing costs only the slower paths'
// extra time on theirs. It sets *converted to the pixels so converted (0 when it times nothing);
// the caller converts the rest under the plan returned. Slices go in pixel order, so an in-place
// call whose pixels do not grow stays correct.
//
// Why the call's own pixels: a trial on a few thousand pixels of its own sees the tables in the
// caches, while a long call streams its pixels through them and evicts the 16-bit tables (up to
// 1.7 MB); paths that win in the caches lost by up to 40 % streamed. A shape's first call long
// enough (half a million pixels or more) converts a quarter of a million of its pixels
// untimed, so that the tables and the kernels reach the state of a call in full flow, then times
// every vector path on its own slices, a part of the trial (a slice a path) after another, and
// settles the choice for the life of the process on each path's median slice. A shorter first
// call times the paths on a few dozen pixels of its own (tens of microseconds) for a provisional
// answer; the calls that follow, once the shape has converted a quarter of a million pixels, run
// the settling trial's slices a few at a time (a call of a scanline, one). Calls too short for a
// slice run it on pseudo-random pixels, once the shape has converted a few million pixels.
// Threads arriving together agree on each answer stored and settle once; calls on the
// provisional plan are not wrong, only perhaps slower. Settled calls cost one atomic load.
// Without AVX2 the scalar path is the only plan and nothing is timed.
KernelPlan PlanForShape(const KernelShape& shape, KernelTrial trial, const void* context,
                        const void* src, void* dst, size_t pixels, size_t* converted);

// The plan of a loop with a single vector form and nothing to time (the PCS conversions, lattice
// interpolation and curve tables of color/, each run once over a whole table): its AVX2 form runs
// wherever the processor has AVX2, unless a test forces the scalar path. Under any forced vector
// path the loop runs its AVX2 form, when the processor has it.
KernelPlan PlanForLoop();

}  // namespace novra

#endif  // NOVRA_BASE_CPU_H_
