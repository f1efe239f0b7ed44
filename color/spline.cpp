#include "color/spline.h"

#include "base/cpu.h"

namespace novra {
namespace {

bool SplineReady(const CurveSpline* s) {
  return s != nullptr && s->n > 0 && s->cubic && s->quadratic && s->tangents && s->values &&
         s->positions;
}

}  // namespace

ErrorCode SplineBuild(CurveSpline* spline, const uint16_t* positions, const uint16_t* values,
                      int32_t n) {
  if (spline == nullptr || (positions == nullptr && values == nullptr) || n <= 0)
    return kErrBadArgument;
  if (const ErrorCode e = SplineFree(spline); e != kErrNone) return e;

  const size_t count = static_cast<size_t>(n);
  Owned<double> cubic = AllocOwned<double>(count);
  Owned<double> quadratic = AllocOwned<double>(count);
  Owned<double> tangents = AllocOwned<double>(count);
  Owned<uint16_t> knot_values = AllocOwned<uint16_t>(count);
  Owned<double> knot_positions = AllocOwned<double>(count);
  if (!cubic || !quadratic || !tangents || !knot_values || !knot_positions) {
    return kErrMemory;  // the owners release whichever arrays were allocated
  }

  double* x = knot_positions.get();
  uint16_t* y = knot_values.get();
  double* m = tangents.get();
  double* c = quadratic.get();
  double* d = cubic.get();
  const int32_t last = n - 1;

  // Even spacing: the last knot is placed at 65535 exactly, free of the step's rounding.
  const double step = last > 0 ? 65535.0 / static_cast<double>(last) : 0.0;
  for (int32_t i = 0; i < n; ++i) {
    if (positions != nullptr) {
      x[i] = static_cast<double>(positions[i]);
    } else {
      x[i] = i < last ? static_cast<double>(i) * step : 65535.0;
    }
    if (values != nullptr) {
      y[i] = values[i];
    } else {
      y[i] = i < last ? static_cast<uint16_t>(static_cast<double>(i) * step) : 65535;
    }
  }

  if (n == 1) {
    // A single knot has no neighbour to take a slope from: the spline is that knot's constant.
    m[0] = 0.0;
    c[0] = 0.0;
    d[0] = 0.0;
  } else {
    // Tangents: secants to the neighbours, from integer value differences. Coincident positions
    // give infinite tangents; they only shape zero-width intervals, which evaluation never
    // enters for ascending knots.
    auto dy = [y](int32_t hi, int32_t lo) {
      return static_cast<double>(static_cast<int32_t>(y[hi]) - static_cast<int32_t>(y[lo]));
    };
    m[0] = dy(1, 0) / (x[1] - x[0]);
    m[last] = dy(last, last - 1) / (x[last] - x[last - 1]);
    for (int32_t i = 1; i < last; ++i) m[i] = dy(i + 1, i - 1) / (x[i + 1] - x[i - 1]);

    // Hermite coefficients of each interval: with t = x - x_i the curve is
    // d t^3 + c t^2 + m_i t + y_i, meeting both knots with tangents m_i and m_(i+1).
    for (int32_t i = 0; i < last; ++i) {
      double h = x[i + 1] - x[i];
      if (h == 0.0) h = 1e-7;
      const double delta = dy(i + 1, i) / h;
      const double s = m[i] + m[i + 1] - 2.0 * delta;
      c[i] = (delta - m[i] - s) / h;
      d[i] = s / (h * h);
    }
    c[last] = 0.0;
    d[last] = 0.0;
  }

  spline->cubic = std::move(cubic);
  spline->quadratic = std::move(quadratic);
  spline->tangents = std::move(tangents);
  spline->values = std::move(knot_values);
  spline->positions = std::move(knot_positions);
  spline->n = n;
  return kErrNone;
}

double SplineValueAt(const CurveSpline& spline, double x) {
  const double* knots = spline.positions.get();
  const int32_t last = spline.n - 1;
  if (x <= knots[0]) return spline.values.get()[0];
  if (x >= knots[last]) return spline.values.get()[last];
  // The interval whose left knot is the last knot at or below x, found by halving whatever the
  // order of the knots: for knots that do not ascend this picks one interval among several.
  int32_t lo = 0, hi = last;
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (x >= knots[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return SplineValueIn(spline, lo, x);
}

ErrorCode SplineEval16(const CurveSpline* spline, const uint16_t* in, uint16_t* out,
                       int32_t count) {
  if (in == nullptr || out == nullptr || !SplineReady(spline)) return kErrBadArgument;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = SplineSample16(SplineValueAt(*spline, static_cast<double>(in[i])));
  }
  return kErrNone;
}

ErrorCode SplineEvalD(const CurveSpline* spline, const double* in, double* out, int32_t count) {
  if (in == nullptr || out == nullptr || count < 0 || !SplineReady(spline)) return kErrBadArgument;
  for (int32_t i = 0; i < count; ++i) out[i] = SplineValueAt(*spline, in[i]);
  return kErrNone;
}

ErrorCode SplineFree(CurveSpline* spline) {
  if (spline == nullptr) return kErrBadArgument;
  spline->cubic.reset();
  spline->quadratic.reset();
  spline->tangents.reset();
  spline->values.reset();
  spline->positions.reset();
  spline->n = 0;
  return kErrNone;
}

bool SplineKnotsAscend(const CurveSpline& spline) {
  const double* x = spline.positions.get();
  for (int32_t i = 1; i < spline.n; ++i) {
    if (x[i] < x[i - 1]) return false;
  }
  return true;
}

namespace {

void EvalTable16Generic(const CurveSpline& spline, uint16_t* table) {
  SplineSweep(spline, [table](uint32_t v, double value) { table[v] = SplineSample16(value); });
}

#ifdef NOVRA_AVX2_LOOPS
#define NOVRA_SPLINE_AVX2 1
// The same loop with four doubles to a vector. Only plain multiplies, adds and selects are
// vectorised (no fused multiply-add is enabled or contracted), so each lane rounds exactly as the
// scalar code does and the table is the same bit for bit. It shares this file with the scalar form
// so that the bisection of unordered knots (SplineValueAt) and the order test inline into it as
// they do there.
__attribute__((target("avx2"))) void EvalTable16Avx2(const CurveSpline& spline, uint16_t* table) {
  SplineSweep(spline, [table](uint32_t v, double value) { table[v] = SplineSample16(value); });
}
#endif

}  // namespace

void SplineEvalTable16(const CurveSpline& spline, uint16_t* table) {
#ifdef NOVRA_SPLINE_AVX2
  if (PlanForLoop().avx2) {
    EvalTable16Avx2(spline, table);
    return;
  }
#endif
  EvalTable16Generic(spline, table);
}

}  // namespace novra
