#include "color/pcs_connection.h"

#include <cstring>
#include <limits>

#include "color/exact_divide.h"
#include "color/mat3.h"
#include "color/pcs_encoding.h"
#include "color/tag_loading.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "profile/v4_tags.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NOVRA_CONNECTION_AVX2 1
#define NOVRA_AVX2_FN __attribute__((target("avx2")))
#endif

namespace novra {
namespace {

constexpr double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

bool Convertible(uint32_t pcs) { return pcs == kSpaceXYZ || pcs == kSpaceLab; }

// Every white is a divisor somewhere: a zero component would divide by zero.
bool WhitesUsable(const ConnectionSide& s) {
  for (int i = 0; i < 3; ++i) {
    if (s.media_white[i] == 0 || s.reference_white[i] == 0) return false;
  }
  return true;
}

bool SideUsable(const ConnectionSide& s) { return Convertible(s.pcs) && WhitesUsable(s); }

bool SameWhite(const uint16_t* a, const uint16_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

uint16_t Min16(uint32_t v) { return static_cast<uint16_t>(v > 65535u ? 65535u : v); }

void CopyTriple(uint16_t* dst, const uint16_t* src) { std::memcpy(dst, src, 3 * sizeof(uint16_t)); }

template <class T>
void CopyTriples(const T* in, T* out, uint32_t count) {
  if (in != out) std::memmove(out, in, sizeof(T) * 3 * size_t{count});
}

// ---- 16-bit ----

// Plain conversion: through white-relative XYZ and Lab when the sides differ. f = 2^30 / R turns
// D50-relative XYZ into white-relative XYZ (white 0x8000); the product is formed in 64 bits so a
// small reference white cannot wrap it.
ErrorCode Plain16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (s.pcs == d.pcs && SameWhite(s.reference_white, d.reference_white)) {
    CopyTriples(in, out, count);
    return kErrNone;
  }
  if (!Convertible(s.pcs) || !Convertible(d.pcs) || !WhitesUsable(s) || !WhitesUsable(d)) {
    return kErrBadArgument;
  }
  uint32_t f[3];
  for (int i = 0; i < 3; ++i) f[i] = (1u << 30) / s.reference_white[i];
  const bool from_xyz = s.pcs == kSpaceXYZ, to_xyz = d.pcs == kSpaceXYZ;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    uint16_t lab[3];
    if (from_xyz) {
      uint16_t w[3];
      for (int i = 0; i < 3; ++i) {
        const uint64_t v = (uint64_t{in[i]} * f[i]) >> 15;
        w[i] = static_cast<uint16_t>(v > 65535u ? 65535u : v);
      }
      if (const ErrorCode e = XyzToLab16(w, lab); e != kErrNone) return e;
    } else {
      CopyTriple(lab, in);
    }
    if (to_xyz) {
      uint16_t c[3];
      if (const ErrorCode e = LabToXyz16(lab, c); e != kErrNone) return e;
      for (int i = 0; i < 3; ++i) out[i] = Min16((uint32_t{c[i]} * d.reference_white[i]) >> 15);
    } else {
      CopyTriple(out, lab);
    }
  }
  return kErrNone;
}

// A usable side's whites as divisors: the conversions below divide by the same six numbers at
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

// One triple of a side's PCS to absolute XYZ. The side must be usable.
inline ErrorCode ToAbsolute16(const ConnectionSide& s, const SideDivisors& by, const uint16_t* in,
                              uint16_t* out) {
  uint16_t x[3];
  if (s.pcs == kSpaceLab) {
    if (const ErrorCode e = LabToXyz16(in, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i)
      x[i] = Min16((uint32_t{x[i]} * s.reference_white[i] + 0x4000u) >> 15);
  } else {
    CopyTriple(x, in);
  }
  for (int i = 0; i < 3; ++i) {
    out[i] = Min16(by.reference[i].Divide(uint32_t{s.media_white[i]} * x[i] + 0x4000u));
  }
  return kErrNone;
}

// One absolute XYZ triple back to a side's PCS. An XYZ side's results go straight to `out`: a
// copy of them from the stack would read six bytes that three 2-byte stores just wrote, which
// no store forwards.
inline ErrorCode FromAbsolute16(const ConnectionSide& s, const SideDivisors& by, const uint16_t* in,
                                uint16_t* out) {
  uint16_t y[3];
  uint16_t* relative = s.pcs == kSpaceLab ? y : out;
  for (int i = 0; i < 3; ++i) {
    relative[i] = Min16(by.media[i].Divide(uint32_t{in[i]} * s.reference_white[i] + 0x4000u));
  }
  if (s.pcs != kSpaceLab) return kErrNone;
  uint16_t w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = Min16(by.reference[i].Divide(uint32_t{y[i]} * 32768u + 0x4000u));
  }
  return XyzToLab16(w, out);
}

ErrorCode MediaScale16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (SameWhite(s.media_white, d.media_white) && SameWhite(s.reference_white, d.reference_white)) {
    return Plain16(r, in, out, count);
  }
  // Both sides are checked first so that a failure writes nothing.
  if (!SideUsable(s) || !SideUsable(d)) return kErrBadArgument;
  if (const ErrorCode e = SideToAbsolute16(&s, in, out, count); e != kErrNone) return e;
  return AbsoluteToSide16(&d, out, out, count);
}

#ifdef NOVRA_CONNECTION_AVX2
// Whether two arrays of `count` triples are the same or apart: a batch reads a whole group
// before writing it, which for a partial overlap would read values the scalar loop had already
// replaced.
bool SameOrApart(const uint16_t* in, const uint16_t* out, uint32_t count) {
  const size_t n = size_t{count} * 3;
  return in == out || in + n <= out || out + n <= in;
}

// Four triples at once, one to a 64-bit lane, for the integer conversions above: every lane
// forms the scalar code's products and shifts on the same values, so the results are the same
// bit for bit. The 32-bit arithmetic of the scalar code never wraps for 16-bit inputs (the largest
// sum, f(Y) plus the b* term, stays below 3.6 x 10^9), so 64-bit lanes reproduce it, and its
// unsigned tests "is the difference below f" become signed tests "is the sum above 0".

// Divisor32::Divide for numerators below 2^32, by its split magic = hi x 2^32 + lo: the top half
// of n x magic is (n x hi + the top half of n x lo) / 2^32. The divisor must not be 1.
NOVRA_AVX2_FN inline __m256i Divide4(__m256i n, const Divisor32& d) {
  const __m256i hi = _mm256_set1_epi64x(static_cast<int64_t>(d.magic >> 32));
  const __m256i lo = _mm256_set1_epi64x(static_cast<int64_t>(d.magic & 0xFFFFFFFFu));
  const __m256i carry = _mm256_srli_epi64(_mm256_mul_epu32(n, lo), 32);
  return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(n, hi), carry), 32);
}

NOVRA_AVX2_FN inline __m256i Min16x4(__m256i v) {
  const __m256i top = _mm256_set1_epi64x(65535);
  return _mm256_blendv_epi8(v, top, _mm256_cmpgt_epi64(v, top));
}

// CubeFromF for f below 2^32.
NOVRA_AVX2_FN inline __m256i CubeFromF4(__m256i f) {
  const __m256i square = _mm256_srli_epi64(_mm256_mul_epu32(f, f), 32);
  const __m256i cube = Min16x4(_mm256_srli_epi64(_mm256_mul_epu32(f, square), 46));
  const __m256i c = _mm256_srli_epi64(_mm256_mul_epu32(f, _mm256_set1_epi64x(275778047)), 31);
  const __m256i offset = _mm256_set1_epi64x(38038351);
  const __m256i linear = _mm256_andnot_si256(_mm256_cmpgt_epi64(offset, c),
                                             _mm256_srli_epi64(_mm256_sub_epi64(c, offset), 16));
  return _mm256_blendv_epi8(linear, cube, _mm256_cmpgt_epi64(f, _mm256_set1_epi64x(444314367)));
}

// f > 0 ? CubeFromF(f) : 0, for f the signed sum of f(Y) and an a* or b* term.
NOVRA_AVX2_FN inline __m256i CubeFromPositiveF4(__m256i f) {
  return _mm256_and_si256(_mm256_cmpgt_epi64(f, _mm256_setzero_si256()), CubeFromF4(f));
}

// LabToXyz16.
NOVRA_AVX2_FN inline void LabToXyz16x4(__m256i l, __m256i a, __m256i b, __m256i* xyz) {
  const __m256i f_l = _mm256_add_epi64(_mm256_mul_epu32(l, _mm256_set1_epi64x(28359)),
                                       _mm256_set1_epi64x(296204641));
  const __m256i zero_ab = _mm256_set1_epi64x(0x8000);
  const __m256i da = _mm256_mul_epi32(_mm256_sub_epi64(a, zero_ab), _mm256_set1_epi64x(16777));
  const __m256i db = _mm256_mul_epi32(_mm256_sub_epi64(b, zero_ab), _mm256_set1_epi64x(41943));
  xyz[0] = CubeFromPositiveF4(_mm256_add_epi64(f_l, da));
  const __m256i dark =
      _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(l, _mm256_set1_epi64x(466157)),
                                         _mm256_set1_epi64x(1 << 22)),
                        23);
  xyz[1] = _mm256_blendv_epi8(CubeFromF4(f_l), dark,
                              _mm256_cmpgt_epi64(_mm256_set1_epi64x(kKneeLab16 + 1), l));
  xyz[2] = CubeFromPositiveF4(_mm256_sub_epi64(f_l, db));
}

// Cone16's loop over groups of four; returns how many triples it did. The destination is an XYZ
// side, neither side has a white component of 1 (its divisor has no multiplier), and `in` and
// `out` are the same array or apart.
NOVRA_AVX2_FN uint32_t Cone16Avx2(const ConnectionRecord& r, const SideDivisors& by_source,
                                  const SideDivisors& by_destination, const int32_t* f,
                                  const uint16_t* in, uint16_t* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  const bool lab = s.pcs == kSpaceLab;
  const __m256i rounding = _mm256_set1_epi64x(0x4000);
  const uint32_t groups = count / 4;
  for (uint32_t g = 0; g < groups; ++g, in += 12, out += 12) {
    __m256i x[3];
    for (int i = 0; i < 3; ++i) x[i] = _mm256_setr_epi64x(in[i], in[3 + i], in[6 + i], in[9 + i]);
    if (lab) {
      LabToXyz16x4(x[0], x[1], x[2], x);
      for (int i = 0; i < 3; ++i) {
        const __m256i scaled = _mm256_add_epi64(
            _mm256_mul_epu32(x[i], _mm256_set1_epi64x(s.reference_white[i])), rounding);
        x[i] = Min16x4(_mm256_srli_epi64(scaled, 15));
      }
    }
    for (int i = 0; i < 3; ++i) {
      const __m256i n =
          _mm256_add_epi64(_mm256_mul_epu32(x[i], _mm256_set1_epi64x(s.media_white[i])), rounding);
      x[i] = Min16x4(Divide4(n, by_source.reference[i]));
    }
    alignas(32) int64_t y[3][4];
    for (int row = 0; row < 3; ++row) {
      __m256i acc = _mm256_mul_epi32(x[0], _mm256_set1_epi64x(f[3 * row]));
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x[1], _mm256_set1_epi64x(f[3 * row + 1])));
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x[2], _mm256_set1_epi64x(f[3 * row + 2])));
      // Below zero the arithmetic shift stays below zero and clamps to 0; at or above it the
      // logical shift is the same number.
      const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), acc);
      const __m256i a = _mm256_andnot_si256(negative, Min16x4(_mm256_srli_epi64(acc, 16)));
      const __m256i n = _mm256_add_epi64(
          _mm256_mul_epu32(a, _mm256_set1_epi64x(d.reference_white[row])), rounding);
      _mm256_store_si256(reinterpret_cast<__m256i*>(y[row]),
                         Min16x4(Divide4(n, by_destination.media[row])));
    }
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 3; ++i) out[3 * j + i] = static_cast<uint16_t>(y[i][j]);
    }
  }
  return groups * 4;
}

bool HasUnitDivisor(const SideDivisors& by) {
  for (int i = 0; i < 3; ++i) {
    if (by.reference[i].magic == 0 || by.media[i].magic == 0) return true;
  }
  return false;
}
#endif

ErrorCode Cone16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out, uint32_t count) {
  if (!SideUsable(r.source) || !SideUsable(r.destination)) return kErrBadArgument;
  double m[9];
  int32_t f[9];
  if (const ErrorCode e = ConeAdaptationMatrix(&r, m); e != kErrNone) return e;
  if (const ErrorCode e = Mat3ToFixed(m, f); e != kErrNone) return e;
  const SideDivisors by_source(r.source), by_destination(r.destination);
  uint32_t p = 0;
#ifdef NOVRA_CONNECTION_AVX2
  if (r.destination.pcs == kSpaceXYZ && SameOrApart(in, out, count) && !HasUnitDivisor(by_source) &&
      !HasUnitDivisor(by_destination) && __builtin_cpu_supports("avx2")) {
    p = Cone16Avx2(r, by_source, by_destination, f, in, out, count);
    in += 3 * size_t{p}, out += 3 * size_t{p};
  }
#endif
  for (; p < count; ++p, in += 3, out += 3) {
    uint16_t x[3], a[3];
    if (const ErrorCode e = ToAbsolute16(r.source, by_source, in, x); e != kErrNone) return e;
    for (int row = 0; row < 3; ++row) {
      // s15Fixed16 times u1.15 in 64 bits; the shift drops the 16 fraction bits toward minus
      // infinity (no rounding term).
      const int64_t acc = int64_t{f[3 * row]} * x[0] + int64_t{f[3 * row + 1]} * x[1] +
                          int64_t{f[3 * row + 2]} * x[2];
      const int64_t v = acc >> 16;
      a[row] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    if (const ErrorCode e = FromAbsolute16(r.destination, by_destination, a, out); e != kErrNone) {
      return e;
    }
  }
  return kErrNone;
}

// ---- double ----

ErrorCode PlainD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (s.pcs == d.pcs && SameWhite(s.reference_white, d.reference_white)) {
    CopyTriples(in, out, count);
    return kErrNone;
  }
  if (!Convertible(s.pcs) || !Convertible(d.pcs) || !WhitesUsable(s) || !WhitesUsable(d)) {
    return kErrBadArgument;
  }
  const bool from_xyz = s.pcs == kSpaceXYZ, to_xyz = d.pcs == kSpaceXYZ;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    double lab[3];
    if (from_xyz) {
      double w[3];
      for (int i = 0; i < 3; ++i)
        w[i] = in[i] * 32768.0 / static_cast<double>(s.reference_white[i]);
      if (const ErrorCode e = XyzToLabD(w, lab); e != kErrNone) return e;
    } else {
      std::memcpy(lab, in, sizeof(lab));
    }
    if (to_xyz) {
      double c[3];
      if (const ErrorCode e = LabToXyzD(lab, c); e != kErrNone) return e;
      for (int i = 0; i < 3; ++i) out[i] = c[i] * DoubleFromU15(d.reference_white[i]);
    } else {
      std::memcpy(out, lab, sizeof(lab));
    }
  }
  return kErrNone;
}

inline ErrorCode ToAbsoluteD(const ConnectionSide& s, const double* in, double* out) {
  double x[3];
  if (s.pcs == kSpaceLab) {
    if (const ErrorCode e = LabToXyzD(in, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i) x[i] = x[i] * DoubleFromU15(s.reference_white[i]);
  } else {
    std::memcpy(x, in, sizeof(x));
  }
  for (int i = 0; i < 3; ++i) {
    const double ratio =
        static_cast<double>(s.media_white[i]) / static_cast<double>(s.reference_white[i]);
    out[i] = ratio * x[i];
  }
  return kErrNone;
}

inline ErrorCode FromAbsoluteD(const ConnectionSide& s, const double* in, double* out) {
  double y[3];
  for (int i = 0; i < 3; ++i) {
    const double ratio =
        static_cast<double>(s.reference_white[i]) / static_cast<double>(s.media_white[i]);
    y[i] = ratio * in[i];
  }
  if (s.pcs == kSpaceLab) {
    for (int i = 0; i < 3; ++i) y[i] = y[i] / DoubleFromU15(s.reference_white[i]);
    return XyzToLabD(y, out);
  }
  std::memcpy(out, y, sizeof(y));
  return kErrNone;
}

ErrorCode MediaScaleD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (SameWhite(s.media_white, d.media_white) && SameWhite(s.reference_white, d.reference_white)) {
    return PlainD(r, in, out, count);
  }
  if (!SideUsable(s) || !SideUsable(d)) return kErrBadArgument;
  if (const ErrorCode e = SideToAbsoluteD(&s, in, out, count); e != kErrNone) return e;
  return AbsoluteToSideD(&d, out, out, count);
}

ErrorCode ConeD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  if (!SideUsable(r.source) || !SideUsable(r.destination)) return kErrBadArgument;
  double m[9];
  if (const ErrorCode e = ConeAdaptationMatrix(&r, m); e != kErrNone) return e;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    double x[3];
    if (const ErrorCode e = ToAbsoluteD(r.source, in, x); e != kErrNone) return e;
    if (const ErrorCode e = Mat3Apply(m, x, x); e != kErrNone) return e;
    if (const ErrorCode e = FromAbsoluteD(r.destination, x, out); e != kErrNone) return e;
  }
  return kErrNone;
}

bool CanConvert(const ConnectionSide* side, const void* in, const void* out) {
  return side != nullptr && in != nullptr && out != nullptr && SideUsable(*side);
}

// One of the side conversions over count triples, after checking that the side can be used.
template <class T, class Convert>
ErrorCode EachTriple(const ConnectionSide* side, const T* in, T* out, uint32_t count,
                     Convert convert) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  for (uint32_t p = 0; p < count; ++p) {
    if (const ErrorCode e = convert(*side, in + 3 * p, out + 3 * p); e != kErrNone) return e;
  }
  return kErrNone;
}

// Whether a media white read from `wtpt` is the PCS white, D50, within the rounding of its
// encodings (one u1.15 step).
bool IsD50(const uint16_t* white) {
  for (int i = 0; i < 3; ++i) {
    const int d = white[i] - kD50WhiteU15[i];
    if (d < -1 || d > 1) return false;
  }
  return true;
}

// A version-4 profile keeps the PCS white in `wtpt` where the medium's own white was adapted to
// D50 (display profiles always so); the chromatic adaptation tag tells how. The medium's white is
// that adaptation undone: chad^-1 x wtpt, the white a version-2 profile of the same medium writes
// in `wtpt` itself. Leaves the side as it is for version-2 profiles, a white other than D50, or
// no usable `chad`. Loads every tag.
ErrorCode UnadaptMediaWhite(ProfileHandle profile, ConnectionSide* side) {
  const ProfileHeader* h = GetProfileHeader(profile);
  if (h == nullptr || (h->version >> 24) < 4 || !IsD50(side->media_white)) return kErrNone;
  const TagLoad load = LoadModelTags(profile, kSelectAll);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  int32_t chad[9], w[3];
  if (!GetS15ArrayTag(profile, Sig("chad"), chad, 9)) return kErrNone;
  if (!GetXYZTag(profile, Sig("wtpt"), &w[0], &w[1], &w[2])) return kErrNone;
  double m[9], white[3];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<double>(chad[i]) / 65536.0;
  if (Mat3Invert(m, m) != kErrNone) return kErrNone;
  for (int i = 0; i < 3; ++i) white[i] = static_cast<double>(w[i]) / 65536.0;
  if (Mat3Apply(m, white, white) != kErrNone) return kErrNone;
  uint16_t u15[3];
  for (int i = 0; i < 3; ++i) {
    // The same range as a white read from `wtpt`: inside (0, 2.0) and not 0 in u1.15.
    if (!(white[i] > 0.0 && white[i] < 2.0)) return kErrNone;
    u15[i] = static_cast<uint16_t>(white[i] * 32768.0);
    if (u15[i] == 0) return kErrNone;
  }
  CopyTriple(side->media_white, u15);
  return kErrNone;
}

// D50 in natural units, the white the reference medium's black is scaled against.
constexpr double kD50[3] = {0.9642, 1.0, 0.8249};

// Whether the side of the junction renders through version-4 perceptual tables: a version-4
// profile, a perceptual or saturation intent, and the lattice tag of its direction present.
// Loads every tag of the profile to find out.
ErrorCode UsesV4PerceptualTables(ProfileHandle profile, int32_t intent, bool source, bool* uses) {
  *uses = false;
  const ProfileHeader* h = GetProfileHeader(profile);
  const int32_t code = intent & 0xFF;
  if (h == nullptr || (h->version >> 24) < 4 || (code != 0 && code != 2)) return kErrNone;
  const TagLoad load = LoadModelTags(profile, kSelectAll);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  *uses = FindTag(ProfileOf(profile), Sig(source ? "A2B0" : "B2A0")).data != nullptr;
  return kErrNone;
}

bool IsVersion2Perceptual(ProfileHandle profile, int32_t intent) {
  const ProfileHeader* h = GetProfileHeader(profile);
  const int32_t code = intent & 0xFF;
  return h != nullptr && (h->version >> 24) < 4 && (code == 0 || code == 2);
}

// The 16-bit Lab code of a double, rounded to nearest and clamped (NaN to 0).
inline uint16_t LabCode16(double code) {
  const double v = code + 0.5;
  return !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

// One triple of the source's 16-bit values (XYZ u1.15 or 16-bit Lab) with the record's black
// scaling, in the same encoding. `white` is the source's reference white in natural units.
inline ErrorCode ScaleBlackTriple16(const ConnectionRecord& r, const double* white,
                                    const uint16_t* in, uint16_t* out) {
  const ConnectionSide& s = r.source;
  double x[3];
  if (s.pcs == kSpaceXYZ) {
    for (int i = 0; i < 3; ++i) x[i] = DoubleFromU15(in[i]);
  } else {
    const double lab[3] = {in[0] / 652.8, (in[1] - 32768.0) / 256.0, (in[2] - 32768.0) / 256.0};
    if (const ErrorCode e = LabToXyzD(lab, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i) x[i] *= white[i];
  }
  ScalePerceptualBlack(r.black_scaling, x);
  if (s.pcs == kSpaceXYZ) {
    for (int i = 0; i < 3; ++i) out[i] = DoubleToU15(x[i]);
    return kErrNone;
  }
  for (int i = 0; i < 3; ++i) x[i] /= white[i];
  double lab[3];
  if (const ErrorCode e = XyzToLabArithD(x, lab); e != kErrNone) return e;
  out[0] = LabCode16(lab[0] * 652.8);
  out[1] = LabCode16(lab[1] * 256.0 + 32768.0);
  out[2] = LabCode16(lab[2] * 256.0 + 32768.0);
  return kErrNone;
}

#ifdef NOVRA_CONNECTION_AVX2
// The Lab path of ScaleBlackTriple16 for four triples at once, one triple to a lane. Every lane
// performs the scalar code's operations in its order, each a correctly rounded IEEE multiply, add
// or divide (no fused multiply-add is enabled, none is contracted), and each branch becomes a
// select between both of its sides; so every lane gives the scalar result bit for bit. A side
// that no lane of the four takes is not computed: that skips most of the divisions of the
// linear segments.

// Which lanes a comparison holds in, as a 4-bit mask.
NOVRA_AVX2_FN inline int Lanes(__m256d mask) { return _mm256_movemask_pd(mask); }

// mask ? a : b, lane by lane.
NOVRA_AVX2_FN inline __m256d Select(__m256d mask, __m256d a, __m256d b) {
  return _mm256_blendv_pd(b, a, mask);
}

// CieFInverse: t^3 above f = 0.2069, the linear segment (t - 16/116) / 7.787 below.
NOVRA_AVX2_FN inline __m256d CieFInverse4(__m256d t) {
  const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(t, t), t);
  const __m256d above = _mm256_cmp_pd(t, _mm256_set1_pd(0.2069), _CMP_GT_OQ);
  if (Lanes(above) == 0xF) return cube;
  const __m256d linear =
      _mm256_div_pd(_mm256_sub_pd(t, _mm256_set1_pd(kLinearOffset)), _mm256_set1_pd(kLinearSlope));
  return Select(above, cube, linear);
}

// CubeRootArith's arithmetic for positive normal finite t, the only values the knee lets in.
// The exponent split q = floor((e + 2) / 3), which the scalar code takes by cases of sign, is
// found as floor(n / 3) - 10 with n = e + 32, which the knee keeps positive: 21846 / 2^16 exceeds
// 1/3 by 1/98304, so for n below 2^15 (n x 21846) >> 16 passes n / 3 by less than 1/3 and is that
// floor exactly.
NOVRA_AVX2_FN inline __m256d CubeRoot4(__m256d t) {
  const __m256i bits = _mm256_castpd_si256(t);
  const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7FF));
  const __m256i n = _mm256_sub_epi64(biased, _mm256_set1_epi64x(990));  // e + 32, e = biased - 1022
  const __m256i q =
      _mm256_sub_epi64(_mm256_srli_epi64(_mm256_mul_epu32(n, _mm256_set1_epi64x(21846)), 16),
                       _mm256_set1_epi64x(10));
  const __m256i q3 = _mm256_add_epi64(_mm256_add_epi64(q, q), q);
  const __m256i m_bits =
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x800FFFFFFFFFFFFFll)),
                      _mm256_slli_epi64(_mm256_sub_epi64(biased, q3), 52));
  const __m256d m = _mm256_castsi256_pd(m_bits);
  __m256d y = _mm256_mul_pd(m, _mm256_set1_pd(kCubeRootSeed[3]));
  y = _mm256_mul_pd(m, _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[2]), y));
  y = _mm256_mul_pd(m, _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[1]), y));
  y = _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[0]), y);
  const __m256d two = _mm256_set1_pd(2.0);
  for (int i = 0; i < 2; ++i) {
    const __m256d y3 = _mm256_mul_pd(_mm256_mul_pd(y, y), y);
    const __m256d num = _mm256_mul_pd(y, _mm256_add_pd(y3, _mm256_mul_pd(two, m)));
    y = _mm256_div_pd(num, _mm256_add_pd(_mm256_mul_pd(two, y3), m));
  }
  const __m256i scale = _mm256_slli_epi64(_mm256_add_epi64(q, _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(y, _mm256_castsi256_pd(scale));
}

// CieFArith: the cube root above the knee (infinity kept as it is), the linear segment below it
// and for NaN.
NOVRA_AVX2_FN inline __m256d CieFArith4(__m256d t) {
  const __m256d knee = _mm256_set1_pd(kKneeY);
  const __m256d above = _mm256_cmp_pd(t, knee, _CMP_GT_OQ);
  // Below infinity; together with `above` that is finite.
  const __m256d finite =
      _mm256_cmp_pd(t, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
  const __m256d linear =
      _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kLinearSlope), t), _mm256_set1_pd(kLinearOffset));
  if (Lanes(above) == 0) return linear;
  const __m256d root = Select(finite, CubeRoot4(t), t);
  return Select(above, root, linear);
}

// The 16-bit code of four doubles, as LabCode16 rounds and clamps it.
NOVRA_AVX2_FN inline __m128i LabCode4(__m256d code) {
  const __m256d v = _mm256_add_pd(code, _mm256_set1_pd(0.5));
  const __m256d top = _mm256_set1_pd(65535.0);
  __m256d c = Select(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ), v, _mm256_setzero_pd());
  c = Select(_mm256_cmp_pd(v, top, _CMP_GE_OQ), top, c);
  return _mm256_cvttpd_epi32(c);
}

// The second half of a group: XyzToLabArithD on white-relative XYZ and the 16-bit Lab codes.
NOVRA_AVX2_FN inline void FinishLab4(const __m256d* x, uint16_t* out) {
  const __m256d sixteen = _mm256_set1_pd(16.0), kappa = _mm256_set1_pd(kKappa);
  const __m256d l_scale = _mm256_set1_pd(652.8), ab_scale = _mm256_set1_pd(256.0);
  const __m256d ab_zero = _mm256_set1_pd(32768.0);
  const __m256d fx = CieFArith4(x[0]), fyy = CieFArith4(x[1]), fz = CieFArith4(x[2]);
  const __m256d l_out = Select(_mm256_cmp_pd(x[1], _mm256_set1_pd(kKneeY), _CMP_GT_OQ),
                               _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116.0), fyy), sixteen),
                               _mm256_mul_pd(kappa, x[1]));
  const __m256d a_out = _mm256_mul_pd(_mm256_set1_pd(500.0), _mm256_sub_pd(fx, fyy));
  const __m256d b_out = _mm256_mul_pd(_mm256_set1_pd(200.0), _mm256_sub_pd(fyy, fz));
  alignas(16) int32_t code[3][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(code[0]), LabCode4(_mm256_mul_pd(l_out, l_scale)));
  _mm_store_si128(reinterpret_cast<__m128i*>(code[1]),
                  LabCode4(_mm256_add_pd(_mm256_mul_pd(a_out, ab_scale), ab_zero)));
  _mm_store_si128(reinterpret_cast<__m128i*>(code[2]),
                  LabCode4(_mm256_add_pd(_mm256_mul_pd(b_out, ab_scale), ab_zero)));
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 3; ++i) out[3 * j + i] = static_cast<uint16_t>(code[i][j]);
  }
}

// Lab triples in groups of four; returns how many triples it did (a multiple of four). `in` and
// `out` are the same array or do not overlap.
NOVRA_AVX2_FN uint32_t ScaleLabBlack16Avx2(int32_t direction, const double* white,
                                           const uint16_t* in, uint16_t* out, uint32_t count) {
  const __m256d w[3] = {_mm256_set1_pd(white[0]), _mm256_set1_pd(white[1]),
                        _mm256_set1_pd(white[2])};
  // ScalePerceptualBlack's constants, formed by its own expressions.
  __m256d black[3], keep[3];
  for (int i = 0; i < 3; ++i) {
    black[i] = _mm256_set1_pd(kPerceptualReferenceBlack[i]);
    keep[i] = _mm256_set1_pd(1.0 - kPerceptualReferenceBlack[i] / kD50[i]);
  }
  const __m256d eight = _mm256_set1_pd(8.0), sixteen = _mm256_set1_pd(16.0);
  const __m256d kappa = _mm256_set1_pd(kKappa), l_scale = _mm256_set1_pd(652.8);
  const __m256d ab_zero = _mm256_set1_pd(32768.0);
  const uint32_t groups = count / 4;
  __m256d pending[3] = {};
  for (uint32_t g = 0; g < groups; ++g, in += 12, out += 12) {
    const __m256d l16 = _mm256_setr_pd(in[0], in[3], in[6], in[9]);
    const __m256d a16 = _mm256_setr_pd(in[1], in[4], in[7], in[10]);
    const __m256d b16 = _mm256_setr_pd(in[2], in[5], in[8], in[11]);
    // 16-bit Lab to L*, a*, b*; the divisions by 256 are exact, so the multiplies equal them.
    const __m256d l = _mm256_div_pd(l16, l_scale);
    const __m256d a = _mm256_mul_pd(_mm256_sub_pd(a16, ab_zero), _mm256_set1_pd(1.0 / 256.0));
    const __m256d b = _mm256_mul_pd(_mm256_sub_pd(b16, ab_zero), _mm256_set1_pd(1.0 / 256.0));

    // LabToXyzD.
    const __m256d lit = _mm256_cmp_pd(l, eight, _CMP_GT_OQ);
    const __m256d f_lit = _mm256_div_pd(_mm256_add_pd(l, sixteen), _mm256_set1_pd(116.0));
    __m256d fy = f_lit, y_lin = _mm256_setzero_pd();
    if (Lanes(lit) != 0xF) {
      y_lin = _mm256_div_pd(l, kappa);
      const __m256d f_dark = _mm256_add_pd(_mm256_mul_pd(y_lin, _mm256_set1_pd(kLinearSlope)),
                                           _mm256_set1_pd(kLinearOffset));
      fy = Select(lit, f_lit, f_dark);
    }
    __m256d x[3];
    x[0] = CieFInverse4(_mm256_add_pd(fy, _mm256_mul_pd(_mm256_set1_pd(0.002), a)));
    x[1] = Select(lit, _mm256_mul_pd(_mm256_mul_pd(f_lit, f_lit), f_lit), y_lin);
    x[2] = CieFInverse4(_mm256_sub_pd(fy, _mm256_div_pd(b, _mm256_set1_pd(200.0))));

    // To D50-relative XYZ, the black scaling, and back to white-relative.
    for (int i = 0; i < 3; ++i) {
      x[i] = _mm256_mul_pd(x[i], w[i]);
      x[i] = direction > 0 ? _mm256_add_pd(_mm256_mul_pd(x[i], keep[i]), black[i])
                           : _mm256_div_pd(_mm256_sub_pd(x[i], black[i]), keep[i]);
      x[i] = _mm256_div_pd(x[i], w[i]);
    }

    // The group's second half waits for the next group's first half: the two are independent,
    // so the processor overlaps one group's divisions with the other's cube roots.
    if (g > 0) FinishLab4(pending, out - 12);
    for (int i = 0; i < 3; ++i) pending[i] = x[i];
  }
  if (groups > 0) FinishLab4(pending, out - 12);
  return groups * 4;
}
#endif

// The source's 16-bit values with the record's black scaling, in the same encoding.
ErrorCode ScaleBlack16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  const ConnectionSide& s = r.source;
  if (!SideUsable(s)) return kErrBadArgument;
  double white[3];
  for (int i = 0; i < 3; ++i) white[i] = DoubleFromU15(s.reference_white[i]);
  uint32_t p = 0;
#ifdef NOVRA_CONNECTION_AVX2
  if (s.pcs == kSpaceLab && SameOrApart(in, out, count) && __builtin_cpu_supports("avx2")) {
    p = ScaleLabBlack16Avx2(r.black_scaling, white, in, out, count);
  }
#endif
  for (; p < count; ++p) {
    if (const ErrorCode e = ScaleBlackTriple16(r, white, in + 3 * p, out + 3 * p); e != kErrNone) {
      return e;
    }
  }
  return kErrNone;
}

bool IsCone(uint32_t option) {
  return option == ConnectPerceptualCone || option == ConnectBradford || option == ConnectVonKries;
}

}  // namespace

ErrorCode FillConnectionSide(ProfileHandle profile, ConnectionSide* side) {
  if (side == nullptr || ProfileOf(profile) == nullptr) return kErrBadArgument;
  side->pcs = kSpaceXYZ;
  CopyTriple(side->media_white, kD50WhiteU15);
  CopyTriple(side->reference_white, kD50WhiteU15);
  const TagLoad load = LoadModelTags(profile, kSelectWhitePoint | kSelectBlackPoint);
  side->pcs = GetProfileHeader(profile)->pcs;
  // Without white-point tags the side keeps D50; without memory there is no telling.
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  int32_t w[3];
  if (!GetXYZTag(profile, Sig("wtpt"), &w[0], &w[1], &w[2])) return kErrNone;
  for (int32_t c : w) {
    // Beyond 2.0 a white cannot be held in u1.15; halved to 0 it would be a divisor of 0.
    if (c <= 1 || c >= 0x20000) return kErrNone;
  }
  for (int i = 0; i < 3; ++i) side->media_white[i] = static_cast<uint16_t>(w[i] >> 1);
  // Every rule that weighs a medium's white, absolute scaling and cone adaptation alike, sees the
  // same white for a version-4 profile as for its version-2 twin.
  return UnadaptMediaWhite(profile, side);
}

ErrorCode PrepareConnection(const ProfileHandle* profiles, const int32_t* intents, uint32_t option,
                            ConnectionRecord* record) {
  if (profiles == nullptr || intents == nullptr || record == nullptr) return kErrBadArgument;
  ConnectionRecord r{};
  if (const ErrorCode e = FillConnectionSide(profiles[0], &r.source); e != kErrNone) return e;
  if (const ErrorCode e = FillConnectionSide(profiles[1], &r.destination); e != kErrNone) return e;
  const ProfileHeader& hs = *GetProfileHeader(profiles[0]);
  const ProfileHeader& hd = *GetProfileHeader(profiles[1]);
  const int32_t is = intents[0], id = intents[1];
  if (option == ConnectNone || option == ConnectMediaScale || option == ConnectBradford ||
      option == ConnectVonKries) {
    r.option = option;
  } else if (hs.color_space == hs.pcs) {
    r.option = id == 3 ? ConnectMediaScale : ConnectNone;
  } else if (hd.color_space == hd.pcs) {
    r.option = is == 3 ? ConnectMediaScale : ConnectNone;
  } else if (is == 0 && id == 0) {
    r.option = ConnectPerceptualCone;
  } else if (is == 3 || id == 3) {
    // Only the absolute side keeps its medium; the other is taken as a perfect white.
    r.option = ConnectMediaScale;
    constexpr uint16_t kUnit[3] = {0x8000, 0x8000, 0x8000};
    if (is != 3) CopyTriple(r.source.media_white, kUnit);
    if (id != 3) CopyTriple(r.destination.media_white, kUnit);
  } else {
    r.option = ConnectNone;
  }
  // Perceptual blacks of the two versions meet: scaled when exactly one side renders through
  // version-4 perceptual tables and the other is a version-2 profile.
  // The other side is looked at first: finding a version-4 side's tables loads its tags.
  bool source_v4 = false, destination_v4 = false;
  if (IsVersion2Perceptual(profiles[1], id)) {
    if (const ErrorCode e = UsesV4PerceptualTables(profiles[0], is, true, &source_v4);
        e != kErrNone) {
      return e;
    }
  }
  if (IsVersion2Perceptual(profiles[0], is)) {
    if (const ErrorCode e = UsesV4PerceptualTables(profiles[1], id, false, &destination_v4);
        e != kErrNone) {
      return e;
    }
  }
  if (source_v4) r.black_scaling = -1;
  if (destination_v4) r.black_scaling = 1;
  // A monitor's colours go to paper as they would look under daylight.
  if (hs.device_class == kClassMonitor && hd.device_class == kClassPrinter &&
      r.option != ConnectNone && r.option != ConnectMediaScale) {
    CopyTriple(r.destination.media_white, kD65WhiteU15);
  }
  *record = r;
  return kErrNone;
}

void ScalePerceptualBlack(int32_t direction, double* xyz) {
  if (direction == 0) return;
  for (int i = 0; i < 3; ++i) {
    const double b = kPerceptualReferenceBlack[i];
    const double keep = 1.0 - b / kD50[i];
    xyz[i] = direction > 0 ? xyz[i] * keep + b : (xyz[i] - b) / keep;
  }
}

ErrorCode ConnectPcs16(const ConnectionRecord* record, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  if (record == nullptr || in == nullptr || out == nullptr) return kErrBadArgument;
  if (count == 0) return kErrNone;
  if (record->black_scaling != 0) {
    // The scaled source values take the place of the input.
    if (const ErrorCode e = ScaleBlack16(*record, in, out, count); e != kErrNone) return e;
    in = out;
  }
  if (record->option == ConnectMediaScale) return MediaScale16(*record, in, out, count);
  if (IsCone(record->option)) return Cone16(*record, in, out, count);
  return Plain16(*record, in, out, count);
}

ErrorCode ConnectPcsD(const ConnectionRecord* record, const double* in, double* out,
                      uint32_t count) {
  if (record == nullptr || in == nullptr || out == nullptr) return kErrBadArgument;
  if (count == 0) return kErrNone;
  if (record->black_scaling != 0) {
    const ConnectionSide& s = record->source;
    if (!SideUsable(s)) return kErrBadArgument;
    for (uint32_t p = 0; p < count; ++p) {
      double x[3];
      if (s.pcs == kSpaceXYZ) {
        std::memcpy(x, in + 3 * p, sizeof(x));
      } else if (const ErrorCode e = LabToXyzD(in + 3 * p, x); e != kErrNone) {
        return e;
      } else {
        for (int i = 0; i < 3; ++i) x[i] *= DoubleFromU15(s.reference_white[i]);
      }
      ScalePerceptualBlack(record->black_scaling, x);
      if (s.pcs == kSpaceXYZ) {
        std::memcpy(out + 3 * p, x, sizeof(x));
        continue;
      }
      for (int i = 0; i < 3; ++i) x[i] /= DoubleFromU15(s.reference_white[i]);
      if (const ErrorCode e = XyzToLabArithD(x, out + 3 * p); e != kErrNone) return e;
    }
    in = out;
  }
  if (record->option == ConnectMediaScale) return MediaScaleD(*record, in, out, count);
  if (IsCone(record->option)) return ConeD(*record, in, out, count);
  return PlainD(*record, in, out, count);
}

ErrorCode ConeAdaptationMatrix(const ConnectionRecord* record, double* m) {
  if (record == nullptr || m == nullptr) return kErrBadArgument;
  const double* a = kIdentity3;
  const double* b = kIdentity3;
  switch (record->option) {
    case ConnectPerceptualCone:
      a = kPerceptualCone, b = kPerceptualConeInverse;
      break;
    case ConnectBradford:
      a = kBradfordCone, b = kBradfordConeInverse;
      break;
    case ConnectVonKries:
      a = kVonKriesCone, b = kVonKriesConeInverse;
      break;
    default:
      break;
  }
  double ws[3], wd[3];
  for (int i = 0; i < 3; ++i) {
    ws[i] = DoubleFromU15(record->source.media_white[i]);
    wd[i] = DoubleFromU15(record->destination.media_white[i]);
  }
  double s[3], d[3];
  if (const ErrorCode e = Mat3Apply(a, ws, s); e != kErrNone) return e;
  if (const ErrorCode e = Mat3Apply(a, wd, d); e != kErrNone) return e;
  const double scale[9] = {d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
  double t[9];
  if (const ErrorCode e = Mat3Multiply(b, scale, t); e != kErrNone) return e;
  return Mat3Multiply(t, a, m);
}

ErrorCode SideToAbsolute16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  const SideDivisors by(*side);
  return EachTriple(side, in, out, count,
                    [&by](const ConnectionSide& s, const uint16_t* i, uint16_t* o) {
                      return ToAbsolute16(s, by, i, o);
                    });
}

ErrorCode AbsoluteToSide16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  const SideDivisors by(*side);
  return EachTriple(side, in, out, count,
                    [&by](const ConnectionSide& s, const uint16_t* i, uint16_t* o) {
                      return FromAbsolute16(s, by, i, o);
                    });
}

ErrorCode SideToAbsoluteD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count) {
  return EachTriple(side, in, out, count, ToAbsoluteD);
}

ErrorCode AbsoluteToSideD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count) {
  return EachTriple(side, in, out, count, FromAbsoluteD);
}

}  // namespace novra
