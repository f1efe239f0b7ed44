// Built in place of the vector kernels on processors they are not written for (ARM64 among them).
// There the processor point reports no vector feature, so every plan is the scalar one and the
// callers never reach these; should one be reached, it converts no pixel and the caller's scalar
// kernel converts them all, as it does the pixels a real vector kernel leaves over.
#include "translate/lattice16_avx512.h"
#include "translate/lattice8_avx512.h"
#include "translate/lattice_avx2.h"
#include "translate/matrix16_avx512.h"
#include "translate/matrix_shaper_avx2.h"
#include "translate/matrix_shaper_avx512.h"

namespace novra {

bool VectorReadsFit(const TransformRecord*, const LatticeRegions&, int) { return false; }

bool Lattice16Avx512ReadsFit(const TransformRecord*, const LatticeRegions&) { return false; }

size_t Lattice16Avx2(int, int, bool, const LatticeRegions&, const uint16_t*, uint16_t*, size_t) {
  return 0;
}

size_t Lattice8Avx2(int, int, bool, const LatticeRegions&, const uint8_t*, uint8_t*, size_t) {
  return 0;
}

size_t Lattice16Avx512(int, int, const LatticeRegions&, const uint16_t*, uint16_t*, size_t) {
  return 0;
}

size_t Lattice8Avx512(int, int, const LatticeRegions&, const uint8_t*, uint8_t*, size_t) {
  return 0;
}

size_t Matrix16Avx2(int, bool, const MatrixRegions&, const uint16_t*, uint16_t*, size_t) {
  return 0;
}

size_t Matrix8Avx2(int, bool, const MatrixRegions&, const uint8_t*, uint8_t*, size_t) { return 0; }

size_t Matrix8Avx512(int, const MatrixRegions&, const uint8_t*, uint8_t*, size_t) { return 0; }

size_t Matrix16Avx512(int, const Matrix16Curves&, const uint16_t*, uint16_t*, size_t) { return 0; }

}  // namespace novra
