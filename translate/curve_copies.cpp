#include "translate/curve_copies.h"

#include <cstring>

#include "color/curve.h"
#include "translate/translate_call.h"

namespace novra {
namespace {

// Points each of `channels` tables at the first equal one before it.
void FindCopies(const uint16_t* tables, int channels, uint8_t* copy) {
  for (int c = 0; c < channels; ++c) {
    copy[c] = static_cast<uint8_t>(c);
    for (int e = 0; e < c; ++e) {
      if (copy[e] == e && std::memcmp(tables + size_t(c) * kCurve16Entries,
                                      tables + size_t(e) * kCurve16Entries, kCurve16Bytes) == 0) {
        copy[c] = static_cast<uint8_t>(e);
        break;
      }
    }
  }
}

}  // namespace

CurveCopies FindCurveCopies(const TransformRecord* record) {
  CurveCopies copies = kOwnCurves;
  if (record == nullptr || record->kind != kKindLattice16) return copies;
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  if (n_in < 1 || n_in > 4 || n_out < 1 || n_out > 4) return copies;
  const uint32_t in = record->inputCurvesOffset, out = record->outputCurvesOffset;
  // Only the curve regions are read here: the grid does not matter.
  const RegionSizes sizes = KindRegionSizes(kKindLattice16, uint32_t(n_in), uint32_t(n_out), 0);
  if (!OptionalRegionInside(record, in, sizes.input_curves.Bytes(), 2) ||
      !OptionalRegionInside(record, out, sizes.output_curves.Bytes(), 2)) {
    return copies;
  }
  if (in != 0) FindCopies(RegionAt<uint16_t>(record, in), n_in, copies.input);
  if (out != 0) {
    const uint16_t* const tables = RegionAt<uint16_t>(record, out);
    FindCopies(tables, n_out, copies.output);
    for (int k = 0; k < n_out; ++k) {
      if (IsIdentityTable(tables + size_t(OutputTableOf(copies, k)) * kCurve16Entries)) {
        copies.output[k] = kIdentityCurve;
      }
    }
  }
  return copies;
}

}  // namespace novra
