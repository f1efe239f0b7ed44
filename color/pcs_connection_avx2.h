// The AVX2 forms of the PCS connection's batch loops (pcs_connection_avx2.cpp) and what they share
// with its scalar code: a side's whites as exact divisors, and D50. pcs_connection.cpp decides when
// a batch runs; these forms only compute.
#ifndef NOVRA_COLOR_PCS_CONNECTION_AVX2_H_
#define NOVRA_COLOR_PCS_CONNECTION_AVX2_H_

#include <cstdint>

#include "base/cpu.h"
#include "color/exact_divide.h"
#include "color/pcs_connection.h"

#ifdef NOVRA_AVX2_LOOPS
#define NOVRA_CONNECTION_AVX2 1
// Compiled for AVX2 alone, whatever the rest of the library is built for: called only when
// PlanForLoop() allows AVX2.
#define NOVRA_AVX2_FN __attribute__((target("avx2")))
#endif

namespace novra {

// D50 in natural units, the white the reference medium's black is scaled against.
constexpr double kD50Xyz[3] = {0.9642, 1.0, 0.8249};

// A usable side's whites as divisors: the 16-bit conversions divide by the same six numbers at
// every triple, and a multiply by an exact reciprocal costs a fraction of a division. Every
// numerator is below 2^32 (at most 65535 x 65535 + 0x4000), where Divisor32 is exact.
struct SideDivisors {
  Divisor32 reference[3];
  Divisor32 media[3];
  explicit SideDivisors(const ConnectionSide& s) {
    for (int i = 0; i < 3; ++i) {
      reference[i] = Divisor32(s.reference_white[i]);
      media[i] = Divisor32(s.media_white[i]);
    }
  }
};

#ifdef NOVRA_CONNECTION_AVX2
// Cone16's loop over groups of four; returns how many triples it did. The destination is an XYZ
// side, neither side has a white component of 1 (its divisor has no multiplier), and `in` and
// `out` are the same array or apart. `f` is the adaptation matrix in s15Fixed16.
NOVRA_AVX2_FN uint32_t Cone16Avx2(const ConnectionRecord& r, const SideDivisors& by_source,
                                  const SideDivisors& by_destination, const int32_t* f,
                                  const uint16_t* in, uint16_t* out, uint32_t count);

// ScaleBlack16's loop over Lab triples in groups of four; returns how many triples it did (a
// multiple of four). `white` is the source's reference white in natural units; `in` and `out`
// are the same array or do not overlap.
NOVRA_AVX2_FN uint32_t ScaleLabBlack16Avx2(int32_t direction, const double* white,
                                           const uint16_t* in, uint16_t* out, uint32_t count);

// CompensateBlack16's loop over Lab triples, as ScaleLabBlack16Avx2 with the record's black-point
// compensation in the place of the perceptual black scaling.
NOVRA_AVX2_FN uint32_t CompensateLabBlack16Avx2(const BlackPointScaling& scaling,
                                                const double* white, const uint16_t* in,
                                                uint16_t* out, uint32_t count);
#endif

}  // namespace novra

#endif  // NOVRA_COLOR_PCS_CONNECTION_AVX2_H_
