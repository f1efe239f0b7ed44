// 16-bit lattice translation: input curve per channel to a lattice coordinate, simplex
// interpolation in the 17-point lattice, output curve per channel.
#ifndef NOVRA_TRANSLATE_LATTICE16_H_
#define NOVRA_TRANSLATE_LATTICE16_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"
#include "translate/curve_copies.h"

namespace novra {

// Converts `count` pixels of record->inputChannels samples into pixels of outputChannels samples.
// dst may be src itself (no other overlap). kErrNone on success; kErrBadArgument for null
// pointers, a negative count, a channel combination other than 3/4 → 3/4, a lattice not of 17
// points, a region outside the record or `copies` naming a later channel, and kErrMemory when an
// in-place widening call finds no memory for its work buffer. Nothing is written on failure.
// `copies` (FindCurveCopies of the same record, found once with its transform) lets the vector
// kernels read one table for channels whose curves are equal; the results are the same with or
// without it.
ErrorCode TranslateLattice16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                             int32_t count, const CurveCopies& copies = kOwnCurves);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE16_H_
