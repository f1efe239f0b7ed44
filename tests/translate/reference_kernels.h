// Slow, literal renderings of the translation rules, one pixel at a time, with no shortcut and no
// shared code with the library's kernels. The fast kernels must give exactly these samples.
#ifndef NOVRA_TESTS_TRANSLATE_REFERENCE_KERNELS_H_
#define NOVRA_TESTS_TRANSLATE_REFERENCE_KERNELS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/sig.h"
#include "transform/transform_record.h"

namespace novra::reference {

// Region offsets are byte distances from the start of the record.
inline const uint8_t* Bytes(const TransformRecord* r) {
  return reinterpret_cast<const uint8_t*>(r);
}
// The offset counts bytes and the index counts samples. Copying the two bytes avoids any demand on
// alignment; there is no bounds check, so callers must keep the index inside the region.
inline uint16_t U16At(const TransformRecord* r, uint32_t offset, size_t index) {
  uint16_t v;
  std::memcpy(&v, Bytes(r) + offset + index * 2, 2);
  return v;
}
inline int16_t S16At(const TransformRecord* r, uint32_t offset, size_t index) {
  int16_t v;
  std::memcpy(&v, Bytes(r) + offset + index * 2, 2);
  return v;
}
inline uint8_t U8At(const TransformRecord* r, uint32_t offset, size_t index) {
  return Bytes(r)[offset + index];
}

// Element index of node (i0, i1, ...): nOut * sum(i_c * 17^(nIn-1-c)).
inline size_t NodeElement(const int* idx, int n_in, int n_out) {
  size_t e = 0;
  // The last channel varies fastest. Node (1, 2, 3) with three outputs is ((1 * 17 + 2) * 17 + 3)
  // * 3 = 978.
  for (int c = 0; c < n_in; ++c) e = e * 17 + static_cast<size_t>(idx[c]);
  return e * static_cast<size_t>(n_out);
}

// Interpolated values of one pixel, as exact integer sums before the final shift.
// `node_value(element)` reads a lattice element.
template <class NodeValue>
void InterpolateSums(const uint32_t* u, int n_in, int n_out, NodeValue node_value, int64_t* sum,
                     bool ties_reversed = false) {
  int cell[4], frac[4], order[4];
  for (int c = 0; c < n_in; ++c) {
    // The top four bits choose the cell and the low twelve the position in it: 0x1800 gives cell 1
    // and fraction 2048. Inputs must not exceed 0xFFFF; the cell is then at most 15, and the step
    // to its far corner stays within the 17 nodes.
    cell[c] = static_cast<int>(u[c] >> 12);
    frac[c] = static_cast<int>(u[c] & 0x0FFF);
    order[c] = c;
  }
  // Axes by fraction, largest first; tied axes in channel order, or the reverse on request.
  if (ties_reversed) std::reverse(order, order + n_in);
  // Tie order cannot change the exact sum: the vertex between two tied axes gets weight zero, and
  // the other vertices include both axes or neither.
  std::stable_sort(order, order + n_in, [&](int a, int b) { return frac[a] > frac[b]; });
  int vertex[5][4];
  for (int c = 0; c < n_in; ++c) vertex[0][c] = cell[c];
  for (int j = 1; j <= n_in; ++j) {
    for (int c = 0; c < n_in; ++c) vertex[j][c] = vertex[j - 1][c];
    // Each vertex is the previous one moved a single step along the next axis, so the path runs
    // from the cell's low corner to its opposite corner.
    vertex[j][order[j - 1]] += 1;
  }
  int64_t w[5];
  for (int j = 1; j <= n_in; ++j) {
    // Fractions 3000, 1000 and 500 give weights 2000, 500 and 500. The remaining 4096 - 3000 =
    // 1096 belongs to the low corner and is carried by b * 4096 below, so w[0] is never read.
    w[j] = frac[order[j - 1]] - (j < n_in ? frac[order[j]] : 0);
  }
  for (int k = 0; k < n_out; ++k) {
    const int64_t b = node_value(NodeElement(vertex[0], n_in, n_out) + static_cast<size_t>(k));
    int64_t s = b * 4096;
    for (int j = 1; j <= n_in; ++j) {
      const int64_t v = node_value(NodeElement(vertex[j], n_in, n_out) + static_cast<size_t>(k));
      s += (v - b) * w[j];
    }
    sum[k] = s;
  }
}

inline void Lattice16Pixel(const TransformRecord* r, const uint16_t* src, uint16_t* dst,
                           bool ties_reversed = false) {
  const int n_in = r->inputChannels, n_out = r->outputChannels;
  uint32_t u[4];
  for (int c = 0; c < n_in; ++c) {
    u[c] =
        r->inputCurvesOffset ? U16At(r, r->inputCurvesOffset, size_t(c) * 65536 + src[c]) : src[c];
  }
  int64_t value[4];
  // The full-scale rule applies to three outputs only. With four, 0xFFFF is interpolated as cell
  // 15, fraction 4095, and falls just short of the last node: between nodes 0 and 65535 it gives
  // 65519.
  bool top = n_out == 3;
  for (int c = 0; c < n_in; ++c) top = top && u[c] == 0xFFFF;
  const auto node = [&](size_t e) { return int64_t{U16At(r, r->tableOffset, e)}; };
  if (top) {
    int last[4] = {16, 16, 16, 16};
    for (int k = 0; k < n_out; ++k) value[k] = node(NodeElement(last, n_in, n_out) + size_t(k));
  } else {
    int64_t sum[4];
    InterpolateSums(u, n_in, n_out, node, sum, ties_reversed);
    // The sum is scaled by 4096, and this shift drops the fraction without rounding.
    for (int k = 0; k < n_out; ++k) value[k] = sum[k] >> 12;
  }
  for (int k = 0; k < n_out; ++k) {
    dst[k] = r->outputCurvesOffset
                 ? U16At(r, r->outputCurvesOffset, size_t(k) * 65536 + size_t(value[k]))
                 : static_cast<uint16_t>(value[k]);
  }
}

// An absent 8-bit curve region reads as the curve its reduction gives from no curve at all.
inline void Lattice8Pixel(const TransformRecord* r, const uint8_t* src, uint8_t* dst,
                          bool ties_reversed = false) {
  const int n_in = r->inputChannels, n_out = r->outputChannels;
  uint32_t u[4];
  for (int c = 0; c < n_in; ++c) {
    // Multiplying by 257 spreads a byte over 16 bits, so 0 stays 0 and 255 becomes 65535, which
    // still counts as full scale.
    u[c] = r->inputCurvesOffset ? U16At(r, r->inputCurvesOffset, size_t(c) * 256 + src[c])
                                : src[c] * 257u;
  }
  int64_t value[4];
  bool top = n_out == 3;
  for (int c = 0; c < n_in; ++c) top = top && u[c] == 0xFFFF;
  const auto node = [&](size_t e) { return int64_t{U8At(r, r->tableOffset, e)}; };
  if (top) {
    int last[4] = {16, 16, 16, 16};
    for (int k = 0; k < n_out; ++k) {
      // Brings the node to the scale of the interpolated branch, where a sum scaled by 4096 and
      // shifted by 8 leaves 16 times the node. The largest value is 255 * 16 = 4080, inside the
      // 4096-entry output curve.
      value[k] = 16 * node(NodeElement(last, n_in, n_out) + size_t(k));
    }
  } else {
    int64_t sum[4];
    InterpolateSums(u, n_in, n_out, node, sum, ties_reversed);
    for (int k = 0; k < n_out; ++k) value[k] = sum[k] >> 8;
  }
  for (int k = 0; k < n_out; ++k) {
    dst[k] = r->outputCurvesOffset
                 ? U8At(r, r->outputCurvesOffset, size_t(k) * 4096 + size_t(value[k]))
                 : static_cast<uint8_t>(value[k] >> 4);
  }
}

struct MatrixShift {
  int shift16;
  int64_t max_scale16;  // all-maximum multiplier
  int max_scale8;       // 1: times one, -1: halved
  bool ok;
};

// A shift of 12 makes 4096 one; 11 doubles the result and 13 halves it. The full-scale multipliers
// depend on the output space alone, so XYZ to RGB has 16 just as RGB to RGB does.
inline MatrixShift MatrixShiftFor(uint32_t in_space, uint32_t out_space) {
  const uint32_t rgb = Sig("RGB "), xyz = Sig("XYZ ");
  const bool in_ok = in_space == rgb || in_space == xyz;
  const bool out_ok = out_space == rgb || out_space == xyz;
  if (!in_ok || !out_ok) return {0, 0, 0, false};
  int shift = 12;
  if (in_space == xyz && out_space == rgb) shift = 11;
  if (in_space == rgb && out_space == xyz) shift = 13;
  const bool out_rgb = out_space == rgb;
  return {shift, out_rgb ? 16 : 8, out_rgb ? 1 : -1, true};
}

// 16-bit matrix-shaper pixel (eight_bit false) or 8-bit one.
template <class Sample>
void MatrixPixel(const TransformRecord* r, const Sample* src, Sample* dst) {
  constexpr bool kEight = sizeof(Sample) == 1;
  // Both spaces must be RGB or XYZ, since the shift and the rounding term below have meaning only
  // for those.
  const MatrixShift ms = MatrixShiftFor(r->inputSpace, r->outputSpace);
  const int shift = ms.shift16 + (kEight ? 4 : 0);
  // Half of the divisor, added before the shift so that the products round to nearest.
  const int64_t half = int64_t{1} << (shift - 1);
  const int64_t top = kEight ? 4095 : 65535;
  int64_t x[3];
  for (int c = 0; c < 3; ++c) {
    if (r->inputCurvesOffset) {
      x[c] = U16At(r, r->inputCurvesOffset, size_t(c) * (kEight ? 256 : 65536) + src[c]);
    } else {
      x[c] = kEight ? src[c] * 257 : src[c];
    }
  }
  const bool all_max = x[0] == 0xFFFF && x[1] == 0xFFFF && x[2] == 0xFFFF;
  for (int k = 0; k < 3; ++k) {
    const int64_t m0 = S16At(r, r->tableOffset, size_t(3 * k));
    const int64_t m1 = S16At(r, r->tableOffset, size_t(3 * k + 1));
    const int64_t m2 = S16At(r, r->tableOffset, size_t(3 * k + 2));
    int64_t y;
    if (all_max) {
      const int64_t s = m0 + m1 + m2;
      if (kEight) {
        // The full-scale result is a rule of its own, not a faster route to the products. From XYZ
        // to RGB, a row sum of 1024 gives 1024 * 16 = 16384 in 16 bits, where the products would
        // give 32768.
        y = ms.max_scale8 == 1 ? s : (s >> 1);
      } else {
        y = s * ms.max_scale16;
      }
    } else {
      y = (m0 * x[0] + m1 * x[1] + m2 * x[2] + half) >> shift;
    }
    // Clamping has to come before the lookup, because y indexes an output curve of 4096 or 65536
    // entries and may be negative or too large until here.
    y = std::min<int64_t>(std::max<int64_t>(y, 0), top);
    if (r->outputCurvesOffset) {
      if (kEight) {
        dst[k] = static_cast<Sample>(U8At(r, r->outputCurvesOffset, size_t(k) * 4096 + size_t(y)));
      } else {
        dst[k] =
            static_cast<Sample>(U16At(r, r->outputCurvesOffset, size_t(k) * 65536 + size_t(y)));
      }
    } else {
      dst[k] = static_cast<Sample>(kEight ? (y >> 4) : y);
    }
  }
}

template <class Sample, class PixelFn>
std::vector<Sample> TranslateAll(const TransformRecord* r, const std::vector<Sample>& src,
                                 size_t count, PixelFn pixel) {
  // The source must hold count pixels of n_in samples. Matrix records count as three outputs
  // whatever outputChannels says.
  const size_t n_in = r->inputChannels;
  const size_t n_out =
      (r->kind == kKindMatrix8 || r->kind == kKindMatrix16) ? 3 : r->outputChannels;
  std::vector<Sample> out(count * n_out);
  // The callback gets exactly three arguments. A lattice pixel function passed by pointer loses
  // the default of its fourth parameter, so it has to be wrapped in a lambda.
  for (size_t p = 0; p < count; ++p) pixel(r, &src[p * n_in], &out[p * n_out]);
  return out;
}

}  // namespace novra::reference

#endif  // NOVRA_TESTS_TRANSLATE_REFERENCE_KERNELS_H_
