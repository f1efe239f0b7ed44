// The AVX2 form of the 16-bit lattice interpolation (lut_model_avx2.cpp), and what it shares with
// the scalar loops of lut_model.cpp: where a point lies in the lattice and which simplex of its
// cell it takes. lut_model.cpp decides when the vector form runs.
#ifndef NOVRA_COLOR_LUT_MODEL_AVX2_H_
#define NOVRA_COLOR_LUT_MODEL_AVX2_H_

#include <cstdint>

#include "base/cpu.h"
#include "color/lut_model.h"

#ifdef NOVRA_AVX2_LOOPS
#define NOVRA_LUT_AVX2 1
// Compiled for AVX2 alone, whatever the rest of the library is built for: run only when
// PlanForLoop() allows AVX2.
#define NOVRA_LUT_VECTOR_FN __attribute__((target("avx2")))
#endif

namespace novra {

// Where a point lies: the base node's offset and the fraction along each input, for a cell of
// width w (16-bit units) on a grid of g points.
template <int N>
inline uint32_t LocateCell(const LutModel& m, uint32_t g, int32_t w, const uint16_t* in,
                           int32_t* f) {
  uint32_t base = 0;
  for (int k = 0; k < N; ++k) {
    const int32_t v = in[k];
    int32_t idx, fk;
    if (v == 0xFFFF) {
      // The top node is reached exactly: the last cell at its far side.
      idx = static_cast<int32_t>(g) - 2;
      fk = w;
    } else {
      idx = (static_cast<int32_t>(g - 1) * v) >> 16;
      // The cell width is rounded, so idx x w can pass v (or fall more than w short of it).
      fk = v - idx * w;
      fk = fk < 0 ? 0 : fk > w ? w : fk;
    }
    f[k] = fk;
    base += static_cast<uint32_t>(idx) * m.strides[k];
  }
  return base;
}

// The simplex of a 3-input cell, decided by the three strict comparisons of the fractions.
inline void SelectSimplex3(const uint32_t* corners, const int32_t* f, uint32_t* vertices,
                           int32_t* weights) {
  int a, b, c;
  if (!(f[0] < f[1])) {
    if (!(f[1] < f[2])) {
      a = 0, b = 1, c = 2;
    } else if (!(f[0] < f[2])) {
      a = 0, b = 2, c = 1;
    } else {
      a = 2, b = 0, c = 1;
    }
  } else {
    if (!(f[0] < f[2])) {
      a = 1, b = 0, c = 2;
    } else if (!(f[1] < f[2])) {
      a = 1, b = 2, c = 0;
    } else {
      a = 2, b = 1, c = 0;
    }
  }
  const uint32_t ba = 4u >> a, bb = 4u >> b;
  vertices[0] = corners[ba];
  vertices[1] = corners[ba | bb];
  vertices[2] = corners[7];
  weights[0] = f[a] - f[b];
  weights[1] = f[b] - f[c];
  weights[2] = f[c];
}

inline void SelectSimplex4Inline(const uint32_t* corners, const int32_t* f, uint32_t* vertices,
                                 int32_t* weights) {
  // Sort keys: the fraction above the corner bit of its input, so one min/max network orders
  // fractions and carries their axes along (ties order by axis, which changes nothing: the
  // vertex between two equal fractions gets weight 0).
  uint32_t k0 = (static_cast<uint32_t>(f[0]) << 4) | 8u;
  uint32_t k1 = (static_cast<uint32_t>(f[1]) << 4) | 4u;
  uint32_t k2 = (static_cast<uint32_t>(f[2]) << 4) | 2u;
  uint32_t k3 = (static_cast<uint32_t>(f[3]) << 4) | 1u;
  auto order = [](uint32_t& hi, uint32_t& lo) {
    const uint32_t h = hi > lo ? hi : lo, l = hi > lo ? lo : hi;
    hi = h;
    lo = l;
  };
  order(k0, k1);
  order(k2, k3);
  order(k0, k2);
  order(k1, k3);
  order(k1, k2);
  const uint32_t m1 = k0 & 15u, m2 = m1 | (k1 & 15u), m3 = m2 | (k2 & 15u);
  vertices[0] = corners[m1];
  vertices[1] = corners[m2];
  vertices[2] = corners[m3];
  vertices[3] = corners[15];
  const int32_t fa = static_cast<int32_t>(k0 >> 4), fb = static_cast<int32_t>(k1 >> 4);
  const int32_t fc = static_cast<int32_t>(k2 >> 4), fd = static_cast<int32_t>(k3 >> 4);
  weights[0] = fa - fb;
  weights[1] = fb - fc;
  weights[2] = fc - fd;
  weights[3] = fd;
}

// The simplex a point lies in: the base node's offset, returned, and the other vertices' corner
// offsets with their weights.
template <int N>
inline uint32_t LocateSimplex(const LutModel& m, uint32_t g, int32_t w, const uint16_t* in,
                              uint32_t* vertices, int32_t* weights) {
  int32_t f[N];
  const uint32_t base = LocateCell<N>(m, g, w, in, f);
  if constexpr (N == 3) {
    SelectSimplex3(m.corners.get(), f, vertices, weights);
  } else {
    SelectSimplex4Inline(m.corners.get(), f, vertices, weights);
  }
  return base;
}

#ifdef NOVRA_LUT_AVX2
// EvalClut16's points of an mft2 model with 3 or 4 outputs and a cell width of 2^shift (grids of
// 2^k + 1 points), a node's outputs to one vector: the same results as the scalar loop.
void Clut16PointsAvx2(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count,
                      int shift);
#endif

}  // namespace novra

#endif  // NOVRA_COLOR_LUT_MODEL_AVX2_H_
