/*
 * Validates a 16-bit lattice call, then bundles its tables with the kernels this processor and
 * record allow into one choice for RunLatticeChoice to carry out.
 */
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
  // Needs the checked channel counts; with three outputs, output[2] = 3 would read a table past
  // the region.
  if (!CopiesPointBack(copies, n_in, n_out)) return kErrBadArgument;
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
  const bool vector = Cpu().avx2 && VectorReadsFit(record, regions, 2);
  // With three outputs, a gather at the last node reads two bytes beyond the grid, which must
  // still lie inside the record.
  if (vector && Cpu().avx512 && Lattice16Avx512ReadsFit(record, regions)) {
    // Converts only whole runs of 64 pixels and returns the number done: 128 of 150, say.
    choice.wide = Lattice16Avx512;
  }
  return RunLatticeChoice(choice, vector, src, dst, count);
}

}  // namespace novra
