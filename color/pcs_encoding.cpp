#include "color/pcs_encoding.h"

#include <cmath>
#include <cstring>

#include "base/math_functions.h"
#include "base/once.h"
#include "base/sig.h"

namespace novra {
namespace {

constexpr int32_t kClampMax = 65535;

// Knee of the fixed-point forward conversion: 0.008856 in u1.15 is 290.2, taken down.
constexpr int32_t kKneeU15 = 290;

struct CubeRoots {
  uint16_t entry[65536];
};

// Entry i is the n with (n - 1/2)^3 <= 1024^3 i < (n + 1/2)^3. Doubled, both bounds are odd cubes
// and the middle term is even, so the bracket is decided exactly in 64-bit integers with no ties.
void FillCubeRoots(CubeRoots* t) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < 65536; ++i) {
    const uint64_t scaled = i << 33;  // 8 x 1024^3 x i, below 2^49
    for (;;) {
      const uint64_t upper = 2 * n + 1;
      if (upper * upper * upper > scaled) break;
      ++n;
    }
    t->entry[i] = static_cast<uint16_t>(n);
  }
}

int32_t Clamp16(int32_t v) { return v < 0 ? 0 : (v > kClampMax ? kClampMax : v); }

// One u1.15 component from f = (its cube root) in u1.31: the cube above f = 0.2069, the CIE
// linear segment (f - 16/116) / 7.787 below it.
uint32_t CubeFromF(uint32_t f) {
  if (f > 444314367u) {
    const uint64_t f64 = f;
    const uint64_t value = (f64 * ((f64 * f64) >> 32)) >> 46;
    return value > 65535u ? 65535u : static_cast<uint32_t>(value);
  }
  // 275778047 / 2^31 is 1 / 7.787; 38038351 is 16/116 / 7.787 in the same 1.31 scale shifted
  // down to leave 16 guard bits above the u1.15 result.
  const uint64_t c = (static_cast<uint64_t>(f) * 275778047u) >> 31;
  if (c < 38038351u) return 0;
  return static_cast<uint32_t>((c - 38038351u) >> 16);
}

double CieF(double t) {
  if (t > kKneeY) return Exp(Log(t) / 3.0);
  return kLinearSlope * t + kLinearOffset;
}

// Cube root of a positive finite t from + - * / alone, so it gives the same bits on every
// platform without a library power function. t is split as m x 2^(3q) with m in [1/8, 1); a
// cubic through cbrt at the four Chebyshev nodes of that range starts within 1.4 %, and each Halley
// step y <- y (y^3 + 2m) / (2y^3 + m) cubes the relative error; two leave only rounding (a few
// ulp).
double CubeRootPositive(double t) {
  uint64_t bits = 0;
  std::memcpy(&bits, &t, sizeof(bits));
  int32_t e = static_cast<int32_t>((bits >> 52) & 0x7FFu);
  if (e == 0) {
    // Subnormal: scale up by 2^54 (exact) and take 2^18 back out of the root.
    return CubeRootPositive(t * 18014398509481984.0) * (1.0 / 262144.0);
  }
  e -= 1022;  // t = m0 x 2^e with m0 in [1/2, 1)
  const int32_t q = e >= 0 ? (e + 2) / 3 : -((-e) / 3);
  // m = m0 x 2^(e - 3q), e - 3q in {-2, -1, 0}: written straight into the exponent field.
  const uint64_t m_bits = (bits & 0x800FFFFFFFFFFFFFull) | static_cast<uint64_t>(1022 + e - 3 * q)
                                                               << 52;
  double m = 0.0;
  std::memcpy(&m, &m_bits, sizeof(m));
  const double* c = kCubeRootSeed;
  double y = c[0] + m * (c[1] + m * (c[2] + m * c[3]));
  for (int i = 0; i < 2; ++i) {
    const double y3 = y * y * y;
    y = y * (y3 + 2.0 * m) / (2.0 * y3 + m);
  }
  // y is in [1/2, 1); 2^q is a normal double for every finite t, so the product is exact.
  const uint64_t scale_bits = static_cast<uint64_t>(1023 + q) << 52;
  double scale = 0.0;
  std::memcpy(&scale, &scale_bits, sizeof(scale));
  return y * scale;
}

double CieFArith(double t) {
  if (t > kKneeY) return std::isfinite(t) ? CubeRootPositive(t) : t;
  return kLinearSlope * t + kLinearOffset;
}

double CieFInverse(double t) {
  if (t > 0.2069) return t * t * t;
  return (t - kLinearOffset) / kLinearSlope;
}

uint16_t RoundClamp16(double scaled_plus_half) {
  // Clamp before converting: a double outside the integer range (or NaN) has no defined
  // conversion. Values in (-1, 1) truncate to 0 and so read as 0 as well.
  if (!(scaled_plus_half >= 1.0)) return 0;
  if (scaled_plus_half >= 65536.0) return 65535;
  return static_cast<uint16_t>(scaled_plus_half);
}

}  // namespace

const uint16_t* CubeRootTable() {
  static CubeRoots table;
  static Once once;
  once.Run([] { FillCubeRoots(&table); });
  return table.entry;
}

ErrorCode XyzToLab16(const uint16_t* src, uint16_t* dst) {
  if (src == nullptr || dst == nullptr) {
    return kErrBadArgument;
  }
  const uint16_t* t = CubeRootTable();
  const int32_t x = src[0], y = src[1], z = src[2];

  // L = 652.8 (116 cbrt(y) - 16) above the knee (x 2^14), 652.8 x 903.29 y below it (x 2^11).
  const int32_t l = y <= kKneeU15 ? (y * 36854) >> 11 : (t[y] * 37863 - 171127603) >> 14;

  // a = 128000 (f(x) - f(y)) + 32768, scaled by 2^11: f's linear segment becomes
  // v x 62296 + 36157793, its cube root T[v] x 8000.
  const int32_t ga_x = x <= kKneeU15 ? x * 62296 + 36157793 : t[x] * 8000;
  const int32_t ga_y = y <= kKneeU15 ? y * 62296 + 36157793 : t[y] * 8000;
  const int32_t a = (ga_x - ga_y + 0x4000000) >> 11;

  // b = 51200 (f(y) - f(z)) + 32768, scaled by 2^12.
  const int32_t gb_y = y <= kKneeU15 ? y * 49837 + 28926234 : t[y] * 6400;
  const int32_t gb_z = z <= kKneeU15 ? z * 49837 + 28926234 : t[z] * 6400;
  const int32_t b = (gb_y - gb_z + 0x8000000) >> 12;

  dst[0] = static_cast<uint16_t>(Clamp16(l));
  dst[1] = static_cast<uint16_t>(Clamp16(a));
  dst[2] = static_cast<uint16_t>(Clamp16(b));
  return kErrNone;
}

ErrorCode LabToXyz16(const uint16_t* src, uint16_t* dst) {
  if (src == nullptr || dst == nullptr) {
    return kErrBadArgument;
  }
  const uint32_t l = src[0], a = src[1], b = src[2];

  // f(Y) = (L* + 16) / 116 in u1.31.
  const uint32_t f_l = l * 28359u + 296204641u;

  // a* / 500 in u1.31 is (a - 0x8000) x 16777. A difference that would take f below zero gives
  // X = 0 rather than a wrapped unsigned value.
  uint32_t x = 0;
  if (a > 0x8000u) {
    x = CubeFromF(f_l + (a - 0x8000u) * 16777u);
  } else if ((0x8000u - a) * 16777u < f_l) {
    x = CubeFromF(f_l - (0x8000u - a) * 16777u);
  }

  // b* / 200 in u1.31 is (b - 0x8000) x 41943, subtracted from f(Y).
  uint32_t z = 0;
  if (b < 0x8000u) {
    z = CubeFromF(f_l + (0x8000u - b) * 41943u);
  } else if ((b - 0x8000u) * 41943u < f_l) {
    z = CubeFromF(f_l - (b - 0x8000u) * 41943u);
  }

  // Below L* 8, Y = L* / 903.29 = L x 32768 / (652.8 x 903.29) rounded to nearest. The factor
  // 466157 / 2^23 gives that rounding for every L up to the knee without a division (no L there
  // comes within 4e-5 of a half).
  const uint32_t y = l <= kKneeLab16 ? (l * 466157u + (1u << 22)) >> 23 : CubeFromF(f_l);

  dst[0] = static_cast<uint16_t>(x);
  dst[1] = static_cast<uint16_t>(y);
  dst[2] = static_cast<uint16_t>(z);
  return kErrNone;
}

// XYZ -> Lab with f(t) given by `cie_f`. Lightness reuses f(Y) above the knee: 116 f(Y) - 16 is
// the expression LightnessFromY evaluates, so no second cube root of Y is taken.
template <double (*cie_f)(double)>
ErrorCode XyzToLabWith(const double* src, double* dst) {
  if (src == nullptr || dst == nullptr) {
    return kErrBadArgument;
  }
  const double fx = cie_f(src[0]);
  const double fy = cie_f(src[1]);
  const double fz = cie_f(src[2]);
  dst[0] = src[1] > kKneeY ? 116.0 * fy - 16.0 : kKappa * src[1];
  dst[1] = 500.0 * (fx - fy);
  dst[2] = 200.0 * (fy - fz);
  return kErrNone;
}

ErrorCode XyzToLabD(const double* src, double* dst) { return XyzToLabWith<CieF>(src, dst); }

ErrorCode XyzToLabArithD(const double* src, double* dst) {
  return XyzToLabWith<CieFArith>(src, dst);
}

double CubeRootArith(double t) {
  if (t == 0.0 || !std::isfinite(t)) return t;
  return t > 0.0 ? CubeRootPositive(t) : -CubeRootPositive(-t);
}

ErrorCode LabToXyzD(const double* src, double* dst) {
  if (src == nullptr || dst == nullptr) {
    return kErrBadArgument;
  }
  const double l = src[0], a = src[1], b = src[2];
  const double fy = l > 8.0 ? (l + 16.0) / 116.0 : (l / kKappa) * kLinearSlope + kLinearOffset;
  dst[0] = CieFInverse(fy + 0.002 * a);
  dst[1] = YFromLightness(l);
  dst[2] = CieFInverse(fy - b / 200.0);
  return kErrNone;
}

double LightnessFromY(double y) {
  if (y > kKneeY) return 116.0 * Exp(Log(y) / 3.0) - 16.0;
  return kKappa * y;
}

double YFromLightness(double l) {
  if (l > 8.0) {
    const double f = (l + 16.0) / 116.0;
    return f * f * f;
  }
  return l / kKappa;
}

double DoubleFromU15(uint32_t v) { return static_cast<double>(v & 0xFFFFu) * (1.0 / 32768.0); }

uint16_t DoubleToU15(double x) { return RoundClamp16(x * 32768.0 + 0.5); }

uint16_t LightnessToCode(double l) { return RoundClamp16(l * 655.35 + 0.5); }

uint16_t Widen8To16(uint8_t v, uint32_t space) {
  return static_cast<uint16_t>(space == kSpaceLab ? v * 256 : v * 257);
}

}  // namespace novra
