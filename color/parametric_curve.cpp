#include "color/parametric_curve.h"

#include "base/alloc.h"
#include "base/power.h"
#include "color/curve.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

double S15(int32_t v) { return static_cast<double>(v) / 65536.0; }

// (ax + b)^g, with a negative base taken as 0 (its power is not real).
double PowerTerm(double a, double b, double g, double x) {
  const double base = a * x + b;
  return base > 0.0 ? Power(base, g) : 0.0;
}

// Whether x lies on the power side of the type 1 and 2 threshold x >= -b/a. A zero slope has no
// threshold: the power side holds everywhere when the constant base is not negative.
bool OnPowerSide(double a, double b, double x) {
  if (a == 0.0) return b >= 0.0;
  return x >= -b / a;
}

}  // namespace

double EvalParametric(const ParametricCurve& c, double x) {
  const double g = S15(c.params[0]), a = S15(c.params[1]), b = S15(c.params[2]);
  const double cc = S15(c.params[3]), d = S15(c.params[4]), e = S15(c.params[5]);
  const double f = S15(c.params[6]);
  double y;
  switch (c.function) {
    case 0:
      y = x > 0.0 ? Power(x, g) : (g == 0.0 ? 1.0 : 0.0);
      break;
    case 1:
      y = OnPowerSide(a, b, x) ? PowerTerm(a, b, g, x) : 0.0;
      break;
    case 2:
      y = OnPowerSide(a, b, x) ? PowerTerm(a, b, g, x) + cc : cc;
      break;
    case 3:
      y = x >= d ? PowerTerm(a, b, g, x) : cc * x;
      break;
    case 4:
      y = x >= d ? PowerTerm(a, b, g, x) + e : cc * x + f;
      break;
    default:
      y = 0.0;
      break;
  }
  // NaN fails both comparisons and lands on 0.
  if (!(y > 0.0)) return 0.0;
  return y < 1.0 ? y : 1.0;
}

bool IsIdentityToneCurve(const ToneCurve& curve) {
  if (curve.type == kTypeParametric) {
    return curve.para.function == 0 && curve.para.params[0] == 0x10000;
  }
  return curve.count == 0;
}

ErrorCode BuildToneCurveTable(const ToneCurve& curve, uint16_t* table) {
  if (table == nullptr) return kErrBadArgument;
  if (curve.type == kTypeParametric) {
    if (ParametricParamCount(curve.para.function) == 0) return kErrBadArgument;
    for (uint32_t v = 0; v < kCurveTableEntries; ++v) {
      const double y = EvalParametric(curve.para, static_cast<double>(v) / 65535.0);
      table[v] = static_cast<uint16_t>(y * 65535.0 + 0.5);
    }
    return kErrNone;
  }
  if (curve.count > kCurveTableEntries) return kErrBadArgument;
  if (curve.count == 0) return BuildCurveTable(0, nullptr, table);
  // The entries may be big-endian (inside a pipeline tag): bring them into native order in the
  // table itself, which the expansion may take as its source.
  Owned<uint16_t> native;
  uint16_t* entries = table;
  if (curve.count != kCurveTableEntries && curve.count > 1) {
    native = AllocOwned<uint16_t>(curve.count);
    if (!native) return kErrMemory;
    entries = native.get();
  }
  for (uint32_t k = 0; k < curve.count; ++k) entries[k] = ToneCurveEntry(curve, k);
  return BuildCurveTable(curve.count, entries, table);
}

}  // namespace novra
