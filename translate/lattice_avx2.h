// Vector lattice kernels, eight pixels per vector with AVX2, giving exactly the samples of the
// scalar kernels. Two ways to fetch table entries share one arithmetic: gathers, or scalar loads
// through staging arrays for processors whose gathers are slow. The caller converts the pixels
// these leave over with the scalar kernel.
#ifndef NOVRA_TRANSLATE_LATTICE_AVX2_H_
#define NOVRA_TRANSLATE_LATTICE_AVX2_H_

#include <cstddef>
#include <cstdint>

#include "transform/transform_record.h"
#include "translate/curve_copies.h"

namespace novra {

// The regions a lattice kernel reads, already checked against the record.
struct LatticeRegions {
  const uint16_t* input;  // null: samples are coordinates (16-bit records only)
  const void* nodes;
  const void* output;               // null: results pass unchanged (16-bit records only)
  CurveCopies copies = kOwnCurves;  // the table each channel reads, and the identity outputs
};

// The regions as a 16-bit kernel reads them: input tables that are all identities are not read,
// the samples being the coordinates already (the same values, without 128 KiB a channel in the
// caches).
inline LatticeRegions WithoutIdentityInputs(const LatticeRegions& t) {
  LatticeRegions r = t;
  if (t.copies.identity_inputs) r.input = nullptr;
  return r;
}

// A vector kernel may read a few bytes on either side of a region (never outside the record);
// true when the record leaves that room.
bool VectorReadsFit(const TransformRecord* r, const LatticeRegions& t, int sample_bytes);

// Convert a prefix of `count` pixels and return its length; the rest is left to the caller.
// `staged`: fetch with scalar loads through staging arrays instead of gathers.
size_t Lattice16Avx2(int n_in, int n_out, bool staged, const LatticeRegions& t, const uint16_t* src,
                     uint16_t* dst, size_t count);
size_t Lattice8Avx2(int n_in, int n_out, bool staged, const LatticeRegions& t, const uint8_t* src,
                    uint8_t* dst, size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE_AVX2_H_
