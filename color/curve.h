// Tone curves in their compact form, expanded to 65536-entry tables forward and inverse, and
// composed with CIE lightness for channels that are linear in light.
//
// A curve is (count, entries): count 0 is the identity, 1 a gamma whose entry is the exponent in
// u8.8 (256 = 1.0), 2 ... 65535 evenly spaced samples over 0 ... 65535, 65536 a complete table.
// Longer curves are refused. Entries are native 16-bit values; they may be null when count is 0.
#ifndef NOVRA_COLOR_CURVE_H_
#define NOVRA_COLOR_CURVE_H_

#include <cstdint>

namespace novra {

constexpr uint32_t kCurveTableEntries = 65536;

// A curve held elsewhere (a curve tag of a profile, a LUT's input or output table), viewed
// without ownership.
struct CurveView {
  uint32_t count;
  const uint16_t* entries;
};

// table[v] = the curve at v. entries may be table itself.
int BuildCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table);
// table[v] = the input at which the curve reaches v: the spline through (entry k, k's position).
int BuildInverseCurveTable(uint32_t count, const uint16_t* entries, uint16_t* table);
// out[i] = the curve at in[i] for n points, without building a table.
int EvalCurve(uint32_t count, const uint16_t* entries, const uint16_t* in, uint16_t* out,
              int32_t n);

// table[v] = the lightness code of the curve's output at v. For space XYZ the output is u1.15
// and is scaled by factor before its lightness is taken; for any other space 65535 is 1.0 and
// factor is not used.
int BuildLightnessCurveTable(uint32_t space, uint32_t count, const uint16_t* entries,
                             uint16_t* table, double factor);
// The linear values (u1.15 scaled by factor for XYZ, 0 ... 65535 otherwise) whose lightness
// codes are in[i]. With the reciprocal factor this undoes BuildLightnessCurveTable.
int LightnessCodesToLinear(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n,
                           double factor);
// The lightness codes of linear values; in and out may be the same.
int LinearToLightnessCodes(uint32_t space, const uint16_t* in, uint16_t* out, int32_t n);

inline int BuildCurveTable(CurveView curve, uint16_t* table) {
  return BuildCurveTable(curve.count, curve.entries, table);
}
inline int BuildInverseCurveTable(CurveView curve, uint16_t* table) {
  return BuildInverseCurveTable(curve.count, curve.entries, table);
}
inline int EvalCurve(CurveView curve, const uint16_t* in, uint16_t* out, int32_t n) {
  return EvalCurve(curve.count, curve.entries, in, out, n);
}
inline int BuildLightnessCurveTable(uint32_t space, CurveView curve, uint16_t* table,
                                    double factor) {
  return BuildLightnessCurveTable(space, curve.count, curve.entries, table, factor);
}

}  // namespace novra

#endif  // NOVRA_COLOR_CURVE_H_
