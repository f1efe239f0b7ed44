// The processor's own answer to "what can you run": the one file that asks it (cpu_probe.cpp) and
// the reading of an x86 answer, which tests hold to every combination of feature bits and saved
// register state. Everything above it sees only CpuFeatures, through Cpu().
#ifndef NOVRA_BASE_CPU_PROBE_H_
#define NOVRA_BASE_CPU_PROBE_H_

#include <cstdint>

#include "base/cpu.h"

namespace novra {

// What an x86 processor and its operating system report: the feature words of cpuid leaves 1
// and 7 and the extended state the system saves across context switches (XCR0, read by xgetbv).
struct CpuReport {
  uint32_t max_leaf;   // highest basic cpuid leaf
  uint32_t leaf1_ecx;  // leaf 1, ECX
  uint32_t leaf7_ebx;  // leaf 7 sub-leaf 0, EBX (0 when max_leaf < 7)
  uint32_t leaf7_ecx;  // leaf 7 sub-leaf 0, ECX
  uint64_t xcr0;       // 0 when the system has not enabled xgetbv
};

// The features a report allows. An instruction set counts only when the system also saves the
// registers it uses: a processor with AVX-512 under a system that leaves the 512-bit state off
// gets AVX2 at most.
CpuFeatures FeaturesFrom(const CpuReport& report);

// Asks the processor this code runs on. Any processor but x86 has no features: every loop runs
// its scalar form there.
CpuFeatures ProbeCpu();

}  // namespace novra

#endif  // NOVRA_BASE_CPU_PROBE_H_
