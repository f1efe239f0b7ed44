// Conversions between record kinds: 16-bit lattices and matrix-shapers reduced to 8-bit ones, and
// matrix-shaper records sampled into lattices. Each makes a new record and leaves its argument
// alone; a null result comes with the reason in `error` (11 for a record it cannot convert, 1 for
// memory), kErrNone on success.
#ifndef NOVRA_TRANSFORM_KIND_CONVERSIONS_H_
#define NOVRA_TRANSFORM_KIND_CONVERSIONS_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"

namespace novra {

// wl16 → wl08: input curves sampled at the 8-bit codes, lattice values truncated to their high
// byte, output curves sampled at the 4096 interpolation results.
RecordPtr Lattice16To8(const TransformRecord* record, ErrorCode* error);

// wm16 → wm08: curves reduced to their 8-bit forms, matrix copied.
RecordPtr MatrixShaper16To8(const TransformRecord* record, ErrorCode* error);

// wm16 → wl16 and wm08 → wl08: the matrix evaluated at every node, curves copied.
RecordPtr MatrixShaperToLattice16(const TransformRecord* record, ErrorCode* error);
RecordPtr MatrixShaperToLattice8(const TransformRecord* record, ErrorCode* error);

// The 16-bit codes at which an 8-bit record samples 65536-entry curves: input code j is j × 257
// ((j << 8) | j), and the 12-bit interpolation result k is (k << 4) | (k >> 8), its top bits
// repeated below. These are the only entries a reduction reads.
constexpr uint16_t ReducedInputCode(uint32_t j) { return static_cast<uint16_t>(j * 257u); }
constexpr uint16_t ReducedOutputCode(uint32_t k) {
  const uint32_t x = (k << 4) | (k >> 8);
  return static_cast<uint16_t>(x > 0xFFFF ? 0xFFFF : x);
}

// 256 coordinates per channel from 65536-entry curves (null source: the identity j × 257).
ErrorCode ReduceInputCurves(const uint16_t* source, uint16_t* destination, int channels);
// 4096 bytes per channel: the high byte of each curve at the 16-bit value of a 12-bit result.
void ReduceOutputCurves(const uint16_t* source, uint8_t* destination, int channels);

// Fill a 17-point 3-input lattice with the 3 × 3 matrix (12 fractional bits) at the node positions;
// the record's colour spaces choose the scaling. 11 for a pair it cannot scale.
ErrorCode MatrixToLattice16(const TransformRecord* record, const int16_t* matrix,
                            uint16_t* lattice);
ErrorCode MatrixToLattice8(const TransformRecord* record, const int16_t* matrix, uint8_t* lattice);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_KIND_CONVERSIONS_H_
