// 8-bit lattice translation: the 16-bit pipeline with byte samples and nodes, 256-entry input
// tables and a 12-bit interpolated value indexing 4096-entry output tables.
#ifndef NOVRA_TRANSLATE_LATTICE8_H_
#define NOVRA_TRANSLATE_LATTICE8_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

// Converts `count` pixels of record->inputChannels bytes into pixels of outputChannels bytes. dst
// may be src itself (no other overlap). A curve region the record lacks (offset 0, possible only
// in a record read back from storage) reads as the identity its reduction gives: input byte j to
// coordinate j * 257, result k to byte k >> 4. Failures and their codes as for TranslateLattice16.
int32_t TranslateLattice8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                          int32_t count);

// The scalar kernels alone, bypassing any vector path (tests compare the two).
int32_t TranslateLattice8Scalar(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                                int32_t count);

// The kernels a call may use, for tests that compare one vector path with the scalar kernels.
enum Lattice8Paths { kLattice8Scalar, kLattice8UpToAvx2, kLattice8AllPaths };
int32_t TranslateLattice8Paths(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                               int32_t count, Lattice8Paths paths);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE8_H_
