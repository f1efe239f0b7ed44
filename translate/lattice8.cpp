#include "translate/lattice8.h"

#include "base/cpu.h"
#include "translate/identity_curves.h"
#include "translate/lattice8_avx512.h"
#include "translate/lattice_call.h"

namespace novra {

ErrorCode TranslateLattice8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                            int32_t count, const CurveCopies& copies) {
  if (const ErrorCode e = CheckLatticeCall(kKindLattice8, record, src, dst, count); e != kErrNone)
    return e;
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  // A channel reads its own table or an earlier one, never a table past the region; an output
  // channel may read none.
  for (int c = 0; c < n_in; ++c) {
    if (copies.input[c] > c) return kErrBadArgument;
  }
  for (int k = 0; k < n_out; ++k) {
    if (copies.output[k] > k && copies.output[k] != kIdentityCurve) return kErrBadArgument;
  }
  // Both curve sets are always there for the kernels: stand-ins replace absent regions.
  const LatticeTables<uint8_t> tables = {
      record->inputCurvesOffset ? RegionAt<uint16_t>(record, record->inputCurvesOffset)
                                : IdentityInputCurves8(),
      RegionAt<uint8_t>(record, record->tableOffset),
      record->outputCurvesOffset ? RegionAt<uint8_t>(record, record->outputCurvesOffset)
                                 : IdentityOutputCurves8(),
      copies};
  LatticeChoice<uint8_t> choice = {
      {tables, PickLatticeScalar<uint8_t>(n_in, n_out, true, true), nullptr, false, false, n_in,
       n_out},
      // The 16-lane kernel looks input curves up in registers but gathers nodes and outputs.
      Lattice8Avx512,
      true};
  if (Cpu().avx2 && VectorReadsFit(record, {tables.input, tables.nodes, tables.output}, 1)) {
    return RunKernel(
        [&](const uint8_t* s, uint8_t* d, size_t n) { RunPlannedLattice(choice, s, d, n); }, src,
        dst, count, n_in, n_out);
  }
  return RunKernel(
      [&](const uint8_t* s, uint8_t* d, size_t n) { RunLattice(choice.call, s, d, n); }, src, dst,
      count, n_in, n_out);
}

}  // namespace novra
