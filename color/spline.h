// The one interpolator behind every sampled curve: a piecewise cubic Hermite spline through knots
// (position, value), with tangents from the neighbouring knots and no monotonicity correction.
// A forward curve puts its samples at evenly spaced positions; the inverse of a curve is the same
// spline through the swapped points, so its positions are the curve's entries and need not ascend.
#ifndef NOVRA_COLOR_SPLINE_H_
#define NOVRA_COLOR_SPLINE_H_

#include <cmath>
#include <cstdint>

#include "base/alloc.h"
#include "base/error_code.h"

namespace novra {

struct CurveSpline {
  Owned<double> cubic;      // d_i, for the interval from knot i to knot i + 1
  Owned<double> quadratic;  // c_i, same indexing
  Owned<double> tangents;   // m_i, one per knot
  Owned<uint16_t> values;   // y_i
  Owned<double> positions;  // x_i, expected ascending
  int32_t n = 0;
};

// Builds the spline through n knots. Null positions spread the knots evenly over 0 ... 65535;
// null values give them the evenly spread values, truncated. Fails with 11 for a null spline,
// both arrays null or n <= 0, and with 1 when memory runs out. Whatever
// the spline held before is released.
ErrorCode SplineBuild(CurveSpline* spline, const uint16_t* positions, const uint16_t* values,
                      int32_t n);

// out[i] = the spline at in[i], clamped to 0 ... 65535 and truncated. in and out may be the same.
ErrorCode SplineEval16(const CurveSpline* spline, const uint16_t* in, uint16_t* out, int32_t count);

// out[i] = the spline at in[i], neither clamped nor truncated. in and out may be the same.
ErrorCode SplineEvalD(const CurveSpline* spline, const double* in, double* out, int32_t count);

// Releases and clears the five arrays.
ErrorCode SplineFree(CurveSpline* spline);

// table[v] = the spline at v for every v from 0 to 65535: the same values as SplineEval16 over
// 0 ... 65535, found by walking the knots instead of bisecting for each point when they ascend.
// The spline must have been built.
void SplineEvalTable16(const CurveSpline& spline, uint16_t* table);

// The value the spline takes at x, by the bisection that defines which interval x falls in.
double SplineValueAt(const CurveSpline& spline, double x);

// The spline's value at x inside interval lo (x_lo <= x), without clamping.
inline double SplineValueIn(const CurveSpline& spline, int32_t lo, double x) {
  const double t = x - spline.positions.get()[lo];
  const double y = spline.values.get()[lo];
  if (t == 0.0) return y;  // exactly on a knot: its value, untouched by the cubic
  return ((t * spline.cubic.get()[lo]) * t) * t + (t * spline.quadratic.get()[lo]) * t +
         t * spline.tangents.get()[lo] + y;
}

// Calls sink(v, value) with the unclamped spline value for every v from 0 to 65535 in order.
// Ascending knots are walked interval by interval: the inputs given to interval lo are those with
// x_lo <= v < x_(lo+1), the only interval that meets that condition and so the one bisection
// finds; zero-width intervals get none. Other knots are bisected point by point.
bool SplineKnotsAscend(const CurveSpline& spline);
template <class Sink>
void SplineSweep(const CurveSpline& spline, Sink&& sink) {
  const double* x = spline.positions.get();
  const uint16_t* y = spline.values.get();
  const int32_t last = spline.n - 1;
  if (!SplineKnotsAscend(spline)) {
    for (uint32_t v = 0; v < 65536; ++v) sink(v, SplineValueAt(spline, static_cast<double>(v)));
    return;
  }
  uint32_t v = 0;
  for (; v < 65536 && static_cast<double>(v) <= x[0]; ++v) sink(v, static_cast<double>(y[0]));
  for (int32_t lo = 0; lo < last && v < 65536; ++lo) {
    // Inputs below the next knot: the integers under x_(lo+1), a value in 0 ... 65535.
    const uint32_t end = static_cast<uint32_t>(std::ceil(x[lo + 1]));
    if (v >= end) continue;
    const double x_lo = x[lo], y_lo = y[lo];
    if (static_cast<double>(v) == x_lo) {  // on the knot itself
      sink(v, y_lo);
      ++v;
    }
    // From here t > 0, where the cubic is exactly what SplineValueIn evaluates.
    const double d = spline.cubic.get()[lo], c = spline.quadratic.get()[lo];
    const double m = spline.tangents.get()[lo];
    for (; v < end; ++v) {
      const double t = static_cast<double>(v) - x_lo;
      sink(v, ((t * d) * t) * t + (t * c) * t + t * m + y_lo);
    }
  }
  for (; v < 65536; ++v) sink(v, static_cast<double>(y[last]));
}

// A spline value as a 16-bit sample: below 0 (or not a number) gives 0, above 65535 gives 65535,
// otherwise truncated toward zero.
inline uint16_t SplineSample16(double v) {
  // Written as selects so that table loops compile without branches.
  const double low = v >= 0.0 ? v : 0.0;
  const double clamped = low > 65535.0 ? 65535.0 : low;
  return static_cast<uint16_t>(static_cast<int32_t>(clamped));
}

}  // namespace novra

#endif  // NOVRA_COLOR_SPLINE_H_
