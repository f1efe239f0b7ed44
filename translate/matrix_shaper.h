// Matrix-shaper translation of three-channel pixels: an input curve per channel to linear values,
// a 3 x 3 matrix with 12 fractional bits, an output curve per channel.
#ifndef NOVRA_TRANSLATE_MATRIX_SHAPER_H_
#define NOVRA_TRANSLATE_MATRIX_SHAPER_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"
#include "translate/curve_copies.h"

namespace novra {

// Converts `count` pixels of 3 samples; dst may be src itself. kErrNone on success;
// kErrBadArgument for null pointers, a negative count, channel counts other than 3 -> 3, a
// colour-space pair other than RGB/XYZ on both sides, or a region outside the record. Nothing is
// written on failure. `copies` (FindCurveCopies of the same record, found once with its
// transform) lets the AVX-512 kernel read one table for equal curves and skip identity outputs.
ErrorCode TranslateMatrix16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                            int32_t count, const CurveCopies& copies = kOwnCurves);

// The same for bytes through a `wm08` record. A curve region the record lacks (possible only in a
// record read back from storage) reads as the identity its reduction gives: input byte j to the
// linear value j * 257, result k to byte k >> 4.
ErrorCode TranslateMatrix8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                           int32_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_MATRIX_SHAPER_H_
