#include "transform/matrix_shaper_builder.h"

#include <cstring>

#include "color/curve.h"
#include "color/mat3.h"
#include "transform/kind_conversions.h"
#include "transform/private_curves.h"

namespace novra {
namespace {

bool AllIdentity(const ShaperModel& m) {
  return m.red.count == 0 && m.green.count == 0 && m.blue.count == 0;
}

// The entries of 65536-entry curve tables a record will be read at: `count` codes, or every entry
// when `codes` is null.
using KeptCodes = ShaperCodes;
constexpr KeptCodes kEveryEntry = {};

// The three 65536-entry tables of a model's curves, forward or inverted, at the kept entries. The
// tables of a record with a partial set are cleared first, so no entry is left undefined.
ErrorCode BuildChannelTables(const ShaperModel& m, CurveTableKind kind, KeptCodes kept,
                             uint16_t* tables) {
  const bool inverse = kind == CurveTableKind::kInverse;
  const CurveView curves[3] = {inverse ? m.red.InverseView() : m.red.View(),
                               inverse ? m.green.InverseView() : m.green.View(),
                               inverse ? m.blue.InverseView() : m.blue.View()};
  if (kept.codes == nullptr) return BuildCurveTables(kind, 0, curves, nullptr, 3, tables);
  std::memset(tables, 0, 3 * size_t{kCurve16Bytes});
  return BuildCurveTableEntries(kind, 0, curves, nullptr, 3, kept.codes, kept.count, tables);
}

// The codes an 8-bit record samples its 16-bit curves at, made at compile time.
struct ReducedCodes {
  uint16_t input[kInput8Entries];
  uint16_t output[kOutput8Entries];
  constexpr ReducedCodes() : input(), output() {
    for (uint32_t j = 0; j < kInput8Entries; ++j) input[j] = ReducedInputCode(j);
    for (uint32_t k = 0; k < kOutput8Entries; ++k) output[k] = ReducedOutputCode(k);
  }
};
constexpr ReducedCodes kReducedCodes;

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
ErrorCode FoldedMatrix(const ShaperModel& source, const ShaperModel& destination,
                       const ConnectionRecord& connection, int16_t* out) {
  double a[9], b[9];
  for (int i = 0; i < 9; ++i) {
    a[i] = source.matrix[i] * (1.0 / 65536.0);
    b[i] = destination.matrix[i] * (1.0 / 65536.0);
  }
  if (const ErrorCode e = Mat3Invert(b, b); e != kErrNone) return e;
  double primaries[9];  // three XYZ triples, red, green, blue
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) primaries[3 * c + r] = a[3 * r + c];
  }
  if (const ErrorCode e = ConnectPcsD(&connection, primaries, primaries, 3); e != kErrNone) {
    return e;
  }
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) a[3 * r + c] = primaries[3 * c + r];
  }
  double q[9];
  if (const ErrorCode e = Mat3Multiply(b, a, q); e != kErrNone) return e;
  for (int i = 0; i < 9; ++i) out[i] = CoefficientQ12(q[i]);
  return kErrNone;
}

RecordPtr BuildShaperRecordAt(const ShaperModel* source, const ShaperModel* destination,
                              const ConnectionRecord* connection, KeptCodes input, KeptCodes output,
                              ErrorCode* error) {
  *error = kErrNone;
  // Without a destination there is no matrix to fold the junction into: refused rather than
  // leaving the matrix unset.
  if (source == nullptr || destination == nullptr || connection == nullptr) {
    return NullWith(error, kErrBadArgument);
  }
  const uint32_t layout = ShaperLayout(*source, destination);
  RecordPtr r = AllocMatrix16(3, 3, layout);
  if (!r) return NullWith(error, kErrMemory);
  r->inputSpace = source->input_space;
  r->outputSpace = destination->input_space;
  if (r->inputCurvesOffset != 0) {
    *error = BuildChannelTables(*source, CurveTableKind::kForward, input,
                                RegionAt<uint16_t>(r.get(), r->inputCurvesOffset));
    if (*error != kErrNone) return nullptr;
  }
  *error =
      FoldedMatrix(*source, *destination, *connection, RegionAt<int16_t>(r.get(), r->tableOffset));
  if (*error != kErrNone) return nullptr;
  if (r->outputCurvesOffset != 0) {
    *error = BuildChannelTables(*destination, CurveTableKind::kInverse, output,
                                RegionAt<uint16_t>(r.get(), r->outputCurvesOffset));
    if (*error != kErrNone) return nullptr;
  }
  return r;
}

// The wm16 record of a sequence, its curves computed at the entries `reduced` keeps (all when
// false): an 8-bit record reads its 16-bit curves at 256 input and 4096 output codes only, and
// inverting a curve at 65536 points to keep 4096 was most of an 8-bit creation.
RecordPtr BuildMatrixShaperRecord(const ProfileHandle* profiles, const int32_t* intents,
                                  const uint32_t* options, uint32_t count, bool reduced,
                                  bool compensate_black, ErrorCode* error) {
  *error = kErrNone;
  if (profiles == nullptr || intents == nullptr) return NullWith(error, kErrBadArgument);
  if (count == 1) {
    // A single profile opens its model but has no destination to meet: refused, whatever the
    // open gave.
    ShaperModelPtr only(OpenShaperModel(profiles[0], error));
    return BuildShaperRecord(only.get(), nullptr, nullptr, error);
  }
  if (count != 2) return nullptr;
  const uint32_t option = options ? options[0] : 0;
  Owned<ConnectionRecord> connection = AllocOwned<ConnectionRecord>();
  if (!connection) return NullWith(error, kErrMemory);
  *error = PrepareConnection(profiles, intents, option, compensate_black, connection.get());
  if (*error != kErrNone) return nullptr;
  // The matrix cannot carry the compensation's offset: left to a lattice.
  if (connection->compensates_black) return nullptr;
  // The source's curves are read forward and the destination's inverted, nothing else; a reduced
  // record reads the source's only at its input codes.
  KeptCodes input = kEveryEntry, output = kEveryEntry;
  if (reduced) {
    input = {kReducedCodes.input, int32_t{kInput8Entries}};
    output = {kReducedCodes.output, int32_t{kOutput8Entries}};
  }
  ShaperModelPtr source(OpenShaperModel(profiles[0], error, ShaperUse::kForward, input));
  if (!source) return nullptr;
  ShaperModelPtr destination(OpenShaperModel(profiles[1], error, ShaperUse::kInverse));
  if (!destination) return nullptr;
  const bool private_curves =
      source->input_space == kSpaceRGB && destination->input_space == kSpaceRGB;
  if (reduced) {
    // The source's private curve is applied to the output curves as old(T(v)), reading entries
    // anywhere: then they are built whole. (The destination's only maps input entries' values.)
    bool found = false;
    if (private_curves) {
      if (const ErrorCode e = FindPrivateCurve(profiles[0], &found); e != kErrNone) {
        return NullWith(error, e);
      }
    }
    if (found) output = kEveryEntry;
  }
  RecordPtr t =
      BuildShaperRecordAt(source.get(), destination.get(), connection.get(), input, output, error);
  if (t && private_curves) {
    *error = ApplyPrivateCurves(t.get(), profiles[0], profiles[1]);
    if (*error != kErrNone) return nullptr;
  }
  return t;
}

}  // namespace

RecordPtr BuildShaperRecord(const ShaperModel* source, const ShaperModel* destination,
                            const ConnectionRecord* connection, ErrorCode* error) {
  return BuildShaperRecordAt(source, destination, connection, kEveryEntry, kEveryEntry, error);
}

RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count, ErrorCode* error) {
  return BuildMatrixShaper16(profiles, intents, options, count, PrintOptions{}, error);
}

RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count, ErrorCode* error) {
  return BuildMatrixShaper8(profiles, intents, options, count, PrintOptions{}, error);
}

RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count, const PrintOptions& print,
                              ErrorCode* error) {
  return BuildMatrixShaperRecord(profiles, intents, options, count, false,
                                 (print.bpc_junctions & 1u) != 0, error);
}

RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count, const PrintOptions& print,
                             ErrorCode* error) {
  *error = kErrNone;
  if (profiles == nullptr || intents == nullptr || count == 0) {
    return NullWith(error, kErrBadArgument);
  }
  RecordPtr t16 = BuildMatrixShaperRecord(profiles, intents, options, count, true,
                                          (print.bpc_junctions & 1u) != 0, error);
  if (!t16) return nullptr;
  return MatrixShaper16To8(t16.get(), error);
}

}  // namespace novra
