#include "color/parametric_curve.h"

#include "base/alloc.h"
#include "base/math_functions.h"
#include "color/curve.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

double S15(int32_t v) { return static_cast<double>(v) / 65536.0; }

// (ax + b)^g, with a negative base taken as 0 (its power is not real).
double PowerTerm(double a, double b, double g, double x) {
  const double base = a * x + b;
  return base > 0.0 ? Pow(base, g) : 0.0;
}

// Whether x lies on the power side of the type 1 and 2 threshold x >= -b/a. A zero slope has no
// threshold: the power side holds everywhere when the constant base is not negative.
bool OnPowerSide(double a, double b, double x) {
  if (a == 0.0) return b >= 0.0;
  return x >= -b / a;
}

// (1 + t)^g for |t| <= kStepLimit by its binomial series to the t^4 term; the next term is below
// 1e-13 relative for the exponents profiles carry (|g| < 16).
constexpr double kStepLimit = 1.0 / 1024.0;
double BinomialStep(double g, double t) {
  return 1.0 + g * t *
                   (1.0 + (g - 1.0) / 2.0 * t *
                              (1.0 + (g - 2.0) / 3.0 * t * (1.0 + (g - 3.0) / 4.0 * t)));
}

// The power terms (a x + b)^g at the table inputs x = v / 65535, taken in rising v, without a
// power function per entry: along a run of consecutive inputs each value is the previous one
// times (1 + step / base)^g, by the series above; an exact power starts the run afresh every 64
// entries, after a gap, and wherever the base is too small for the series (near a zero base the
// relative step grows). Negative bases give 0. Relative error stays below 1e-12, far under the
// half unit a 16-bit entry rounds away.
class PowerRun {
 public:
  PowerRun(double a, double b, double g) : a_(a), b_(b), g_(g), step_(a / 65535.0) {}

  double At(uint32_t v) {
    const double base = a_ * (static_cast<double>(v) / 65535.0) + b_;
    if (!(base > 0.0)) {
      run_ = 0;
      return 0.0;
    }
    const double t = run_ > 0 ? step_ / last_base_ : 0.0;
    if (run_ == 0 || run_ >= 64 || v != last_v_ + 1 || !(t <= kStepLimit && t >= -kStepLimit)) {
      last_ = Pow(base, g_);
      run_ = 1;
    } else {
      last_ *= BinomialStep(g_, t);
      ++run_;
    }
    last_base_ = base;
    last_v_ = v;
    return last_;
  }

 private:
  double a_, b_, g_, step_;
  double last_ = 0.0, last_base_ = 0.0;
  uint32_t last_v_ = 0, run_ = 0;
};

// Rounds and clamps a function value to a 16-bit entry, as EvalParametric clamps.
uint16_t Entry(double y) {
  if (!(y > 0.0)) return 0;
  return y < 1.0 ? static_cast<uint16_t>(y * 65535.0 + 0.5) : 65535;
}

}  // namespace

double EvalParametric(const ParametricCurve& c, double x) {
  const double g = S15(c.params[0]), a = S15(c.params[1]), b = S15(c.params[2]);
  const double cc = S15(c.params[3]), d = S15(c.params[4]), e = S15(c.params[5]);
  const double f = S15(c.params[6]);
  double y;
  switch (c.function) {
    case 0:
      y = x > 0.0 ? Pow(x, g) : (g == 0.0 ? 1.0 : 0.0);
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
    const ParametricCurve& c = curve.para;
    if (ParametricParamCount(c.function) == 0) return kErrBadArgument;
    const double g = S15(c.params[0]), a = S15(c.params[1]), b = S15(c.params[2]);
    const double cc = S15(c.params[3]), d = S15(c.params[4]), e = S15(c.params[5]);
    const double f = S15(c.params[6]);
    // Function 0 is the power term with a = 1, b = 0.
    PowerRun power = c.function == 0 ? PowerRun(1.0, 0.0, g) : PowerRun(a, b, g);
    for (uint32_t v = 0; v < kCurveTableEntries; ++v) {
      const double x = static_cast<double>(v) / 65535.0;
      double y;
      switch (c.function) {
        case 0:
          y = v == 0 ? (g == 0.0 ? 1.0 : 0.0) : power.At(v);
          break;
        case 1:
          y = OnPowerSide(a, b, x) ? power.At(v) : 0.0;
          break;
        case 2:
          y = OnPowerSide(a, b, x) ? power.At(v) + cc : cc;
          break;
        case 3:
          y = x >= d ? power.At(v) : cc * x;
          break;
        default:
          y = x >= d ? power.At(v) + e : cc * x + f;
          break;
      }
      table[v] = Entry(y);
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
