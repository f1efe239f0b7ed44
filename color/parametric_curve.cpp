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

// (1 + t)^g by its binomial series to the t^4 term, for steps t that keep both |t| <= 1/1024 and
// |g t| <= 1/64. The first term left out, C(g, 5) t^5, is then at most 1.4e-11 relative (at
// g = -16, |t| = 1/1024) however steep the exponent, since beyond |g| = 16 it is about
// (g t)^5 / 120; the terms after it shrink by a factor of about |g t| each. Up to |g| = 16 the
// first bound implies the second (16 / 1024 is 1/64 exactly), so there the series serves the
// steps it always has and the tables keep their bytes. A steeper exponent narrows the steps: for
// x^g with |g| >= 1024 no step between table inputs is small enough, and every entry is an exact
// power. The coefficients (g - k) / (k + 1) depend on g alone and are formed once.
constexpr double kStepLimit = 1.0 / 1024.0;
constexpr double kExponentStepLimit = 1.0 / 64.0;
struct BinomialSeries {
  explicit BinomialSeries(double exponent)
      : g(exponent), c1((g - 1.0) / 2.0), c2((g - 2.0) / 3.0), c3((g - 3.0) / 4.0) {}
  double Step(double t) const {
    return 1.0 + g * t * (1.0 + c1 * t * (1.0 + c2 * t * (1.0 + c3 * t)));
  }
  // Whether the series may carry a run across the step t; false for NaN.
  bool Serves(double t) const {
    if (!(t <= kStepLimit && t >= -kStepLimit)) return false;
    const double gt = g * t;
    return gt <= kExponentStepLimit && gt >= -kExponentStepLimit;
  }
  double g, c1, c2, c3;
};

// The power terms (a x + b)^g at the table inputs x = v / 65535, taken in rising v, without a
// power function per entry: along a run of consecutive inputs each value is the previous one
// times (1 + step / base)^g, by the series above; an exact power starts the run afresh every 64
// entries, after a gap, and wherever the base is too small for the series (near a zero base the
// relative step grows). Negative bases give 0. Over the 63 steps of a run the relative error
// stays below 1e-9 (measured against long double at exponents from 1/65536 to 32768 either way:
// 7.6e-10 at g = -16, 4.8e-10 at g = 1000, 3e-12 from 1024 on), which moves an entry of 65535 units
// by less than 1e-4 of a unit.
//
// The caller hands in each input's base and, for the series, t = step / (the base one input
// earlier) and the series at t: they are independent from entry to entry and computed in passes
// over a block, which leaves only the product along a run carried from entry to entry.
class PowerRun {
 public:
  explicit PowerRun(const BinomialSeries& series) : series_(series) {}

  double At(uint32_t v, double base, double t, double series) {
    if (!(base > 0.0)) {
      run_ = 0;
      return 0.0;
    }
    // A run continues only from the input just before, whose base is the one t was formed with.
    if (run_ == 0 || run_ >= 64 || v != last_v_ + 1 || !series_.Serves(t)) {
      last_ = Pow(base, series_.g);
      run_ = 1;
    } else {
      last_ *= series;
      ++run_;
    }
    last_v_ = v;
    return last_;
  }

 private:
  const BinomialSeries& series_;
  double last_ = 0.0;
  uint32_t last_v_ = 0, run_ = 0;
};

// Entries computed per pass of the table build: the block's inputs, bases and series terms.
constexpr uint32_t kTableBlock = 512;

// Rounds and clamps a function value to a 16-bit entry, as EvalParametric clamps.
uint16_t Entry(double y) {
  if (!(y > 0.0)) return 0;
  return y < 1.0 ? static_cast<uint16_t>(y * 65535.0 + 0.5) : 65535;
}

// How the table of one curve is formed at each input u, in the expressions the whole table and
// single entries both use: the input x, the base of the power term, whether the walk up the table
// takes the power term at u, and the series term that carries a run from u - 1 to u.
struct TableRule {
  explicit TableRule(const ParametricCurve& c)
      : function(c.function),
        g(S15(c.params[0])),
        a(S15(c.params[1])),
        b(S15(c.params[2])),
        cc(S15(c.params[3])),
        d(S15(c.params[4])),
        e(S15(c.params[5])),
        f(S15(c.params[6])),
        // Function 0 is the power term with a = 1, b = 0.
        pa(c.function == 0 ? 1.0 : a),
        pb(c.function == 0 ? 0.0 : b),
        step(pa / 65535.0),
        series(g) {}

  static double X(uint32_t u) { return static_cast<double>(static_cast<int32_t>(u)) / 65535.0; }
  double Base(double x) const { return pa * x + pb; }
  // Whether the walk up the table takes the power term at input u (x), for function type kF.
  template <int kF>
  bool OnPowerOf(uint32_t u, double x) const {
    if constexpr (kF == 0) return u != 0;
    if constexpr (kF == 1 || kF == 2) return OnPowerSide(a, b, x);
    return x >= d;
  }
  // The curve's value at input u (x) from the power term `power` there: the formula of type kF.
  template <int kF>
  double ValueOf(uint32_t u, double x, double power) const {
    if constexpr (kF == 0) return u == 0 ? (g == 0.0 ? 1.0 : 0.0) : power;
    if constexpr (kF == 1) return OnPowerSide(a, b, x) ? power : 0.0;
    if constexpr (kF == 2) return OnPowerSide(a, b, x) ? power + cc : cc;
    if constexpr (kF == 3) return x >= d ? power : cc * x;
    return x >= d ? power + e : cc * x + f;
  }
  bool OnPower(uint32_t u, double x) const {
    switch (function) {
      case 0:
        return OnPowerOf<0>(u, x);
      case 1:
      case 2:
        return OnPowerOf<1>(u, x);
      default:
        return OnPowerOf<3>(u, x);
    }
  }
  double Value(uint32_t u, double x, double power) const {
    switch (function) {
      case 0:
        return ValueOf<0>(u, x, power);
      case 1:
        return ValueOf<1>(u, x, power);
      case 2:
        return ValueOf<2>(u, x, power);
      case 3:
        return ValueOf<3>(u, x, power);
      default:
        return ValueOf<4>(u, x, power);
    }
  }

  uint16_t function;
  double g, a, b, cc, d, e, f, pa, pb, step;
  BinomialSeries series;
};

// Entries v0 ... v0 + n - 1 of the table of function type `kFunction`, from the block's inputs,
// bases and series terms; one instance per type keeps the choice of formula out of the loop.
template <int kFunction>
void FillTableBlock(const TableRule& p, uint32_t v0, uint32_t n, const double* x,
                    const double* base, const double* t, const double* term, PowerRun* power,
                    uint16_t* table) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = v0 + i;
    // The run is stateful: it is asked for the power term only where the table takes it.
    const double term_here =
        p.OnPowerOf<kFunction>(v, x[i]) ? power->At(v, base[i], t[i], term[i]) : 0.0;
    table[v] = Entry(p.ValueOf<kFunction>(v, x[i], term_here));
  }
}

using FillTableBlockFn = void (*)(const TableRule&, uint32_t, uint32_t, const double*,
                                  const double*, const double*, const double*, PowerRun*,
                                  uint16_t*);
constexpr FillTableBlockFn kFillTableBlock[5] = {
    FillTableBlock<0>, FillTableBlock<1>, FillTableBlock<2>, FillTableBlock<3>, FillTableBlock<4>};

void BuildParametricTable(const TableRule& p, uint16_t* table) {
  PowerRun power(p.series);
  double x[kTableBlock], base[kTableBlock], t[kTableBlock], term[kTableBlock];
  double before = 0.0;  // the base one input before the block
  for (uint32_t v0 = 0; v0 < kCurveTableEntries; v0 += kTableBlock) {
    for (uint32_t i = 0; i < kTableBlock; ++i) {
      x[i] = TableRule::X(v0 + i);
      base[i] = p.Base(x[i]);
    }
    t[0] = p.step / before;
    for (uint32_t i = 1; i < kTableBlock; ++i) t[i] = p.step / base[i - 1];
    for (uint32_t i = 0; i < kTableBlock; ++i) term[i] = p.series.Step(t[i]);
    before = base[kTableBlock - 1];
    kFillTableBlock[p.function < 4 ? p.function : 4](p, v0, kTableBlock, x, base, t, term, &power,
                                                     table);
  }
}

// The least u in [1, 65535] where a predicate that changes at most once along u first differs
// from its value at 1; 65536 when it never does.
template <class Predicate>
uint32_t FirstChange(const Predicate& holds) {
  const bool at_one = holds(1u);
  uint32_t lo = 1, hi = kCurveTableEntries;  // holds(lo) == at_one; any change lies in (lo, hi]
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (holds(mid) == at_one) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

// Single entries of the table, each the value the whole table holds there. Along the table a run
// continues at u exactly where u - 1 takes the power term with a positive base and the step from
// it is small enough for the series. Each of those three conditions changes at most once along u
// (the input, and so the base, is monotonic in u, and the step's size falls as the base grows), so
// runs continue on one interval [first, end) and start afresh everywhere else; inside it a fresh
// power starts the run again every 64 entries from first - 1. An entry is then one power at its
// run's start and the series terms up to it, multiplied in the table's order.
class TableEntries {
 public:
  explicit TableEntries(const TableRule& p) : p_(p) {
    // The conditions that start holding as u grows bound the interval from below, those that stop
    // holding bound it from above; a constant one (zero slope) can be taken for either.
    const bool rising = p.pa >= 0.0;
    first_ = FindFirst([&](uint32_t u) {
      if (!p_.OnPower(u - 1, TableRule::X(u - 1))) return false;
      return !rising || BaseAndStepHold(u);
    });
    end_ =
        rising ? kCurveTableEntries : FindFirstNot([&](uint32_t u) { return BaseAndStepHold(u); });
  }

  uint16_t At(uint32_t v) const {
    const double x = TableRule::X(v);
    double power = 0.0;
    if (p_.OnPower(v, x) && p_.Base(x) > 0.0) power = PowerTerm(v);
    return Entry(p_.Value(v, x, power));
  }

 private:
  // u >= 1: u - 1 has a positive base and the step from it suits the series.
  bool BaseAndStepHold(uint32_t u) const {
    const double before = p_.Base(TableRule::X(u - 1));
    if (!(before > 0.0)) return false;
    return p_.series.Serves(p_.step / before);
  }
  // Least u >= 1 where a condition that only starts holding holds (65536: nowhere).
  template <class Predicate>
  static uint32_t FindFirst(const Predicate& holds) {
    return holds(1u) ? 1 : FirstChange(holds);
  }
  // Least u >= 1 where a condition that only stops holding fails (65536: nowhere).
  template <class Predicate>
  static uint32_t FindFirstNot(const Predicate& holds) {
    return !holds(1u) ? 1 : FirstChange(holds);
  }

  // The power term at v, which takes it with a positive base.
  double PowerTerm(uint32_t v) const {
    uint32_t start = v;
    if (v >= first_ && v < end_) {
      const uint32_t fresh = first_ - 1;
      start = fresh + (v - fresh) / 64 * 64;
    }
    double y = Pow(p_.Base(TableRule::X(start)), p_.g);
    for (uint32_t u = start + 1; u <= v; ++u) {
      y *= p_.series.Step(p_.step / p_.Base(TableRule::X(u - 1)));
    }
    return y;
  }

  const TableRule& p_;
  uint32_t first_ = 0, end_ = 0;
};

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

ErrorCode BuildToneCurveEntries(const ToneCurve& curve, const uint16_t* codes, int32_t count,
                                uint16_t* table) {
  if (table == nullptr || (codes == nullptr && count != 0) || count < 0) return kErrBadArgument;
  if (curve.type != kTypeParametric) return BuildToneCurveTable(curve, table);
  if (ParametricParamCount(curve.para.function) == 0) return kErrBadArgument;
  const TableRule rule(curve.para);
  const TableEntries entries(rule);
  for (int32_t i = 0; i < count; ++i) table[codes[i]] = entries.At(codes[i]);
  return kErrNone;
}

ErrorCode BuildToneCurveTable(const ToneCurve& curve, uint16_t* table) {
  if (table == nullptr) return kErrBadArgument;
  if (curve.type == kTypeParametric) {
    const ParametricCurve& c = curve.para;
    if (ParametricParamCount(c.function) == 0) return kErrBadArgument;
    BuildParametricTable(TableRule(c), table);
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
