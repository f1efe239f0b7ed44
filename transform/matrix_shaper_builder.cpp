#include "transform/matrix_shaper_builder.h"

#include <cstring>

#include "color/curve.h"
#include "color/mat3.h"
#include "engine/last_error.h"
#include "transform/kind_conversions.h"
#include "transform/private_curves.h"

namespace novra {
namespace {

bool AllIdentity(const ShaperModel& m) {
  return m.red.count == 0 && m.green.count == 0 && m.blue.count == 0;
}

const ShaperCurve& CurveOf(const ShaperModel& m, int c) {
  return c == 0 ? m.red : (c == 1 ? m.green : m.blue);
}

bool SameCurve(const ShaperCurve& a, const ShaperCurve& b) {
  if (a.count != b.count) return false;
  return a.count == 0 || std::memcmp(a.entries.get(), b.entries.get(), a.count * 2u) == 0;
}

// The three 65536-entry tables of a model's curves, forward or inverted. Channels whose curve
// repeats an earlier one (the usual case: one tone curve for all three) copy its table instead of
// evaluating it again.
bool BuildChannelTables(const ShaperModel& m, bool inverse, uint16_t* tables) {
  for (int c = 0; c < 3; ++c) {
    uint16_t* table = tables + c * kCurve16Entries;
    int same = -1;
    for (int earlier = 0; earlier < c && same < 0; ++earlier) {
      if (SameCurve(CurveOf(m, earlier), CurveOf(m, c))) same = earlier;
    }
    if (same >= 0) {
      std::memcpy(table, tables + same * kCurve16Entries, kCurve16Bytes);
      continue;
    }
    const CurveView curve = CurveOf(m, c).View();
    if (!(inverse ? BuildInverseCurveTable(curve, table) : BuildCurveTable(curve, table))) {
      return false;
    }
  }
  return true;
}

// Which curve regions the record keeps. Output curves when the destination has any real curve
// (an identity channel among them gets an identity table); input curves are dropped only when
// every source curve is an identity and output curves are kept, so at most one region goes.
uint32_t ShaperLayout(const ShaperModel& source, const ShaperModel* destination) {
  const bool output = !AllIdentity(*destination);
  if (!output) return LayoutNoOutputCurves;
  return AllIdentity(source) ? LayoutNoInputCurves : LayoutBothCurves;
}

// Element q of a double matrix as a 12-bit fixed-point coefficient: half added, truncated toward
// zero, held below 0x7FFF.
int16_t CoefficientQ12(double q) {
  double v = q * 4096.0 + 0.5;
  if (v > 32767.0) v = 32767.0;
  if (v < -32768.0) v = -32768.0;
  return static_cast<int16_t>(v);
}

// The matrix from source linear RGB to destination linear RGB: the source primaries carried
// across the junction, expressed in the destination primaries.
bool FoldedMatrix(const ShaperModel& source, const ShaperModel& destination,
                  const ConnectionRecord& connection, int16_t* out) {
  double a[9], b[9];
  for (int i = 0; i < 9; ++i) {
    a[i] = source.matrix[i] * (1.0 / 65536.0);
    b[i] = destination.matrix[i] * (1.0 / 65536.0);
  }
  if (!Mat3Invert(b, b)) return false;
  double primaries[9];  // three XYZ triples, red, green, blue
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) primaries[3 * c + r] = a[3 * r + c];
  }
  if (!ConnectPcsD(&connection, primaries, primaries, 3)) return false;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) a[3 * r + c] = primaries[3 * c + r];
  }
  double q[9];
  if (!Mat3Multiply(b, a, q)) return false;
  for (int i = 0; i < 9; ++i) out[i] = CoefficientQ12(q[i]);
  return true;
}

}  // namespace

RecordPtr BuildShaperRecord(const ShaperModel* source, const ShaperModel* destination,
                            const ConnectionRecord* connection) {
  // Without a destination there is no matrix to fold the junction into: refused rather than
  // leaving the matrix unset.
  if (source == nullptr || destination == nullptr || connection == nullptr) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  const uint32_t layout = ShaperLayout(*source, destination);
  RecordPtr r = AllocMatrix16(3, 3, layout);
  if (!r) return nullptr;
  r->inputSpace = source->input_space;
  r->outputSpace = destination->input_space;
  if (r->inputCurvesOffset != 0) {
    uint16_t* tables = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
    for (int c = 0; c < 3; ++c) {
      if (!BuildCurveTable(CurveOf(*source, c).View(), tables + c * kCurve16Entries))
        return nullptr;
    }
  }
  if (!FoldedMatrix(*source, *destination, *connection,
                    RegionAt<int16_t>(r.get(), r->tableOffset))) {
    return nullptr;
  }
  if (r->outputCurvesOffset != 0 &&
      !BuildChannelTables(*destination, true, RegionAt<uint16_t>(r.get(), r->outputCurvesOffset))) {
    return nullptr;
  }
  return r;
}

RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count) {
  if (profiles == nullptr || intents == nullptr) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  if (count == 1) {
    // A single profile opens its model but has no destination to meet: refused.
    ShaperModelPtr only(OpenShaperModel(profiles[0]));
    return BuildShaperRecord(only.get(), nullptr, nullptr);
  }
  if (count != 2) return nullptr;
  const uint32_t option = options ? options[0] : 0;
  Owned<ConnectionRecord> connection = AllocOwned<ConnectionRecord>();
  if (!connection) {
    SetLastError(kErrMemory);
    return nullptr;
  }
  if (!PrepareConnection(profiles, intents, option, connection.get())) return nullptr;
  ShaperModelPtr source(OpenShaperModel(profiles[0]));
  if (!source) return nullptr;
  ShaperModelPtr destination(OpenShaperModel(profiles[1]));
  if (!destination) return nullptr;
  RecordPtr t = BuildShaperRecord(source.get(), destination.get(), connection.get());
  if (t && source->input_space == kSpaceRGB && destination->input_space == kSpaceRGB &&
      !ApplyPrivateCurves(t.get(), profiles[0], profiles[1])) {
    return nullptr;
  }
  return t;
}

RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count) {
  if (profiles == nullptr || intents == nullptr || count == 0) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  RecordPtr t16 = BuildMatrixShaper16(profiles, intents, options, count);
  if (!t16) return nullptr;
  return MatrixShaper16To8(t16.get());
}

RecordPtr MatrixShaper16To8(const TransformRecord* r) {
  if (r == nullptr) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  RecordPtr w = AllocMatrix8(r->inputChannels, r->outputChannels);
  if (!w) return nullptr;
  w->inputSpace = r->inputSpace;
  w->outputSpace = r->outputSpace;
  w->intentHistory = r->intentHistory;
  w->reserved = r->reserved;
  ReduceInputCurves(r->inputCurvesOffset ? RegionAt<uint16_t>(r, r->inputCurvesOffset) : nullptr,
                    RegionAt<uint16_t>(w.get(), w->inputCurvesOffset), r->inputChannels);
  std::memcpy(RegionAt<int16_t>(w.get(), w->tableOffset), RegionAt<int16_t>(r, r->tableOffset),
              size_t{r->inputChannels} * r->outputChannels * sizeof(int16_t));
  ReduceOutputCurves(r->outputCurvesOffset ? RegionAt<uint16_t>(r, r->outputCurvesOffset) : nullptr,
                     RegionAt<uint8_t>(w.get(), w->outputCurvesOffset), r->outputChannels);
  return w;
}

}  // namespace novra
