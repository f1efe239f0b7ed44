// Tone curves of either profile type turned into complete 65536-entry tables: sampled curves by
// the same expansion as every other sampled curve (color/curve.h), parametric curves by
// evaluating their function at each of the 65536 inputs.
#ifndef NOVRA_COLOR_PARAMETRIC_CURVE_H_
#define NOVRA_COLOR_PARAMETRIC_CURVE_H_

#include <cstdint>

#include "base/error_code.h"
#include "profile/v4_tags.h"

namespace novra {

// The curve's function at x (0 ... 1), with the parameters read as s15Fixed16, clamped to 0 ... 1:
//   0  x^g                      1  (ax + b)^g for x >= -b/a, else 0
//   2  (ax + b)^g + c for x >= -b/a, else c
//   3  (ax + b)^g for x >= d, else cx
//   4  (ax + b)^g + e for x >= d, else cx + f
// A negative base has no real power of a fractional exponent; it is taken as 0.
double EvalParametric(const ParametricCurve& curve, double x);

// Whether the curve is the identity: no entries, or function 0 with exponent exactly 1.
bool IsIdentityToneCurve(const ToneCurve& curve);

// table[v] = the curve at v / 65535, times 65535, rounded; the power terms along the table come
// from a few exact powers and a series between them (relative error below 1e-9 at any exponent),
// so an entry may differ from rounding EvalParametric only where that value lies within 1e-4 of a
// half unit. 11 for a function type outside 0 ... 4 or a sampled curve longer than a complete
// table; 1 when memory runs out.
ErrorCode BuildToneCurveTable(const ToneCurve& curve, uint16_t* table);

// The entries of that table at `count` codes, for a builder that reads no others: each is the
// value the whole table holds there, at a cost that grows with the codes rather than the table.
// The other entries are left as they are. A sampled curve is expanded whole. Errors as above, and
// 11 for null codes with a count or a negative count.
ErrorCode BuildToneCurveEntries(const ToneCurve& curve, const uint16_t* codes, int32_t count,
                                uint16_t* table);

}  // namespace novra

#endif  // NOVRA_COLOR_PARAMETRIC_CURVE_H_
