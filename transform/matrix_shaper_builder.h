// Matrix-shaper transforms for two matrix/TRC profiles: the source TRCs as input curves, one 3 × 3
// matrix from source linear RGB to destination linear RGB (the PCS connection folded in), and
// the inverted destination TRCs as output curves.
#ifndef NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
#define NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_

#include "color/pcs_connection.h"
#include "color/shaper_model.h"
#include "profile/profile.h"
#include "transform/transform_record.h"

namespace novra {

// A wm16 record for a two-profile sequence of matrix/TRC profiles; one profile is refused (11),
// longer sequences give null without touching LastError.
RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count);
// The same reduced to wm08.
RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count);

// The record from a source model, a destination model and the prepared junction between them.
RecordPtr BuildShaperRecord(const ShaperModel* source, const ShaperModel* destination,
                            const ConnectionRecord* connection);

// wm16 → wm08: curves reduced to their 8-bit forms, matrix copied.
RecordPtr MatrixShaper16To8(const TransformRecord* record);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
