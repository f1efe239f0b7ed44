// Tone curves in their compact form, expanded to 65536-entry tables forward and inverse, and
// composed with CIE lightness for channels that are linear in light.
//
// A curve is (count, entries): count 0 is the identity, 1 a gamma whose entry is the exponent in
// u8.8 (256 = 1.0), 2 ... 65535 evenly spaced samples over 0 ... 65535, 65536 a complete table.
// Longer curves are refused (11). Every function returns kErrNone or the code of its failure:
// 11 for refused arguments, 1 when memory runs out. Entries are native 16-bit values; they may be
// null when count is 0.
#ifndef NOVRA_COLOR_CURVE_H_
#define NOVRA_COLOR_CURVE_H_

#include <cstdint>

#include "base/error_code.h"

namespace novra {

constexpr uint32_t kCurveTableEntries = 65536;

// A curve held elsewhere (a curve tag of a profile, a LUT's input or output table), viewed
// without ownership.
struct CurveView {
  uint32_t count;
  const uint16_t* entries;
};

// Whether a sampled curve is the two-entry line from 0 to 65535. Both of its spline tangents are
// the secant, so the spline is the identity and sweeping it gives table[v] = v exactly; builders
// write that table without the sweep.
inline bool IsTwoPointIdentity(uint32_t count, const uint16_t* entries) {
  return count == 2 && entries != nullptr && entries[0] == 0 && entries[1] == 65535;
}
// table[v] = v.
void FillIdentityTable(uint16_t* table);
// Whether table[v] = v for every one of the 65536 entries.
bool IsIdentityTable(const uint16_t* table);

// table[v] = the curve at v. entries may be table itself.
ErrorCode BuildCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table);
// table[v] = the input at which the curve reaches v: the spline through (entry k, k's position).
ErrorCode BuildInverseCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table);
// out[i] = the curve at in[i] for n points, without building a table.
ErrorCode EvalCurve(uint32_t count, const uint16_t* entries, const uint16_t* in, uint16_t* out,
                    int32_t n);
// out[i] = the inverse at in[i] for n points: the value BuildInverseCurveTable puts at in[i],
// computed for those points alone.
ErrorCode EvalInverseCurve(uint32_t count, const uint16_t* entries, const uint16_t* in,
                           uint16_t* out, int32_t n);

// table[v] = the lightness code of the curve's output at v. For space XYZ the output is u1.15
// and is scaled by factor before its lightness is taken; for any other space 65535 is 1.0 and
// factor is not used.
ErrorCode BuildLightnessCurveTable(uint32_t space, uint32_t count, const uint16_t* entries,
                                   uint16_t* table, double factor);
// The linear values (u1.15 scaled by factor for XYZ, 0 ... 65535 otherwise) whose lightness
// codes are in[i]. With the reciprocal factor this undoes BuildLightnessCurveTable.
ErrorCode LightnessCodesToLinear(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n,
                                 double factor);
// The lightness codes of linear values; in and out may be the same.
ErrorCode LinearToLightnessCodes(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n);

// Whether two curves are the same function: same count and same entries.
bool SameCurve(CurveView a, CurveView b);

// How BuildCurveTables expands each curve.
enum class CurveTableKind {
  kForward,    // BuildCurveTable
  kLightness,  // BuildLightnessCurveTable with the channel's factor
  kInverse,    // BuildInverseCurveTable
};

// Expands one curve per channel into consecutive 65536-entry tables of `region`. A channel whose
// curve (and factor) repeats an earlier channel's gets a copy of that table: the table is a
// function of the curve alone, and RGB profiles usually share one tone curve among their three
// channels. `factors` may be null for kForward and kInverse, which take none.
ErrorCode BuildCurveTables(CurveTableKind kind, uint32_t space, const CurveView* curves,
                           const double* factors, int channels, uint16_t* region);

// As BuildCurveTables, but only the entries at the n `points` of each table are computed, for a
// record that keeps no others (an 8-bit record reduced from a 16-bit one); the other entries are
// left as they were. Each computed entry is the one the whole table would hold. kLightness
// tables are built whole.
ErrorCode BuildCurveTableEntries(CurveTableKind kind, uint32_t space, const CurveView* curves,
                                 const double* factors, int channels, const uint16_t* points,
                                 int32_t n, uint16_t* region);

inline ErrorCode BuildCurveTable(CurveView curve, uint16_t* table) {
  return BuildCurveTable(curve.count, curve.entries, table);
}
inline ErrorCode BuildInverseCurveTable(CurveView curve, uint16_t* table) {
  return BuildInverseCurveTable(curve.count, curve.entries, table);
}
inline ErrorCode EvalCurve(CurveView curve, const uint16_t* in, uint16_t* out, int32_t n) {
  return EvalCurve(curve.count, curve.entries, in, out, n);
}
inline ErrorCode BuildLightnessCurveTable(uint32_t space, CurveView curve, uint16_t* table,
                                          double factor) {
  return BuildLightnessCurveTable(space, curve.count, curve.entries, table, factor);
}

}  // namespace novra

#endif  // NOVRA_COLOR_CURVE_H_
