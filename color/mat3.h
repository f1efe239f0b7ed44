// 3 x 3 matrix arithmetic of the matrix paths: products, inverse, matrix times vector, and the
// conversions between double matrices and the s15Fixed16 colorant matrices of profiles.
//
// A double matrix is 9 doubles row by row (element (r, c) at index 3r + c); a vector is 3
// doubles. Sums are formed left to right over the inner index, so results are reproducible to the
// bit. Every function returns kErrNone, or 11 for a null pointer. None of
// them allocates: aliased outputs go through a temporary on the stack, so they are safe to call
// once per lattice node.
#ifndef NOVRA_COLOR_MAT3_H_
#define NOVRA_COLOR_MAT3_H_

#include <cstdint>

#include "base/error_code.h"

namespace novra {

// out = a x b. out may be a or b.
ErrorCode Mat3Multiply(const double* a, const double* b, double* out);

// dst = src^-1 by Gauss-Jordan elimination without row exchanges. A pivot below 1e-6 in magnitude
// fails with 11 and leaves dst as it was, even when the matrix is invertible with its
// rows swapped. dst may be src.
ErrorCode Mat3Invert(const double* src, double* dst);

// out = m x v. out may be v.
ErrorCode Mat3Apply(const double* m, const double* v, double* out);

// out[i] = m[i] x 65536 truncated toward zero (s15Fixed16). Values beyond the signed 32-bit range
// are held at its ends and not-a-number gives 0.
ErrorCode Mat3ToFixed(const double* m, int32_t* out);

// The inverse of an s15Fixed16 matrix in s15Fixed16, each element truncated toward zero (and held
// in range as Mat3ToFixed does). Fails as Mat3Invert does.
ErrorCode InvertColorantMatrix(const int32_t* m, int32_t* out);

}  // namespace novra

#endif  // NOVRA_COLOR_MAT3_H_
