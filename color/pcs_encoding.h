// Encodings of the profile connection space and the conversions between them.
//
// Vocabulary:
//   16-bit XYZ     u1.15 per component: 0x8000 is 1.0; D50 white is (31595, 32768, 27030).
//   white-relative 16-bit XYZ divided by a reference white, so that white is (0x8000 x 3). The
//                  fixed-point Lab conversions take and give this form.
//   16-bit Lab     L = L* x 652.8 (0xFF00 is L* 100), a = a* x 256 + 0x8000, b likewise.
//   lightness code a linear quantity written as its L*: code = L* x 655.35, 65535 is L* 100.
//   double XYZ/Lab natural units; XYZ is white-relative (white = 1.0) around the Lab conversions.
#ifndef NOVRA_COLOR_PCS_ENCODING_H_
#define NOVRA_COLOR_PCS_ENCODING_H_

#include <cstdint>

#include "base/error_code.h"
#include "base/sig.h"

namespace novra {

// The CIE knee: below it lightness and f(t) are linear.
constexpr double kKneeY = 0.008856;
constexpr double kKappa = 903.29;
constexpr double kLinearSlope = 7.787;
constexpr double kLinearOffset = 0.13793103448275862;  // 16 / 116

// The cubic through cbrt(m) at the four Chebyshev nodes of [1/8, 1), lowest power first: the
// starting guess of CubeRootArith, shared by every copy of its arithmetic so they stay equal.
constexpr double kCubeRootSeed[4] = {0.358367, 1.31535, -1.08883, 0.416639};

// 65536 entries, entry i = 1024 x cbrt(i) rounded to nearest. Read with a white-relative u1.15
// component v, entry v is the cube root of v in the same u1.15 scale. Built on first use.
const uint16_t* CubeRootTable();

// Below L* 8 (L 5222 in 16-bit Lab) luminance is L* / 903.29, not a cube: the knee of
// LabToXyz16, whose four-lane copy in the PCS connection keeps to the same constants.
constexpr uint32_t kKneeLab16 = 5222;

// White-relative XYZ -> 16-bit Lab, integer only. src and dst may be the same. Returns 11 when a
// pointer is null.
ErrorCode XyzToLab16(const uint16_t* src, uint16_t* dst);
// 16-bit Lab -> white-relative XYZ, integer only. src and dst may be the same.
ErrorCode LabToXyz16(const uint16_t* src, uint16_t* dst);
// White-relative XYZ -> Lab in doubles. src and dst may be the same.
ErrorCode XyzToLabD(const double* src, double* dst);
// XyzToLabD with its cube roots taken by + - * / alone (CubeRootArith): within an ulp or two of
// it, much cheaper, and the same bits on every platform. For paths whose results are not pinned
// to XyzToLabD's.
ErrorCode XyzToLabArithD(const double* src, double* dst);
// Cube root from + - * / and exact scaling by powers of two; odd, and t itself for 0, inf, NaN.
double CubeRootArith(double t);
// Lab -> white-relative XYZ in doubles, unclamped. src and dst may be the same.
ErrorCode LabToXyzD(const double* src, double* dst);

// CIE L* of a relative luminance, and its inverse.
double LightnessFromY(double y);
double YFromLightness(double l);

// The low 16 bits of v read as u1.15.
double DoubleFromU15(uint32_t v);
// x in u1.15, rounded and clamped to 0 ... 65535.
uint16_t DoubleToU15(double x);
// L* as a lightness code, rounded and clamped to 0 ... 65535.
uint16_t LightnessToCode(double l);
// How many bits further a matrix product must shift to go from samples of `in_space` to samples
// of `out_space`, over the shift that keeps one encoding: 16-bit XYZ is u1.15, one bit less than
// a 16-bit device sample, so XYZ to RGB shifts one bit less (-1) and RGB to XYZ one bit more (+1);
// equal spaces need no change. False, with `extra` untouched, for any other pair.
constexpr bool SampleShiftBetween(uint32_t in_space, uint32_t out_space, int* extra) {
  if (in_space == out_space) {
    *extra = 0;
  } else if (in_space == kSpaceXYZ && out_space == kSpaceRGB) {
    *extra = -1;
  } else if (in_space == kSpaceRGB && out_space == kSpaceXYZ) {
    *extra = 1;
  } else {
    return false;
  }
  return true;
}

// Widens an 8-bit LUT entry: Lab keeps its 8-bit value as the high byte (128 stays the a/b zero),
// every other space spreads 0 ... 255 over 0 ... 65535.
uint16_t Widen8To16(uint8_t v, uint32_t space);

}  // namespace novra

#endif  // NOVRA_COLOR_PCS_ENCODING_H_
