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
  if (!CopiesPointBack(copies, n_in, n_out)) return kErrBadArgument;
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
  const bool vector =
      Cpu().avx2 && VectorReadsFit(record, {tables.input, tables.nodes, tables.output}, 1);
  return RunLatticeChoice(choice, vector, src, dst, count);
}

}  // namespace novra
