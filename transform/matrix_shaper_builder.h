// Matrix-shaper transforms for two matrix/TRC profiles: the source TRCs as input curves, one 3 × 3
// matrix from source linear RGB to destination linear RGB (the PCS connection folded in), and
// the inverted destination TRCs as output curves.
#ifndef NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
#define NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_

#include "base/error_code.h"
#include "color/pcs_connection.h"
#include "color/shaper_model.h"
#include "profile/profile.h"
#include "transform/print_options.h"
#include "transform/transform_record.h"

namespace novra {

// A wm16 record for a two-profile sequence of matrix/TRC profiles, or null with the reason in
// `error`: one profile is refused (11); longer sequences, and a model that cannot be read for a
// missing or mistyped tag, give null with kErrNone, a code-less failure the caller may fall back
// from.
RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count, ErrorCode* error);
// The same reduced to wm08.
RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count, ErrorCode* error);

// The same with a print job's options; bit 0 of `bpc_junctions` asks for the black-point
// compensation of the junction. Matrix/TRC profiles whose blacks are equal (both at zero, as
// nearly all are) need none, and the record is the one built without it. A compensation that
// moves the black has an offset, which no matrix can hold: null with kErrNone, the code-less
// failure from which transform creation falls back to the lattice path, where the sampler applies
// the compensation. The other options are for lattices: a matrix-shaper ignores them.
RecordPtr BuildMatrixShaper16(const ProfileHandle* profiles, const int32_t* intents,
                              const uint32_t* options, uint32_t count, const PrintOptions& print,
                              ErrorCode* error);
RecordPtr BuildMatrixShaper8(const ProfileHandle* profiles, const int32_t* intents,
                             const uint32_t* options, uint32_t count, const PrintOptions& print,
                             ErrorCode* error);

// The record from a source model, a destination model and the prepared junction between them.
RecordPtr BuildShaperRecord(const ShaperModel* source, const ShaperModel* destination,
                            const ConnectionRecord* connection, ErrorCode* error);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_MATRIX_SHAPER_BUILDER_H_
