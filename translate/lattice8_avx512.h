// 8-bit lattice kernel sixteen pixels at a time with AVX-512. The input curves, and on calls of a
// few hundred pixels or more the output curves that step by at most one between entries, are
// looked up with in-register byte permutes instead of gathers; the simplex nodes and any other
// output curves are gathered. Gives exactly the bytes of the scalar kernel. Used only when the
// processor has every feature it needs; the caller converts the pixels it leaves over with the
// narrower kernels.
#ifndef NOVRA_TRANSLATE_LATTICE8_AVX512_H_
#define NOVRA_TRANSLATE_LATTICE8_AVX512_H_

#include <cstddef>
#include <cstdint>

#include "translate/lattice_avx2.h"

namespace novra {

// Convert a prefix of `count` pixels (whole blocks of 16) and return its length. The regions must
// have passed VectorReadsFit; the curve regions must be present (stand-ins for missing ones).
// Output channels t.copies marks as identities are not fetched.
// Only where the processor has AVX-512 F, BW and VBMI.
size_t Lattice8Avx512(int n_in, int n_out, const LatticeRegions& t, const uint8_t* src,
                      uint8_t* dst, size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE8_AVX512_H_
