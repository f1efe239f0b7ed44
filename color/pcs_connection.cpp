#include "color/pcs_connection.h"

#include <cstring>

#include "base/cpu.h"
#include "color/exact_divide.h"
#include "color/mat3.h"
#include "color/pcs_connection_avx2.h"
#include "color/pcs_encoding.h"
#include "color/tag_loading.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "profile/v4_tags.h"

namespace novra {
namespace {

constexpr double kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

bool Convertible(uint32_t pcs) { return pcs == kSpaceXYZ || pcs == kSpaceLab; }

// Every white is a divisor somewhere: a zero component would divide by zero.
bool WhitesUsable(const ConnectionSide& s) {
  for (int i = 0; i < 3; ++i) {
    if (s.media_white[i] == 0 || s.reference_white[i] == 0) return false;
  }
  return true;
}

bool SideUsable(const ConnectionSide& s) { return Convertible(s.pcs) && WhitesUsable(s); }

bool SameWhite(const uint16_t* a, const uint16_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

uint16_t Min16(uint32_t v) { return static_cast<uint16_t>(v > 65535u ? 65535u : v); }

void CopyTriple(uint16_t* dst, const uint16_t* src) { std::memcpy(dst, src, 3 * sizeof(uint16_t)); }

template <class T>
void CopyTriples(const T* in, T* out, uint32_t count) {
  if (in != out) std::memmove(out, in, sizeof(T) * 3 * size_t{count});
}

// ---- 16-bit ----

// Plain conversion: through white-relative XYZ and Lab when the sides differ. f = 2^30 / R turns
// D50-relative XYZ into white-relative XYZ (white 0x8000); the product is formed in 64 bits so a
// small reference white cannot wrap it.
ErrorCode Plain16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (s.pcs == d.pcs && SameWhite(s.reference_white, d.reference_white)) {
    CopyTriples(in, out, count);
    return kErrNone;
  }
  if (!Convertible(s.pcs) || !Convertible(d.pcs) || !WhitesUsable(s) || !WhitesUsable(d)) {
    return kErrBadArgument;
  }
  uint32_t f[3];
  for (int i = 0; i < 3; ++i) f[i] = (1u << 30) / s.reference_white[i];
  const bool from_xyz = s.pcs == kSpaceXYZ, to_xyz = d.pcs == kSpaceXYZ;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    uint16_t lab[3];
    if (from_xyz) {
      uint16_t w[3];
      for (int i = 0; i < 3; ++i) {
        const uint64_t v = (uint64_t{in[i]} * f[i]) >> 15;
        w[i] = static_cast<uint16_t>(v > 65535u ? 65535u : v);
      }
      if (const ErrorCode e = XyzToLab16(w, lab); e != kErrNone) return e;
    } else {
      CopyTriple(lab, in);
    }
    if (to_xyz) {
      uint16_t c[3];
      if (const ErrorCode e = LabToXyz16(lab, c); e != kErrNone) return e;
      for (int i = 0; i < 3; ++i) out[i] = Min16((uint32_t{c[i]} * d.reference_white[i]) >> 15);
    } else {
      CopyTriple(out, lab);
    }
  }
  return kErrNone;
}

// One triple of a side's PCS to absolute XYZ. The side must be usable.
inline ErrorCode ToAbsolute16(const ConnectionSide& s, const SideDivisors& by, const uint16_t* in,
                              uint16_t* out) {
  uint16_t x[3];
  if (s.pcs == kSpaceLab) {
    if (const ErrorCode e = LabToXyz16(in, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i)
      x[i] = Min16((uint32_t{x[i]} * s.reference_white[i] + 0x4000u) >> 15);
  } else {
    CopyTriple(x, in);
  }
  for (int i = 0; i < 3; ++i) {
    out[i] = Min16(by.reference[i].Divide(uint32_t{s.media_white[i]} * x[i] + 0x4000u));
  }
  return kErrNone;
}

// One absolute XYZ triple back to a side's PCS. An XYZ side's results go straight to `out`: a
// copy of them from the stack would read six bytes that three 2-byte stores just wrote, which
// no store forwards.
inline ErrorCode FromAbsolute16(const ConnectionSide& s, const SideDivisors& by, const uint16_t* in,
                                uint16_t* out) {
  uint16_t y[3];
  uint16_t* relative = s.pcs == kSpaceLab ? y : out;
  for (int i = 0; i < 3; ++i) {
    relative[i] = Min16(by.media[i].Divide(uint32_t{in[i]} * s.reference_white[i] + 0x4000u));
  }
  if (s.pcs != kSpaceLab) return kErrNone;
  uint16_t w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = Min16(by.reference[i].Divide(uint32_t{y[i]} * 32768u + 0x4000u));
  }
  return XyzToLab16(w, out);
}

ErrorCode MediaScale16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (SameWhite(s.media_white, d.media_white) && SameWhite(s.reference_white, d.reference_white)) {
    return Plain16(r, in, out, count);
  }
  // Both sides are checked first so that a failure writes nothing.
  if (!SideUsable(s) || !SideUsable(d)) return kErrBadArgument;
  if (const ErrorCode e = SideToAbsolute16(&s, in, out, count); e != kErrNone) return e;
  return AbsoluteToSide16(&d, out, out, count);
}

#ifdef NOVRA_CONNECTION_AVX2
// Whether two arrays of `count` triples are the same or apart: a batch reads a whole group
// before writing it, which for a partial overlap would read values the scalar loop had already
// replaced.
bool SameOrApart(const uint16_t* in, const uint16_t* out, uint32_t count) {
  const size_t n = size_t{count} * 3;
  return in == out || in + n <= out || out + n <= in;
}

bool HasUnitDivisor(const SideDivisors& by) {
  for (int i = 0; i < 3; ++i) {
    if (by.reference[i].magic == 0 || by.media[i].magic == 0) return true;
  }
  return false;
}
#endif

ErrorCode Cone16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out, uint32_t count) {
  if (!SideUsable(r.source) || !SideUsable(r.destination)) return kErrBadArgument;
  double m[9];
  int32_t f[9];
  if (const ErrorCode e = ConeAdaptationMatrix(&r, m); e != kErrNone) return e;
  if (const ErrorCode e = Mat3ToFixed(m, f); e != kErrNone) return e;
  const SideDivisors by_source(r.source), by_destination(r.destination);
  uint32_t p = 0;
#ifdef NOVRA_CONNECTION_AVX2
  if (r.destination.pcs == kSpaceXYZ && SameOrApart(in, out, count) && !HasUnitDivisor(by_source) &&
      !HasUnitDivisor(by_destination) && PlanForLoop().avx2) {
    p = Cone16Avx2(r, by_source, by_destination, f, in, out, count);
    in += 3 * size_t{p}, out += 3 * size_t{p};
  }
#endif
  for (; p < count; ++p, in += 3, out += 3) {
    uint16_t x[3], a[3];
    if (const ErrorCode e = ToAbsolute16(r.source, by_source, in, x); e != kErrNone) return e;
    for (int row = 0; row < 3; ++row) {
      // s15Fixed16 times u1.15 in 64 bits; the shift drops the 16 fraction bits toward minus
      // infinity (no rounding term).
      const int64_t acc = int64_t{f[3 * row]} * x[0] + int64_t{f[3 * row + 1]} * x[1] +
                          int64_t{f[3 * row + 2]} * x[2];
      const int64_t v = acc >> 16;
      a[row] = static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    if (const ErrorCode e = FromAbsolute16(r.destination, by_destination, a, out); e != kErrNone) {
      return e;
    }
  }
  return kErrNone;
}

// ---- double ----

ErrorCode PlainD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (s.pcs == d.pcs && SameWhite(s.reference_white, d.reference_white)) {
    CopyTriples(in, out, count);
    return kErrNone;
  }
  if (!Convertible(s.pcs) || !Convertible(d.pcs) || !WhitesUsable(s) || !WhitesUsable(d)) {
    return kErrBadArgument;
  }
  const bool from_xyz = s.pcs == kSpaceXYZ, to_xyz = d.pcs == kSpaceXYZ;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    double lab[3];
    if (from_xyz) {
      double w[3];
      for (int i = 0; i < 3; ++i)
        w[i] = in[i] * 32768.0 / static_cast<double>(s.reference_white[i]);
      if (const ErrorCode e = XyzToLabD(w, lab); e != kErrNone) return e;
    } else {
      std::memcpy(lab, in, sizeof(lab));
    }
    if (to_xyz) {
      double c[3];
      if (const ErrorCode e = LabToXyzD(lab, c); e != kErrNone) return e;
      for (int i = 0; i < 3; ++i) out[i] = c[i] * DoubleFromU15(d.reference_white[i]);
    } else {
      std::memcpy(out, lab, sizeof(lab));
    }
  }
  return kErrNone;
}

inline ErrorCode ToAbsoluteD(const ConnectionSide& s, const double* in, double* out) {
  double x[3];
  if (s.pcs == kSpaceLab) {
    if (const ErrorCode e = LabToXyzD(in, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i) x[i] = x[i] * DoubleFromU15(s.reference_white[i]);
  } else {
    std::memcpy(x, in, sizeof(x));
  }
  for (int i = 0; i < 3; ++i) {
    const double ratio =
        static_cast<double>(s.media_white[i]) / static_cast<double>(s.reference_white[i]);
    out[i] = ratio * x[i];
  }
  return kErrNone;
}

inline ErrorCode FromAbsoluteD(const ConnectionSide& s, const double* in, double* out) {
  double y[3];
  for (int i = 0; i < 3; ++i) {
    const double ratio =
        static_cast<double>(s.reference_white[i]) / static_cast<double>(s.media_white[i]);
    y[i] = ratio * in[i];
  }
  if (s.pcs == kSpaceLab) {
    for (int i = 0; i < 3; ++i) y[i] = y[i] / DoubleFromU15(s.reference_white[i]);
    return XyzToLabD(y, out);
  }
  std::memcpy(out, y, sizeof(y));
  return kErrNone;
}

ErrorCode MediaScaleD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  if (SameWhite(s.media_white, d.media_white) && SameWhite(s.reference_white, d.reference_white)) {
    return PlainD(r, in, out, count);
  }
  if (!SideUsable(s) || !SideUsable(d)) return kErrBadArgument;
  if (const ErrorCode e = SideToAbsoluteD(&s, in, out, count); e != kErrNone) return e;
  return AbsoluteToSideD(&d, out, out, count);
}

ErrorCode ConeD(const ConnectionRecord& r, const double* in, double* out, uint32_t count) {
  if (!SideUsable(r.source) || !SideUsable(r.destination)) return kErrBadArgument;
  double m[9];
  if (const ErrorCode e = ConeAdaptationMatrix(&r, m); e != kErrNone) return e;
  for (uint32_t p = 0; p < count; ++p, in += 3, out += 3) {
    double x[3];
    if (const ErrorCode e = ToAbsoluteD(r.source, in, x); e != kErrNone) return e;
    if (const ErrorCode e = Mat3Apply(m, x, x); e != kErrNone) return e;
    if (const ErrorCode e = FromAbsoluteD(r.destination, x, out); e != kErrNone) return e;
  }
  return kErrNone;
}

bool CanConvert(const ConnectionSide* side, const void* in, const void* out) {
  return side != nullptr && in != nullptr && out != nullptr && SideUsable(*side);
}

// One of the side conversions over count triples, after checking that the side can be used.
template <class T, class Convert>
ErrorCode EachTriple(const ConnectionSide* side, const T* in, T* out, uint32_t count,
                     Convert convert) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  for (uint32_t p = 0; p < count; ++p) {
    if (const ErrorCode e = convert(*side, in + 3 * p, out + 3 * p); e != kErrNone) return e;
  }
  return kErrNone;
}

// Whether a media white read from `wtpt` is the PCS white, D50, within the rounding of its
// encodings (one u1.15 step).
bool IsD50(const uint16_t* white) {
  for (int i = 0; i < 3; ++i) {
    const int d = white[i] - kD50WhiteU15[i];
    if (d < -1 || d > 1) return false;
  }
  return true;
}

// A version-4 profile keeps the PCS white in `wtpt` where the medium's own white was adapted to
// D50 (display profiles always so); the chromatic adaptation tag tells how. The medium's white is
// that adaptation undone: chad^-1 x wtpt, the white a version-2 profile of the same medium writes
// in `wtpt` itself. Leaves the side as it is for version-2 profiles, a white other than D50, or
// no usable `chad`. Loads every tag.
ErrorCode UnadaptMediaWhite(ProfileHandle profile, ConnectionSide* side) {
  const ProfileHeader* h = GetProfileHeader(profile);
  if (h == nullptr || (h->version >> 24) < 4 || !IsD50(side->media_white)) return kErrNone;
  const TagLoad load = LoadModelTags(profile, kSelectAll);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  int32_t chad[9], w[3];
  if (!GetS15ArrayTag(profile, Sig("chad"), chad, 9)) return kErrNone;
  if (!GetXYZTag(profile, Sig("wtpt"), &w[0], &w[1], &w[2])) return kErrNone;
  double m[9], white[3];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<double>(chad[i]) / 65536.0;
  if (Mat3Invert(m, m) != kErrNone) return kErrNone;
  for (int i = 0; i < 3; ++i) white[i] = static_cast<double>(w[i]) / 65536.0;
  if (Mat3Apply(m, white, white) != kErrNone) return kErrNone;
  uint16_t u15[3];
  for (int i = 0; i < 3; ++i) {
    // The same range as a white read from `wtpt`: inside (0, 2.0) and not 0 in u1.15.
    if (!(white[i] > 0.0 && white[i] < 2.0)) return kErrNone;
    u15[i] = static_cast<uint16_t>(white[i] * 32768.0);
    if (u15[i] == 0) return kErrNone;
  }
  CopyTriple(side->media_white, u15);
  return kErrNone;
}

// Whether the side of the junction renders through version-4 perceptual tables: a version-4
// profile, a perceptual or saturation intent, and the lattice tag of its direction present.
// Loads every tag of the profile to find out.
ErrorCode UsesV4PerceptualTables(ProfileHandle profile, int32_t intent, bool source, bool* uses) {
  *uses = false;
  const ProfileHeader* h = GetProfileHeader(profile);
  const int32_t code = intent & 0xFF;
  if (h == nullptr || (h->version >> 24) < 4 || (code != 0 && code != 2)) return kErrNone;
  const TagLoad load = LoadModelTags(profile, kSelectAll);
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  *uses = FindTag(ProfileOf(profile), Sig(source ? "A2B0" : "B2A0")).data != nullptr;
  return kErrNone;
}

bool IsVersion2Perceptual(ProfileHandle profile, int32_t intent) {
  const ProfileHeader* h = GetProfileHeader(profile);
  const int32_t code = intent & 0xFF;
  return h != nullptr && (h->version >> 24) < 4 && (code == 0 || code == 2);
}

// The 16-bit Lab code of a double, rounded to nearest and clamped (NaN to 0).
inline uint16_t LabCode16(double code) {
  const double v = code + 0.5;
  return !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

// One triple of the source's 16-bit values (XYZ u1.15 or 16-bit Lab) through `scale`, which
// changes D50-relative XYZ in natural units in place, back in the same encoding. `white` is the
// source's reference white in natural units.
template <class Scale>
inline ErrorCode ScaleSourceTriple16(const ConnectionSide& s, const double* white,
                                     const uint16_t* in, uint16_t* out, Scale scale) {
  double x[3];
  if (s.pcs == kSpaceXYZ) {
    for (int i = 0; i < 3; ++i) x[i] = DoubleFromU15(in[i]);
  } else {
    const double lab[3] = {in[0] / 652.8, (in[1] - 32768.0) / 256.0, (in[2] - 32768.0) / 256.0};
    if (const ErrorCode e = LabToXyzD(lab, x); e != kErrNone) return e;
    for (int i = 0; i < 3; ++i) x[i] *= white[i];
  }
  scale(x);
  if (s.pcs == kSpaceXYZ) {
    for (int i = 0; i < 3; ++i) out[i] = DoubleToU15(x[i]);
    return kErrNone;
  }
  for (int i = 0; i < 3; ++i) x[i] /= white[i];
  double lab[3];
  if (const ErrorCode e = XyzToLabArithD(x, lab); e != kErrNone) return e;
  out[0] = LabCode16(lab[0] * 652.8);
  out[1] = LabCode16(lab[1] * 256.0 + 32768.0);
  out[2] = LabCode16(lab[2] * 256.0 + 32768.0);
  return kErrNone;
}

// One triple with the record's version-2/4 perceptual black scaling.
inline ErrorCode ScaleBlackTriple16(const ConnectionRecord& r, const double* white,
                                    const uint16_t* in, uint16_t* out) {
  return ScaleSourceTriple16(r.source, white, in, out,
                             [&r](double* x) { ScalePerceptualBlack(r.black_scaling, x); });
}

// Black-point compensation on one triple of D50-relative XYZ: scale, then offset, per component.
inline void CompensateBlack(const BlackPointScaling& b, double* x) {
  for (int i = 0; i < 3; ++i) x[i] = b.scale[i] * x[i] + b.offset[i];
}

// The source's 16-bit values with the record's black scaling, in the same encoding.
ErrorCode ScaleBlack16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  const ConnectionSide& s = r.source;
  if (!SideUsable(s)) return kErrBadArgument;
  double white[3];
  for (int i = 0; i < 3; ++i) white[i] = DoubleFromU15(s.reference_white[i]);
  uint32_t p = 0;
#ifdef NOVRA_CONNECTION_AVX2
  if (s.pcs == kSpaceLab && SameOrApart(in, out, count) && PlanForLoop().avx2) {
    p = ScaleLabBlack16Avx2(r.black_scaling, white, in, out, count);
  }
#endif
  for (; p < count; ++p) {
    if (const ErrorCode e = ScaleBlackTriple16(r, white, in + 3 * p, out + 3 * p); e != kErrNone) {
      return e;
    }
  }
  return kErrNone;
}

// The source's 16-bit values with the record's black-point compensation, in the same encoding.
// Both sides are checked first, so that a junction the conversion after it refuses writes nothing.
ErrorCode CompensateBlack16(const ConnectionRecord& r, const uint16_t* in, uint16_t* out,
                            uint32_t count) {
  const ConnectionSide& s = r.source;
  if (!SideUsable(s) || !SideUsable(r.destination)) return kErrBadArgument;
  double white[3];
  for (int i = 0; i < 3; ++i) white[i] = DoubleFromU15(s.reference_white[i]);
  uint32_t p = 0;
#ifdef NOVRA_CONNECTION_AVX2
  if (s.pcs == kSpaceLab && SameOrApart(in, out, count) && PlanForLoop().avx2) {
    p = CompensateLabBlack16Avx2(r.black_points, white, in, out, count);
  }
#endif
  const BlackPointScaling& b = r.black_points;
  for (; p < count; ++p) {
    const ErrorCode e = ScaleSourceTriple16(s, white, in + 3 * p, out + 3 * p,
                                            [&b](double* x) { CompensateBlack(b, x); });
    if (e != kErrNone) return e;
  }
  return kErrNone;
}

// The intent a black point is detected at: the code's low byte, and perceptual for a code no
// tag answers to, whose stage renders through the perceptual tables.
int32_t DetectionIntent(int32_t intent) {
  const int32_t code = intent & 0xFF;
  return code > 3 ? 0 : code;
}

// The compensation of a junction, or none (`compensates` false) when either side is absolute
// colorimetric or the two blacks are equal.
ErrorCode JunctionCompensation(const ProfileHandle* profiles, const int32_t* intents,
                               bool* compensates, BlackPointScaling* scaling) {
  *compensates = false;
  const int32_t is = DetectionIntent(intents[0]), id = DetectionIntent(intents[1]);
  if (is == 3 || id == 3) return kErrNone;
  BlackPoint source, destination;
  if (const ErrorCode e = DetectSourceBlackPoint(profiles[0], is, &source); e != kErrNone) {
    return e;
  }
  if (const ErrorCode e = DetectDestinationBlackPoint(profiles[1], id, &destination);
      e != kErrNone) {
    return e;
  }
  if (const ErrorCode e = ComputeBlackPointScaling(source.xyz, destination.xyz, scaling);
      e != kErrNone) {
    return e;
  }
  *compensates = !IsIdentityScaling(*scaling);
  return kErrNone;
}

bool IsCone(uint32_t option) {
  return option == ConnectPerceptualCone || option == ConnectBradford || option == ConnectVonKries;
}

}  // namespace

ErrorCode FillConnectionSide(ProfileHandle profile, ConnectionSide* side) {
  if (side == nullptr || ProfileOf(profile) == nullptr) return kErrBadArgument;
  side->pcs = kSpaceXYZ;
  CopyTriple(side->media_white, kD50WhiteU15);
  CopyTriple(side->reference_white, kD50WhiteU15);
  const TagLoad load = LoadModelTags(profile, kSelectWhitePoint | kSelectBlackPoint);
  side->pcs = GetProfileHeader(profile)->pcs;
  // Without white-point tags the side keeps D50; without memory there is no telling.
  if (load == TagLoad::kOutOfMemory) return kErrMemory;
  if (load != TagLoad::kLoaded) return kErrNone;
  int32_t w[3];
  if (!GetXYZTag(profile, Sig("wtpt"), &w[0], &w[1], &w[2])) return kErrNone;
  for (int32_t c : w) {
    // Beyond 2.0 a white cannot be held in u1.15; halved to 0 it would be a divisor of 0.
    if (c <= 1 || c >= 0x20000) return kErrNone;
  }
  for (int i = 0; i < 3; ++i) side->media_white[i] = static_cast<uint16_t>(w[i] >> 1);
  // Every rule that weighs a medium's white, absolute scaling and cone adaptation alike, sees the
  // same white for a version-4 profile as for its version-2 twin.
  return UnadaptMediaWhite(profile, side);
}

ErrorCode PrepareConnection(const ProfileHandle* profiles, const int32_t* intents, uint32_t option,
                            ConnectionRecord* record) {
  return PrepareConnection(profiles, intents, option, false, record);
}

ErrorCode PrepareConnection(const ProfileHandle* profiles, const int32_t* intents, uint32_t option,
                            bool compensate_black, ConnectionRecord* record) {
  if (profiles == nullptr || intents == nullptr || record == nullptr) return kErrBadArgument;
  ConnectionRecord r{};
  if (const ErrorCode e = FillConnectionSide(profiles[0], &r.source); e != kErrNone) return e;
  if (const ErrorCode e = FillConnectionSide(profiles[1], &r.destination); e != kErrNone) return e;
  const ProfileHeader& hs = *GetProfileHeader(profiles[0]);
  const ProfileHeader& hd = *GetProfileHeader(profiles[1]);
  const int32_t is = intents[0], id = intents[1];
  if (option == ConnectNone || option == ConnectMediaScale || option == ConnectBradford ||
      option == ConnectVonKries) {
    r.option = option;
  } else if (hs.color_space == hs.pcs) {
    r.option = id == 3 ? ConnectMediaScale : ConnectNone;
  } else if (hd.color_space == hd.pcs) {
    r.option = is == 3 ? ConnectMediaScale : ConnectNone;
  } else if (is == 0 && id == 0) {
    r.option = ConnectPerceptualCone;
  } else if (is == 3 || id == 3) {
    // Only the absolute side keeps its medium; the other is taken as a perfect white.
    r.option = ConnectMediaScale;
    constexpr uint16_t kUnit[3] = {0x8000, 0x8000, 0x8000};
    if (is != 3) CopyTriple(r.source.media_white, kUnit);
    if (id != 3) CopyTriple(r.destination.media_white, kUnit);
  } else {
    r.option = ConnectNone;
  }
  // Perceptual blacks of the two versions meet: scaled when exactly one side renders through
  // version-4 perceptual tables and the other is a version-2 profile.
  // The other side is looked at first: finding a version-4 side's tables loads its tags.
  bool source_v4 = false, destination_v4 = false;
  if (IsVersion2Perceptual(profiles[1], id)) {
    if (const ErrorCode e = UsesV4PerceptualTables(profiles[0], is, true, &source_v4);
        e != kErrNone) {
      return e;
    }
  }
  if (IsVersion2Perceptual(profiles[0], is)) {
    if (const ErrorCode e = UsesV4PerceptualTables(profiles[1], id, false, &destination_v4);
        e != kErrNone) {
      return e;
    }
  }
  if (source_v4) r.black_scaling = -1;
  if (destination_v4) r.black_scaling = 1;
  if (compensate_black) {
    // The compensation finds each side's own black, the version-4 perceptual reference medium's
    // included, so it takes over from the scaling between the two versions' blacks: from the
    // reference black to the black a version-2 destination really prints rather than to 0, and
    // from a version-2 source's black (0 for a display) to the reference black as before.
    if (const ErrorCode e =
            JunctionCompensation(profiles, intents, &r.compensates_black, &r.black_points);
        e != kErrNone) {
      return e;
    }
    if (r.compensates_black) r.black_scaling = 0;
  }
  // A monitor's colours go to paper as they would look under daylight.
  if (hs.device_class == kClassMonitor && hd.device_class == kClassPrinter &&
      r.option != ConnectNone && r.option != ConnectMediaScale) {
    CopyTriple(r.destination.media_white, kD65WhiteU15);
  }
  *record = r;
  return kErrNone;
}

void ScalePerceptualBlack(int32_t direction, double* xyz) {
  if (direction == 0) return;
  for (int i = 0; i < 3; ++i) {
    const double b = kPerceptualReferenceBlack[i];
    const double keep = 1.0 - b / kD50Xyz[i];
    xyz[i] = direction > 0 ? xyz[i] * keep + b : (xyz[i] - b) / keep;
  }
}

ErrorCode ConnectPcs16(const ConnectionRecord* record, const uint16_t* in, uint16_t* out,
                       uint32_t count) {
  if (record == nullptr || in == nullptr || out == nullptr) return kErrBadArgument;
  if (count == 0) return kErrNone;
  if (record->compensates_black) {
    // The compensated source values take the place of the input.
    if (const ErrorCode e = CompensateBlack16(*record, in, out, count); e != kErrNone) return e;
    in = out;
  } else if (record->black_scaling != 0) {
    // The scaled source values take the place of the input.
    if (const ErrorCode e = ScaleBlack16(*record, in, out, count); e != kErrNone) return e;
    in = out;
  }
  if (record->option == ConnectMediaScale) return MediaScale16(*record, in, out, count);
  if (IsCone(record->option)) return Cone16(*record, in, out, count);
  return Plain16(*record, in, out, count);
}

ErrorCode ConnectPcsD(const ConnectionRecord* record, const double* in, double* out,
                      uint32_t count) {
  if (record == nullptr || in == nullptr || out == nullptr) return kErrBadArgument;
  if (count == 0) return kErrNone;
  if (record->compensates_black || record->black_scaling != 0) {
    const ConnectionSide& s = record->source;
    if (!SideUsable(s)) return kErrBadArgument;
    for (uint32_t p = 0; p < count; ++p) {
      double x[3];
      if (s.pcs == kSpaceXYZ) {
        std::memcpy(x, in + 3 * p, sizeof(x));
      } else if (const ErrorCode e = LabToXyzD(in + 3 * p, x); e != kErrNone) {
        return e;
      } else {
        for (int i = 0; i < 3; ++i) x[i] *= DoubleFromU15(s.reference_white[i]);
      }
      if (record->compensates_black) {
        CompensateBlack(record->black_points, x);
      } else {
        ScalePerceptualBlack(record->black_scaling, x);
      }
      if (s.pcs == kSpaceXYZ) {
        std::memcpy(out + 3 * p, x, sizeof(x));
        continue;
      }
      for (int i = 0; i < 3; ++i) x[i] /= DoubleFromU15(s.reference_white[i]);
      if (const ErrorCode e = XyzToLabArithD(x, out + 3 * p); e != kErrNone) return e;
    }
    in = out;
  }
  if (record->option == ConnectMediaScale) return MediaScaleD(*record, in, out, count);
  if (IsCone(record->option)) return ConeD(*record, in, out, count);
  return PlainD(*record, in, out, count);
}

ErrorCode ConeAdaptationMatrix(const ConnectionRecord* record, double* m) {
  if (record == nullptr || m == nullptr) return kErrBadArgument;
  const double* a = kIdentity3;
  const double* b = kIdentity3;
  switch (record->option) {
    case ConnectPerceptualCone:
      a = kPerceptualCone, b = kPerceptualConeInverse;
      break;
    case ConnectBradford:
      a = kBradfordCone, b = kBradfordConeInverse;
      break;
    case ConnectVonKries:
      a = kVonKriesCone, b = kVonKriesConeInverse;
      break;
    default:
      break;
  }
  double ws[3], wd[3];
  for (int i = 0; i < 3; ++i) {
    ws[i] = DoubleFromU15(record->source.media_white[i]);
    wd[i] = DoubleFromU15(record->destination.media_white[i]);
  }
  double s[3], d[3];
  if (const ErrorCode e = Mat3Apply(a, ws, s); e != kErrNone) return e;
  if (const ErrorCode e = Mat3Apply(a, wd, d); e != kErrNone) return e;
  const double scale[9] = {d[0] / s[0], 0, 0, 0, d[1] / s[1], 0, 0, 0, d[2] / s[2]};
  double t[9];
  if (const ErrorCode e = Mat3Multiply(b, scale, t); e != kErrNone) return e;
  return Mat3Multiply(t, a, m);
}

ErrorCode SideToAbsolute16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  const SideDivisors by(*side);
  return EachTriple(side, in, out, count,
                    [&by](const ConnectionSide& s, const uint16_t* i, uint16_t* o) {
                      return ToAbsolute16(s, by, i, o);
                    });
}

ErrorCode AbsoluteToSide16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count) {
  if (!CanConvert(side, in, out)) return kErrBadArgument;
  const SideDivisors by(*side);
  return EachTriple(side, in, out, count,
                    [&by](const ConnectionSide& s, const uint16_t* i, uint16_t* o) {
                      return FromAbsolute16(s, by, i, o);
                    });
}

ErrorCode SideToAbsoluteD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count) {
  return EachTriple(side, in, out, count, ToAbsoluteD);
}

ErrorCode AbsoluteToSideD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count) {
  return EachTriple(side, in, out, count, FromAbsoluteD);
}

}  // namespace novra
