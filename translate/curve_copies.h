// Curve tables of a lattice or 16-bit matrix-shaper record that hold the same entries. A source
// such as sRGB gives its three channels one curve, which the record stores three times; a kernel
// that reads the first copy for all three keeps one 128 KiB table in the cache where it would keep
// three, which decides the speed once the seven tables of an RGB -> CMYK record outgrow the
// second-level cache. An output table that maps every code to itself (the black channel of many
// CMYK printer records; in 8-bit records, one that keeps the top eight bits of each 12-bit result)
// need not be read at all. Equal tables give equal results, so which copy a channel reads, or
// whether an identity is read, never changes a sample.
#ifndef NOVRA_TRANSLATE_CURVE_COPIES_H_
#define NOVRA_TRANSLATE_CURVE_COPIES_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

// The table each channel reads, as a channel number no greater than its own; an output channel
// may instead be kIdentityCurve. `identity_inputs`: every input table of a 16-bit record maps each
// code to itself, so the vector kernels take the samples as coordinates and read none of them (a
// CMYK source whose printer profile has no input shaping gives four such tables).
struct CurveCopies {
  uint8_t input[4];
  uint8_t output[4];
  bool identity_inputs = false;
};

constexpr uint8_t kIdentityCurve = 0xFF;

// The table output channel k reads when it must read one: an identity is its own table.
constexpr int OutputTableOf(const CurveCopies& copies, int k) {
  return copies.output[k] == kIdentityCurve ? k : copies.output[k];
}

// Every channel its own table.
constexpr CurveCopies kOwnCurves = {{0, 1, 2, 3}, {0, 1, 2, 3}, false};

// True when each of `n_in` input and `n_out` output channels reads its own table or an earlier
// one, never a table past the region (an output channel may read none): the kernels' condition
// for taking `copies` from a caller.
constexpr bool CopiesPointBack(const CurveCopies& copies, int n_in, int n_out) {
  for (int c = 0; c < n_in; ++c) {
    if (copies.input[c] > c) return false;
  }
  for (int k = 0; k < n_out; ++k) {
    if (copies.output[k] > k && copies.output[k] != kIdentityCurve) return false;
  }
  return true;
}

// The copies of a 16-bit or 8-bit lattice record or a 16-bit matrix-shaper record, each channel
// pointed at the first table equal to its own, output tables that are identities marked so, and a
// 16-bit lattice record's input tables marked when every one is an identity; every output of an
// 8-bit record without output curves is an identity (its stand-ins are). Found once per transform,
// not per call: comparing the tables reads them whole. Any other record, a null one, or one whose
// regions do not fit gives kOwnCurves.
CurveCopies FindCurveCopies(const TransformRecord* record);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_CURVE_COPIES_H_
