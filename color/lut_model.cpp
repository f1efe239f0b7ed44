#include "color/lut_model.h"

#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "color/exact_divide.h"
#include "color/pcs_encoding.h"
#include "color/tag_loading.h"
#include "profile/profile.h"

namespace novra {
namespace {

enum class Direction { kA2B, kB2A };

bool TagOfIntent(Direction d, int32_t intent, uint32_t* signature, int32_t* selection) {
  return LutTagOfIntent(d == Direction::kA2B, intent, signature, selection);
}

template <bool kEightBit>
LutModel* OpenLut(ProfileHandle profile, int32_t intent, Direction direction, ErrorCode* error) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  void* block = Alloc(sizeof(LutModel));
  if (block == nullptr) return NullWith(error, kErrMemory);
  LutModelPtr model(new (block) LutModel());
  if (kEightBit) {
    model->lut8 = AllocOwned<Lut8Record>();
  } else {
    model->lut16 = AllocOwned<Lut16Record>();
  }
  if (!model->lut8 && !model->lut16) return NullWith(error, kErrMemory);

  uint32_t signature = 0;
  int32_t selection = 0;
  if (!TagOfIntent(direction, intent, &signature, &selection))
    return NullWith(error, kErrBadArgument);
  const TagLoad load = LoadModelTags(profile, selection);
  if (load != TagLoad::kLoaded) return NullWith(error, OpenCodeOf(load));
  uint32_t n, o, g;
  if (kEightBit) {
    if (!GetLut8Tag(profile, signature, model->lut8.get())) return nullptr;
    n = model->lut8->input_channels, o = model->lut8->output_channels;
    g = model->lut8->grid_points;
  } else {
    if (!GetLut16Tag(profile, signature, model->lut16.get())) return nullptr;
    n = model->lut16->input_channels, o = model->lut16->output_channels;
    g = model->lut16->grid_points;
  }

  // One grid point has no cell to interpolate in; the evaluator indexes node g - 2.
  if (g < 2) return NullWith(error, kErrBadArgument);
  const double span = kEightBit ? 255.0 : 65535.0;
  model->cell_width = static_cast<uint16_t>(span / static_cast<double>(g - 1) + 0.5);
  if (n == 3) {
    model->strides[0] = g * g * o;
    model->strides[1] = g * o;
    model->strides[2] = o;
    model->strides[3] = 0;
  } else if (n == 4) {
    model->strides[0] = g * g * g * o;
    model->strides[1] = g * g * o;
    model->strides[2] = g * o;
    model->strides[3] = o;
  } else {
    return NullWith(error, kErrBadArgument);
  }
  const uint32_t corner_count = 1u << n;
  model->corners = AllocOwned<uint32_t>(corner_count);
  if (!model->corners) return NullWith(error, kErrMemory);
  for (uint32_t e = 0; e < corner_count; ++e) {
    uint32_t offset = 0;
    for (uint32_t k = 0; k < n; ++k) {
      if (e & (1u << (n - 1 - k))) offset += model->strides[k];
    }
    model->corners.get()[e] = offset;
  }

  const ProfileHeader* header = GetProfileHeader(profile);
  if (direction == Direction::kA2B) {
    model->input_space = header->color_space;
    model->output_space = header->pcs;
  } else {
    model->input_space = header->pcs;
    model->output_space = header->color_space;
  }
  return model.release();
}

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

template <int N>
void Clut16Points(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const Lut16Record& lut = *m.lut16;
  const uint32_t g = lut.grid_points, o = lut.output_channels;
  const int32_t w = m.cell_width;
  const int64_t half = w / 2;
  // acc is at most W x 65535 and never negative (the weights, W - f_a included, are all >= 0 and
  // sum to W), so acc + W / 2 fits 32 bits and the truncating division is exact as a multiply.
  const Divisor32 by_w(static_cast<uint32_t>(w));
  for (int32_t p = 0; p < count; ++p, in += N, out += o) {
    uint32_t vert[N];
    int32_t wt[N];
    const uint16_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    for (uint32_t j = 0; j < o; ++j) {
      const int32_t base = v0[j];
      // W x V0 alone reaches 33 bits for g = 2 (W = 65535): the sum is 64-bit.
      int64_t acc = int64_t{w} * base;
      for (int i = 0; i < N; ++i) acc += int64_t{v0[vert[i] + j] - base} * wt[i];
      const uint32_t r = by_w.Divide(static_cast<uint32_t>(acc + half));
      out[j] = static_cast<uint16_t>(r > 65535u ? 65535u : r);
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NOVRA_LUT_VECTOR 1
#define NOVRA_LUT_VECTOR_FN __attribute__((target("avx2")))

// A node's O outputs (3 or 4) as 32-bit lanes, and back. Loads and stores touch exactly those
// outputs, never the next node's.
template <int O>
NOVRA_LUT_VECTOR_FN inline __m128i LoadOutputs(const uint16_t* p) {
  if constexpr (O == 4) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else {
    uint32_t pair = 0;
    std::memcpy(&pair, p, sizeof(pair));
    return _mm_cvtepu16_epi32(_mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(pair)), p[2], 2));
  }
}

template <int O>
NOVRA_LUT_VECTOR_FN inline void StoreOutputs(__m128i packed, uint16_t* p) {
  if constexpr (O == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  } else {
    const auto pair = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(p, &pair, sizeof(pair));
    p[2] = static_cast<uint16_t>(_mm_extract_epi16(packed, 2));
  }
}

// Clut16Points for 3 or 4 outputs and a cell width of 2^shift (grids of 2^k + 1 points): a
// node's outputs are the lanes of one vector. The sums run in 32-bit lanes, which wrap, but the
// true sum acc + W / 2 lies in [0, 2^32), so the wrapped sum is that number; the truncating
// division by 2^shift is then the shift. Same results as the scalar loop.
template <int N, int O>
NOVRA_LUT_VECTOR_FN void Clut16PointsVector(const LutModel& m, const uint16_t* in, uint16_t* out,
                                            int32_t count, int shift) {
  const Lut16Record& lut = *m.lut16;
  const uint32_t g = lut.grid_points;
  const int32_t w = m.cell_width;
  const __m128i width = _mm_set1_epi32(w), half = _mm_set1_epi32(w / 2);
  const __m128i top = _mm_set1_epi32(65535), by = _mm_cvtsi32_si128(shift);
  for (int32_t p = 0; p < count; ++p, in += N, out += O) {
    uint32_t vert[N];
    int32_t wt[N];
    const uint16_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    const __m128i base = LoadOutputs<O>(v0);
    __m128i acc = _mm_mullo_epi32(width, base);
    for (int i = 0; i < N; ++i) {
      const __m128i step = _mm_sub_epi32(LoadOutputs<O>(v0 + vert[i]), base);
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(step, _mm_set1_epi32(wt[i])));
    }
    const __m128i r = _mm_min_epu32(_mm_srl_epi32(_mm_add_epi32(acc, half), by), top);
    StoreOutputs<O>(_mm_packus_epi32(r, r), out);
  }
}

// Runs the vector loop when the shape allows it; false to leave the points to the scalar loop.
template <int N>
bool Clut16PointsByVector(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const uint32_t o = m.lut16->output_channels, w = m.cell_width;
  if ((o != 3 && o != 4) || w < 2 || (w & (w - 1)) != 0 || !__builtin_cpu_supports("avx2")) {
    return false;
  }
  int shift = 0;
  while ((1u << shift) < w) ++shift;
  if (o == 3) {
    Clut16PointsVector<N, 3>(m, in, out, count, shift);
  } else {
    Clut16PointsVector<N, 4>(m, in, out, count, shift);
  }
  return true;
}
#endif

template <int N>
void Clut8Points(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count) {
  const Lut8Record& lut = *m.lut8;
  const uint32_t g = lut.grid_points, o = lut.output_channels;
  const int32_t w = int32_t{m.cell_width} * 256;
  const double wd = static_cast<double>(w);
  // Widen8To16 is linear per space: its value at 1 is the factor for every entry.
  const int32_t widen = Widen8To16(1, m.output_space);
  for (int32_t p = 0; p < count; ++p, in += N, out += o) {
    uint32_t vert[N];
    int32_t wt[N];
    const uint8_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    for (uint32_t j = 0; j < o; ++j) {
      const int32_t base = v0[j] * widen;
      double acc = wd * static_cast<double>(base);
      for (int i = 0; i < N; ++i) {
        acc += static_cast<double>(v0[vert[i] + j] * widen - base) * static_cast<double>(wt[i]);
      }
      const double r = acc / wd;
      out[j] = r < 0.0 ? 0 : r > 65535.0 ? 65535 : static_cast<uint16_t>(static_cast<int32_t>(r));
    }
  }
}

bool Evaluable(const LutModel* m, const void* in, const void* out, int32_t count, bool eight) {
  if (m == nullptr || in == nullptr || out == nullptr || count < 0) return false;
  if (eight ? !m->lut8 : !m->lut16) return false;
  return m->corners != nullptr;
}

}  // namespace

// Absolute colorimetry uses the relative tag: the media-white scaling happens at the junction.
bool LutTagOfIntent(bool a2b, int32_t intent, uint32_t* signature, int32_t* selection) {
  static constexpr uint32_t kA2B[4] = {Sig("A2B0"), Sig("A2B1"), Sig("A2B2"), Sig("A2B1")};
  static constexpr uint32_t kB2A[4] = {Sig("B2A0"), Sig("B2A1"), Sig("B2A2"), Sig("B2A1")};
  static constexpr int32_t kSelA2B[4] = {kSelectA2B0, kSelectA2B1, kSelectA2B2, kSelectA2B1};
  static constexpr int32_t kSelB2A[4] = {kSelectB2A0, kSelectB2A1, kSelectB2A2, kSelectB2A1};
  if (intent < 0 || intent > 3) return false;
  *signature = a2b ? kA2B[intent] : kB2A[intent];
  *selection = a2b ? kSelA2B[intent] : kSelB2A[intent];
  return true;
}

LutModel* OpenA2BLut8(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<true>(profile, intent, Direction::kA2B, error);
}
LutModel* OpenA2BLut16(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<false>(profile, intent, Direction::kA2B, error);
}
LutModel* OpenB2ALut8(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<true>(profile, intent, Direction::kB2A, error);
}
LutModel* OpenB2ALut16(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenLut<false>(profile, intent, Direction::kB2A, error);
}

int FreeLutModel(LutModel* model) {
  if (model != nullptr) {
    model->~LutModel();
    Free(model);
  }
  return 1;
}

ErrorCode EvalClut16(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count) {
  if (!Evaluable(model, in, out, count, false)) return kErrBadArgument;
  const bool three = model->lut16->input_channels == 3;
#ifdef NOVRA_LUT_VECTOR
  if (three ? Clut16PointsByVector<3>(*model, in, out, count)
            : Clut16PointsByVector<4>(*model, in, out, count)) {
    return kErrNone;
  }
#endif
  if (three) {
    Clut16Points<3>(*model, in, out, count);
  } else {
    Clut16Points<4>(*model, in, out, count);
  }
  return kErrNone;
}

ErrorCode EvalClut8(const LutModel* model, const uint16_t* in, uint16_t* out, int32_t count) {
  if (!Evaluable(model, in, out, count, true)) return kErrBadArgument;
  if (model->lut8->input_channels == 3) {
    Clut8Points<3>(*model, in, out, count);
  } else {
    Clut8Points<4>(*model, in, out, count);
  }
  return kErrNone;
}

void SelectSimplex4(const uint32_t* corners, const int32_t* fractions, uint32_t* vertices,
                    int32_t* weights) {
  SelectSimplex4Inline(corners, fractions, vertices, weights);
}

}  // namespace novra
