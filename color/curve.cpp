#include "color/curve.h"

#include <cstring>

#include "base/math_functions.h"
#include "base/sig.h"
#include "color/pcs_encoding.h"
#include "color/spline.h"

namespace novra {
namespace {

constexpr uint32_t kGammaCount = 1;
constexpr uint32_t kCompleteCount = kCurveTableEntries;

// A curve this long cannot be described by a curve tag; refuse it before reading entries.
bool CurveArgumentsValid(uint32_t count, const uint16_t* entries) {
  return count <= kCompleteCount && (count == 0 || entries != nullptr);
}

double GammaOf(const uint16_t* entries) { return static_cast<double>(entries[0]) / 256.0; }
// The exponent of the inverse. A zero exponent inverts to an infinite one: 0 everywhere but 65535
// at the top.
double InverseGammaOf(const uint16_t* entries) { return 256.0 / static_cast<double>(entries[0]); }

// (v / 65535)^gamma in 0 ... 65535, rounded. The power of a base in 0 ... 1 stays in 0 ... 1; the
// clamp only keeps the conversion defined.
uint16_t GammaSample(uint32_t v, double gamma) {
  const double r = Pow(static_cast<double>(v) / 65535.0, gamma) * 65535.0 + 0.5;
  if (!(r >= 0.0)) return 0;
  return r >= 65535.0 ? 65535 : static_cast<uint16_t>(r);
}

// The forward spline of sampled entries: knots evenly spread, values the entries.
ErrorCode BuildForwardSpline(CurveSpline* spline, uint32_t count, const uint16_t* entries) {
  return SplineBuild(spline, nullptr, entries, static_cast<int32_t>(count));
}

// Lightness code of a relative luminance.
uint16_t CodeOfY(double y) { return LightnessToCode(LightnessFromY(y)); }

// The codes CodeOfY gives, for the luminances of a table's entries in turn, without a cube root
// per entry. Code k is given from Lower(k), the luminance where the rounded lightness reaches
// k - 1/2, up to Lower(k + 1): a cube, cheap to form. The code is kept from the entry before and
// moved while the luminance lies outside its range; a luminance within a relative 1e-9 of either
// end, a jump of more than a few codes, or one at the foot of the lightness curve takes CodeOfY
// itself. 1e-9 of the luminance is at least 5e-6 of a code step there, and CodeOfY and the cubes
// err by less than 1e-9 of a step, so no entry differs from CodeOfY.
class LightnessCodes {
 public:
  uint16_t Of(double y) {
    if (!(y > kCubeFrom) || !(y < 2.0)) return Reset(y);
    int step = 0;
    while (code_ > 1 && y < Lower(code_)) {
      if (++step > kWalk) return Reset(y);
      --code_;
    }
    while (code_ < 65535 && y >= Lower(code_ + 1)) {
      if (++step > kWalk) return Reset(y);
      ++code_;
    }
    const double margin = y * 1e-9;
    if (y - Lower(code_) <= margin) return Reset(y);
    if (code_ < 65535 && Lower(code_ + 1) - y <= margin) return Reset(y);
    return static_cast<uint16_t>(code_);
  }

 private:
  // Above the knee of the lightness curve (0.008856) with room; below it CodeOfY is linear.
  static constexpr double kCubeFrom = 0.009;
  static constexpr int kWalk = 8;

  static double Lower(uint32_t k) {
    const double f = (static_cast<double>(k) - 0.5) * (1.0 / (655.35 * 116.0)) + 16.0 / 116.0;
    return f * f * f;
  }
  uint16_t Reset(double y) {
    const uint16_t c = CodeOfY(y);
    code_ = c == 0 ? 1 : c;
    return c;
  }

  uint32_t code_ = 1;
};

}  // namespace

void FillIdentityTable(uint16_t* table) {
  for (uint32_t v = 0; v < kCurveTableEntries; ++v) table[v] = static_cast<uint16_t>(v);
}

bool IsIdentityTable(const uint16_t* table) {
  // Or-ed differences keep the loop free of early exits, so it vectorises.
  uint32_t differs = 0;
  for (uint32_t v = 0; v < kCurveTableEntries; ++v) differs |= table[v] ^ v;
  return differs == 0;
}

ErrorCode BuildCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table) {
  if (table == nullptr || !CurveArgumentsValid(count, entries)) return kErrBadArgument;
  if (count == 0 || IsTwoPointIdentity(count, entries)) {
    FillIdentityTable(table);
    return kErrNone;
  }
  if (count == kGammaCount) {
    const double gamma = GammaOf(entries);
    for (uint32_t v = 0; v < kCurveTableEntries; ++v) table[v] = GammaSample(v, gamma);
    return kErrNone;
  }
  if (count == kCompleteCount) {
    if (entries != table) std::memmove(table, entries, kCurveTableEntries * sizeof(uint16_t));
    return kErrNone;
  }
  CurveSpline spline;  // copies the entries, so table may be entries
  if (const ErrorCode e = BuildForwardSpline(&spline, count, entries); e != kErrNone) return e;
  SplineEvalTable16(spline, table);
  return SplineFree(&spline);
}

ErrorCode BuildInverseCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table) {
  if (table == nullptr || !CurveArgumentsValid(count, entries)) return kErrBadArgument;
  // The line from 0 to 65535 is its own inverse.
  if (count == 0 || IsTwoPointIdentity(count, entries)) {
    FillIdentityTable(table);
    return kErrNone;
  }
  if (count == kGammaCount) {
    const double gamma = InverseGammaOf(entries);
    for (uint32_t v = 0; v < kCurveTableEntries; ++v) table[v] = GammaSample(v, gamma);
    return kErrNone;
  }
  // The curve's points swapped: positions are the entries (in whatever order they come), values
  // the evenly spread inputs. A complete table is inverted the same way.
  CurveSpline spline;
  if (const ErrorCode e = SplineBuild(&spline, entries, nullptr, static_cast<int32_t>(count));
      e != kErrNone) {
    return e;
  }
  SplineEvalTable16(spline, table);
  return SplineFree(&spline);
}

namespace {

// The curve (or its inverse) at n points: what the whole table holds at each. Bisecting the
// spline at each point finds the interval the table's walk over ascending knots gives it.
ErrorCode EvalCurveAt(bool inverse, uint32_t count, const uint16_t* entries, const uint16_t* in,
                      uint16_t* out, int32_t n) {
  if (in == nullptr || out == nullptr || !CurveArgumentsValid(count, entries))
    return kErrBadArgument;
  if (n <= 0) return kErrNone;
  const size_t points = static_cast<size_t>(n);
  if (count == 0) {
    if (in != out) std::memmove(out, in, points * sizeof(uint16_t));
    return kErrNone;
  }
  if (count == kGammaCount) {
    const double gamma = inverse ? InverseGammaOf(entries) : GammaOf(entries);
    for (size_t i = 0; i < points; ++i) out[i] = GammaSample(in[i], gamma);
    return kErrNone;
  }
  if (!inverse && count == kCompleteCount) {
    for (size_t i = 0; i < points; ++i) out[i] = entries[in[i]];
    return kErrNone;
  }
  CurveSpline spline;
  const ErrorCode built = inverse ? SplineBuild(&spline, entries, nullptr, int32_t(count))
                                  : BuildForwardSpline(&spline, count, entries);
  if (built != kErrNone) return built;
  if (const ErrorCode e = SplineEval16(&spline, in, out, n); e != kErrNone) return e;
  return SplineFree(&spline);
}

}  // namespace

ErrorCode EvalCurve(uint32_t count, const uint16_t* entries, const uint16_t* in, uint16_t* out,
                    int32_t n) {
  return EvalCurveAt(false, count, entries, in, out, n);
}

ErrorCode EvalInverseCurve(uint32_t count, const uint16_t* entries, const uint16_t* in,
                           uint16_t* out, int32_t n) {
  return EvalCurveAt(true, count, entries, in, out, n);
}

ErrorCode BuildLightnessCurveTable(uint32_t space, uint32_t count, const uint16_t* entries,
                                   uint16_t* table, double factor) {
  if (table == nullptr || !CurveArgumentsValid(count, entries)) return kErrBadArgument;
  const bool xyz = space == kSpaceXYZ;

  LightnessCodes codes;
  if (count == 0 || count == kGammaCount || count == kCompleteCount) {
    const double gamma = count == kGammaCount ? GammaOf(entries) : 1.0;
    // A complete table may be the output table: entry v is read before table[v] is written.
    for (uint32_t v = 0; v < kCurveTableEntries; ++v) {
      const uint32_t s = count == kCompleteCount ? entries[v] : v;
      double y;
      if (xyz) {
        y = DoubleFromU15(s);
        if (count == kGammaCount) y = Pow(y, gamma);
        y = y * factor;
      } else {
        y = static_cast<double>(s) / 65535.0;
        if (count == kGammaCount) y = Pow(y, gamma);
      }
      table[v] = codes.Of(y);
    }
    return kErrNone;
  }

  CurveSpline spline;
  if (const ErrorCode e = BuildForwardSpline(&spline, count, entries); e != kErrNone) return e;
  if (xyz) {
    // The u1.15 output is the spline's 16-bit sample, as a table of the curve would hold it.
    SplineSweep(spline, [table, factor, &codes](uint32_t v, double value) {
      table[v] = codes.Of(DoubleFromU15(SplineSample16(value)) * factor);
    });
  } else {
    // Here the spline's own value, unclamped, is the relative output.
    SplineSweep(spline, [table, &codes](uint32_t v, double value) {
      table[v] = codes.Of(value / 65535.0);
    });
  }
  return SplineFree(&spline);
}

namespace {

// Long runs of 16-bit values (a whole lattice, a set of output curves) repeat codes: each distinct
// code is converted once and remembered. Short runs convert directly. Either way every value is
// the one the direct conversion gives.
constexpr int32_t kMemoAbove = 65536;

template <class Convert>
ErrorCode ConvertCodes(const uint16_t* in, uint16_t* out, int32_t n, Convert convert) {
  if (n <= kMemoAbove) {
    for (int32_t i = 0; i < n; ++i) out[i] = convert(in[i]);
    return kErrNone;
  }
  Owned<uint16_t> memo = AllocOwned<uint16_t>(65536);
  Owned<uint8_t> known(static_cast<uint8_t*>(AllocZeroed(65536 / 8)));
  if (!memo || !known) return kErrMemory;
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t v = in[i];
    uint8_t& bits = known.get()[v >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (v & 7));
    if ((bits & bit) == 0) {
      memo.get()[v] = convert(v);
      bits = static_cast<uint8_t>(bits | bit);
    }
    out[i] = memo.get()[v];
  }
  return kErrNone;
}

}  // namespace

ErrorCode LightnessCodesToLinear(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n,
                                 double factor) {
  if (in == nullptr || out == nullptr) return kErrBadArgument;
  const bool xyz = space == kSpaceXYZ;
  return ConvertCodes(in, out, n, [xyz, factor](uint16_t code) -> uint16_t {
    const double y = YFromLightness(static_cast<double>(code) / 655.35);
    if (xyz) return DoubleToU15(y * factor);
    // Codes run from L* 0 to L* 100, so y stays in 0 ... 1 and only the top can round over.
    const double r = y * 65535.0 + 0.5;
    return r >= 65535.0 ? 65535 : static_cast<uint16_t>(r);
  });
}

ErrorCode LinearToLightnessCodes(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n) {
  if (in == nullptr || out == nullptr) return kErrBadArgument;
  const bool xyz = space == kSpaceXYZ;
  return ConvertCodes(in, out, n, [xyz](uint16_t v) {
    return CodeOfY(xyz ? DoubleFromU15(v) : static_cast<double>(v) / 65535.0);
  });
}

bool SameCurve(CurveView a, CurveView b) {
  if (a.count != b.count) return false;
  if (a.count == 0 || a.entries == b.entries) return true;
  if (a.entries == nullptr || b.entries == nullptr) return false;
  return std::memcmp(a.entries, b.entries, sizeof(uint16_t) * a.count) == 0;
}

namespace {

// Calls build(c, table) for each channel whose curve (and factor) no earlier channel has, and
// copy(c, table, earlier) for the others: the table is a function of the curve alone, and RGB
// profiles usually share one tone curve among their three channels.
template <class Build, class Copy>
ErrorCode ForEachDistinctCurve(const CurveView* curves, const double* factors, int channels,
                               uint16_t* region, Build&& build, Copy&& copy) {
  const auto factor = [factors](int c) { return factors != nullptr ? factors[c] : 1.0; };
  for (int c = 0; c < channels; ++c) {
    uint16_t* table = region + static_cast<size_t>(c) * kCurveTableEntries;
    int same = -1;
    for (int d = 0; d < c && same < 0; ++d) {
      if (factor(d) == factor(c) && SameCurve(curves[d], curves[c])) same = d;
    }
    if (same >= 0) {
      copy(table, region + static_cast<size_t>(same) * kCurveTableEntries);
      continue;
    }
    if (const ErrorCode e = build(c, factor(c), table); e != kErrNone) return e;
  }
  return kErrNone;
}

ErrorCode BuildWholeTable(CurveTableKind kind, uint32_t space, CurveView curve, double factor,
                          uint16_t* table) {
  switch (kind) {
    case CurveTableKind::kForward:
      return BuildCurveTable(curve, table);
    case CurveTableKind::kLightness:
      return BuildLightnessCurveTable(space, curve, table, factor);
    case CurveTableKind::kInverse:
      return BuildInverseCurveTable(curve, table);
  }
  return kErrBadArgument;
}

}  // namespace

ErrorCode BuildCurveTables(CurveTableKind kind, uint32_t space, const CurveView* curves,
                           const double* factors, int channels, uint16_t* region) {
  return ForEachDistinctCurve(
      curves, factors, channels, region,
      [&](int c, double factor, uint16_t* table) {
        return BuildWholeTable(kind, space, curves[c], factor, table);
      },
      [](uint16_t* table, const uint16_t* earlier) {
        std::memcpy(table, earlier, kCurveTableEntries * sizeof(uint16_t));
      });
}

ErrorCode BuildCurveTableEntries(CurveTableKind kind, uint32_t space, const CurveView* curves,
                                 const double* factors, int channels, const uint16_t* points,
                                 int32_t n, uint16_t* region) {
  if (kind == CurveTableKind::kLightness) {
    return BuildCurveTables(kind, space, curves, factors, channels, region);
  }
  if (points == nullptr || n <= 0) return n == 0 ? kErrNone : kErrBadArgument;
  Owned<uint16_t> values = AllocOwned<uint16_t>(static_cast<size_t>(n));
  if (!values) return kErrMemory;
  uint16_t* v = values.get();
  return ForEachDistinctCurve(
      curves, factors, channels, region,
      [&](int c, double, uint16_t* table) {
        const ErrorCode e =
            kind == CurveTableKind::kForward
                ? EvalCurve(curves[c], points, v, n)
                : EvalInverseCurve(curves[c].count, curves[c].entries, points, v, n);
        if (e != kErrNone) return e;
        for (int32_t i = 0; i < n; ++i) table[points[i]] = v[i];
        return kErrNone;
      },
      [&](uint16_t* table, const uint16_t* earlier) {
        for (int32_t i = 0; i < n; ++i) table[points[i]] = earlier[points[i]];
      });
}

}  // namespace novra
