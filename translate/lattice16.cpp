#include "translate/lattice16.h"

#include "base/cpu.h"
#include "translate/lattice16_avx512.h"
#include "translate/lattice_call.h"

namespace novra {

ErrorCode TranslateLattice16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                             int32_t count, const CurveCopies& copies) {
  if (const ErrorCode e = CheckLatticeCall(kKindLattice16, record, src, dst, count); e != kErrNone)
    return e;
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  const bool has_in = record->inputCurvesOffset != 0, has_out = record->outputCurvesOffset != 0;
  // A channel reads its own table or an earlier one, never a table past the region.
  for (int c = 0; c < n_in; ++c) {
    if (copies.input[c] > c) return kErrBadArgument;
  }
  for (int k = 0; k < n_out; ++k) {
    if (copies.output[k] > k && copies.output[k] != kIdentityCurve) return kErrBadArgument;
  }
  const LatticeTables<uint16_t> tables = {
      has_in ? RegionAt<uint16_t>(record, record->inputCurvesOffset) : nullptr,
      RegionAt<uint16_t>(record, record->tableOffset),
      has_out ? RegionAt<uint16_t>(record, record->outputCurvesOffset) : nullptr, copies};
  const LatticeRegions regions = {tables.input, tables.nodes, tables.output, copies};
  LatticeChoice<uint16_t> choice = {
      {tables, PickLatticeScalar<uint16_t>(n_in, n_out, has_in, has_out), nullptr, false, false,
       n_in, n_out},
      nullptr,
      false};
  if (Cpu().avx2 && VectorReadsFit(record, regions, 2)) {
    if (Cpu().avx512 && Lattice16Avx512ReadsFit(record, regions)) choice.wide = Lattice16Avx512;
    return RunKernel(
        [&](const uint16_t* s, uint16_t* d, size_t n) { RunPlannedLattice(choice, s, d, n); }, src,
        dst, count, n_in, n_out);
  }
  return RunKernel(
      [&](const uint16_t* s, uint16_t* d, size_t n) { RunLattice(choice.call, s, d, n); }, src, dst,
      count, n_in, n_out);
}

}  // namespace novra
