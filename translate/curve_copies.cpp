#include "translate/curve_copies.h"

#include <cstring>

#include "color/curve.h"
#include "translate/translate_call.h"

namespace novra {
namespace {

// Points each of `channels` tables of `bytes` each at the first equal one before it.
void FindCopies(const uint8_t* tables, size_t bytes, int channels, uint8_t* copy) {
  for (int c = 0; c < channels; ++c) {
    copy[c] = static_cast<uint8_t>(c);
    for (int e = 0; e < c; ++e) {
      if (copy[e] == e &&
          std::memcmp(tables + size_t(c) * bytes, tables + size_t(e) * bytes, bytes) == 0) {
        copy[c] = static_cast<uint8_t>(e);
        break;
      }
    }
  }
}

// An 8-bit output table that gives every 12-bit result its top eight bits, as the stand-in for an
// absent region does.
bool IsIdentityTable8(const uint8_t* table) {
  for (uint32_t v = 0; v < kOutput8Entries; ++v) {
    if (table[v] != (v >> 4)) return false;
  }
  return true;
}

}  // namespace

CurveCopies FindCurveCopies(const TransformRecord* record) {
  CurveCopies copies = kOwnCurves;
  if (record == nullptr) return copies;
  const bool eight = record->kind == kKindLattice8;
  // A 16-bit matrix-shaper's curves have the layout of a 16-bit lattice's.
  if (!eight && record->kind != kKindLattice16 && record->kind != kKindMatrix16) return copies;
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  if (n_in < 1 || n_in > 4 || n_out < 1 || n_out > 4) return copies;
  const uint32_t in = record->inputCurvesOffset, out = record->outputCurvesOffset;
  // Only the curve regions are read here: the grid does not matter.
  const RegionSizes sizes = KindRegionSizes(record->kind, uint32_t(n_in), uint32_t(n_out), 0);
  if (!OptionalRegionInside(record, in, sizes.input_curves.Bytes(), 2) ||
      !OptionalRegionInside(record, out, sizes.output_curves.Bytes(), eight ? 1 : 2)) {
    return copies;
  }
  const size_t in_bytes = eight ? kInput8Entries * 2 : kCurve16Bytes;
  const size_t out_bytes = eight ? kOutput8Entries : kCurve16Bytes;
  if (in != 0) {
    FindCopies(RegionAt<uint8_t>(record, in), in_bytes, n_in, copies.input);
    // 8-bit input tables widen codes to coordinates: never an identity. Only the 16-bit lattice
    // kernels have a form without input look-ups.
    bool identity = record->kind == kKindLattice16;
    for (int c = 0; c < n_in && identity; ++c) {
      identity = IsIdentityTable(RegionAt<uint16_t>(record, in) +
                                 size_t(copies.input[c]) * kCurve16Entries);
    }
    copies.identity_inputs = identity;
  }
  if (out != 0) {
    const uint8_t* const tables = RegionAt<uint8_t>(record, out);
    FindCopies(tables, out_bytes, n_out, copies.output);
    for (int k = 0; k < n_out; ++k) {
      const uint8_t* const table = tables + size_t(OutputTableOf(copies, k)) * out_bytes;
      const bool identity = eight ? IsIdentityTable8(table)
                                  : IsIdentityTable(reinterpret_cast<const uint16_t*>(table));
      if (identity) copies.output[k] = kIdentityCurve;
    }
  } else if (eight) {
    // An 8-bit record without output curves reads the identity stand-ins: nothing to fetch, and
    // the absent region is never looked at.
    for (int k = 0; k < n_out; ++k) copies.output[k] = kIdentityCurve;
  }
  return copies;
}

}  // namespace novra
