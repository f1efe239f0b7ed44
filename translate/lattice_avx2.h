// Vector lattice kernels: eight pixels at a time with AVX2 gathers, giving exactly the samples of
// the scalar kernels. Used only when the processor has AVX2; the caller converts the pixels these
// leave over with the scalar kernel.
#ifndef NOVRA_TRANSLATE_LATTICE_AVX2_H_
#define NOVRA_TRANSLATE_LATTICE_AVX2_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

bool CpuHasAvx2();

// The regions a lattice kernel reads, already checked against the record.
struct LatticeRegions {
  const uint16_t* input;  // null: samples are coordinates (16-bit records only)
  const void* nodes;
  const void* output;  // null: results pass unchanged (16-bit records only)
};

// A vector kernel may read a few bytes on either side of a region (never outside the record);
// true when the record leaves that room.
bool VectorReadsFit(const TransformRecord* r, const LatticeRegions& regions, int sample_bytes);

// Convert a prefix of `count` pixels and return its length; the rest is left to the caller.
int32_t Lattice16Avx2(int n_in, int n_out, const LatticeRegions& t, const uint16_t* src,
                      uint16_t* dst, int32_t count);
int32_t Lattice8Avx2(int n_in, int n_out, const LatticeRegions& t, const uint8_t* src, uint8_t* dst,
                     int32_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE_AVX2_H_
