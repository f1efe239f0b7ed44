// Matrix-shaper transforms for two matrix/TRC profiles: the source TRCs as input curves, one 3 × 3
// matrix from source linear RGB to destination linear RGB (the PCS connection folded in), and
// the inverted destination TRCs as output curves.
#ifndef NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
#define NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_

#include "transform/transform_record.h"

namespace novra {

// wm16 → wm08: curves reduced to their 8-bit forms, matrix copied.
RecordPtr MatrixShaper16To8(const TransformRecord* record);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
