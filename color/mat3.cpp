#include "color/mat3.h"

#include <cmath>
#include <cstring>

namespace novra {
namespace {

// A pivot smaller than this is taken as singular: dividing by it would blow the inverse up.
constexpr double kSmallestPivot = 1e-6;

// x x 65536 toward zero as a signed 32-bit number. A near-singular inverse can reach past the
// 32-bit range, where a plain conversion is undefined: hold it at the ends instead.
int32_t FixedOf(double x) {
  const double scaled = x * 65536.0;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483647.0) return INT32_MAX;
  if (scaled <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

}  // namespace

ErrorCode Mat3Multiply(const double* a, const double* b, double* out) {
  if (a == nullptr || b == nullptr || out == nullptr) return kErrBadArgument;
  double t[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      t[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    }
  }
  std::memcpy(out, t, sizeof(t));
  return kErrNone;
}

ErrorCode Mat3Invert(const double* src, double* dst) {
  if (src == nullptr || dst == nullptr) return kErrBadArgument;
  // [src | I], eliminated in place; the right half becomes the inverse.
  double w[3][6];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      w[r][c] = src[3 * r + c];
      w[r][3 + c] = r == c ? 1.0 : 0.0;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double p = w[k][k];
    if (std::fabs(p) < kSmallestPivot) return kErrBadArgument;
    for (int c = k + 1; c < 6; ++c) w[k][c] /= p;
    for (int r = 0; r < 3; ++r) {
      if (r == k) continue;
      // Columns up to k are never read again, so only those to the right are updated.
      const double f = w[r][k];
      for (int c = k + 1; c < 6; ++c) w[r][c] -= w[k][c] * f;
    }
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) dst[3 * r + c] = w[r][3 + c];
  }
  return kErrNone;
}

ErrorCode Mat3Apply(const double* m, const double* v, double* out) {
  if (m == nullptr || v == nullptr || out == nullptr) return kErrBadArgument;
  double t[3];
  for (int r = 0; r < 3; ++r) t[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
  std::memcpy(out, t, sizeof(t));
  return kErrNone;
}

ErrorCode Mat3ToFixed(const double* m, int32_t* out) {
  if (m == nullptr || out == nullptr) return kErrBadArgument;
  for (int i = 0; i < 9; ++i) out[i] = FixedOf(m[i]);
  return kErrNone;
}

ErrorCode InvertColorantMatrix(const int32_t* m, int32_t* out) {
  if (m == nullptr) return kErrBadArgument;
  double d[9];
  for (int i = 0; i < 9; ++i) d[i] = static_cast<double>(m[i]) * (1.0 / 65536.0);
  if (const ErrorCode e = Mat3Invert(d, d); e != kErrNone) return e;
  if (out == nullptr) return kErrBadArgument;
  for (int i = 0; i < 9; ++i) out[i] = FixedOf(d[i]);
  return kErrNone;
}

}  // namespace novra
