// 16-bit lattice translation: input curve per channel to a lattice coordinate, simplex
// interpolation in the 17-point lattice, output curve per channel.
#ifndef NOVRA_TRANSLATE_LATTICE16_H_
#define NOVRA_TRANSLATE_LATTICE16_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

// Converts `count` pixels of record->inputChannels samples into pixels of outputChannels samples.
// dst may be src itself (no other overlap). 1 on success; 0 with LastError 11 for null pointers, a
// negative count, a channel combination other than 3/4 → 3/4, a lattice not of 17 points or a
// region outside the record, and LastError 1 when an in-place widening call finds no memory for
// its work buffer. Nothing is written on failure.
int32_t TranslateLattice16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                           int32_t count);

// The scalar kernels alone, bypassing any vector path (tests compare the two).
int32_t TranslateLattice16Scalar(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                                 int32_t count);

// The kernels a call may use, for tests that compare one vector path with the scalar kernels.
enum Lattice16Paths { kLattice16Scalar, kLattice16UpToAvx2, kLattice16AllPaths };
int32_t TranslateLattice16Paths(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                                int32_t count, Lattice16Paths paths);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE16_H_
