// The one place that knows the processor: which vector instructions it has, whether its gathers
// are fast enough to fetch table entries with, and (for tests) which kernel path to force. Kernels
// never look at the processor themselves; they ask for a KernelPlan once per call.
#ifndef NOVRA_TRANSLATE_CPU_H_
#define NOVRA_TRANSLATE_CPU_H_

namespace novra {

struct CpuFeatures {
  bool avx2;
  bool avx512;  // F and BW, with the wide registers kept by the operating system
  bool vbmi;    // AVX-512 byte permutes across the whole register
};

// Read once; the processor does not change under a running process.
const CpuFeatures& Cpu();

// How the vector kernels of one call fetch table entries and which widths may run.
struct KernelPlan {
  bool avx2;    // the 8-lane kernels may run
  bool staged;  // fetch entries with scalar loads through staging arrays instead of gathers
  bool avx512;  // the 16-lane gather kernels may run before the 8-lane ones
  bool vbmi;    // and the 8-bit lattice may look its input curves up inside registers
};

// The plan for this process: by features and by a measurement, made at first use, of gathers
// against scalar loads on a small table. Cheap after the first call (one atomic load).
KernelPlan ChosenPlan();

}  // namespace novra

#endif  // NOVRA_TRANSLATE_CPU_H_
