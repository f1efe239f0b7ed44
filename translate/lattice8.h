// 8-bit lattice translation: the 16-bit pipeline with byte samples and nodes, 256-entry input
// tables and a 12-bit interpolated value indexing 4096-entry output tables.
#ifndef NOVRA_TRANSLATE_LATTICE8_H_
#define NOVRA_TRANSLATE_LATTICE8_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"
#include "translate/curve_copies.h"

namespace novra {

// Converts `count` pixels of record->inputChannels bytes into pixels of outputChannels bytes. dst
// may be src itself (no other overlap). A curve region the record lacks (offset 0, possible only
// in a record read back from storage) reads as the identity its reduction gives: input byte j to
// coordinate j * 257, result k to byte k >> 4. Failures and their codes as for TranslateLattice16.
// `copies` (FindCurveCopies of the same record, found once with its transform) lets the vector
// kernels take the top eight bits of an identity channel's result instead of fetching it, and read
// one table for equal output curves; the results are the same with or without it.
ErrorCode TranslateLattice8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                            int32_t count, const CurveCopies& copies = kOwnCurves);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE8_H_
