// The only code that asks the processor what it has. An x86 processor answers through cpuid, and
// the operating system through XCR0 says which register state it saves; a vector unit whose
// registers the system does not save cannot be used, whatever cpuid says. Other processors are
// not asked: the library has no vector forms for them.
//
// This file holds the library's one test of the processor's architecture. The vector kernels are
// written for x86 alone; built for any other processor, ARM64 among them, the library holds none
// (the build leaves their files out), the report stays empty and every call's plan is the scalar
// one, with nothing timed.
#include "base/cpu_probe.h"

#include "base/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define NOVRA_CPU_X86 1
#include <cpuid.h>
#else
#define NOVRA_CPU_X86 0
#endif

namespace novra {
namespace {

// cpuid feature bits and XCR0 state components.
constexpr uint32_t kLeaf1Osxsave = 1u << 27;  // the system has enabled xgetbv
constexpr uint32_t kLeaf1Avx = 1u << 28;
constexpr uint32_t kLeaf7Avx2 = 1u << 5;
constexpr uint32_t kLeaf7Avx512F = 1u << 16;
constexpr uint32_t kLeaf7Avx512Bw = 1u << 30;
constexpr uint32_t kLeaf7EcxVbmi = 1u << 1;
constexpr uint64_t kStateSseYmm = 0x6;   // XMM and the upper halves of YMM
constexpr uint64_t kStateAvx512 = 0xE6;  // those, the opmask registers and all of ZMM0-31

#if NOVRA_CPU_X86
// xgetbv by its encoding, so that no target attribute or compiler intrinsic is needed: the same on
// Linux and with MinGW-w64. Only executed when cpuid says the system enabled it.
uint64_t ReadXcr0() {
  uint32_t low = 0, high = 0;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

CpuReport ReadReport() {
  CpuReport r = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return r;
  r.max_leaf = a;
  if (r.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) r.leaf1_ecx = c;
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    r.leaf7_ebx = b;
    r.leaf7_ecx = c;
  }
  if ((r.leaf1_ecx & kLeaf1Osxsave) != 0) r.xcr0 = ReadXcr0();
  return r;
}
#else
CpuReport ReadReport() { return CpuReport{}; }
#endif

}  // namespace

CpuFeatures FeaturesFrom(const CpuReport& r) {
  CpuFeatures f = {false, false, false};
  const bool ymm = (r.leaf1_ecx & kLeaf1Osxsave) != 0 && (r.xcr0 & kStateSseYmm) == kStateSseYmm;
  f.avx2 =
      ymm && (r.leaf1_ecx & kLeaf1Avx) != 0 && r.max_leaf >= 7 && (r.leaf7_ebx & kLeaf7Avx2) != 0;
  f.avx512 = f.avx2 && (r.xcr0 & kStateAvx512) == kStateAvx512 &&
             (r.leaf7_ebx & kLeaf7Avx512F) != 0 && (r.leaf7_ebx & kLeaf7Avx512Bw) != 0;
  f.vbmi = f.avx512 && (r.leaf7_ecx & kLeaf7EcxVbmi) != 0;
  return f;
}

CpuFeatures ProbeCpu() { return FeaturesFrom(ReadReport()); }

bool VectorKernelsBuilt() { return NOVRA_CPU_X86 != 0; }

}  // namespace novra
