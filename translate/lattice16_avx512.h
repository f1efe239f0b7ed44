// 16-bit lattice kernel sixteen pixels at a time with AVX-512. Curve look-ups stay plain loads over
// runs of pixels; the interpolation gathers each node whole and multiplies all its values in one
// pass. Gives exactly the samples of the scalar kernel. Used only when the processor has every
// feature it needs; the caller converts the pixels it leaves over with the narrower kernels.
#ifndef NOVRA_TRANSLATE_LATTICE16_AVX512_H_
#define NOVRA_TRANSLATE_LATTICE16_AVX512_H_

#include <cstddef>
#include <cstdint>

#include "translate/lattice_avx2.h"

namespace novra {

// With three outputs a node is read as four values, the last belonging to the next node; true when
// the record has room for that read after its lattice.
bool Lattice16Avx512ReadsFit(const TransformRecord* r, const LatticeRegions& t);

// Convert a prefix of `count` pixels (whole runs) and return its length. The regions must have
// passed VectorReadsFit and Lattice16Avx512ReadsFit. Only where the processor has AVX-512 F and BW.
size_t Lattice16Avx512(int n_in, int n_out, const LatticeRegions& t, const uint16_t* src,
                       uint16_t* dst, size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE16_AVX512_H_
