// A 16-bit lattice record evaluated at a few points while it is being built, with exactly the
// values its translation gives: input curve to a lattice coordinate, simplex interpolation in the
// 17-point lattice, output curve. The finishing steps probe records this way; pixel buffers go
// through the translation kernels, which are written for speed and checked against the same rule.
#ifndef NOVRA_TRANSFORM_LATTICE_EVAL_H_
#define NOVRA_TRANSFORM_LATTICE_EVAL_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"

namespace novra {

// out receives outputChannels values for each of the count points of inputChannels values in
// `in`. 11 for null pointers, a negative count, another kind, a channel combination other than
// 3/4 → 3/4, or regions the record's size cannot hold; nothing is written then.
ErrorCode EvalLattice16(const TransformRecord* record, const uint16_t* in, uint16_t* out,
                        int32_t count);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_LATTICE_EVAL_H_
