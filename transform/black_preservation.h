// Black kept as black in a CMYK → CMYK lattice (see print_options.h for the two forms). Both work
// on a finished wl16 record whose output curves are the identity or absent (FoldOutputCurves), so
// node values are the device values printed, and both change nodes in place.
//
// The black mapping: a source K prints, alone, at some lightness through the source side of the
// sequence; the destination K that prints that lightness alone is the K the black keeps. The
// destination's K-only lightness is read at 257 steps and held non-increasing, so the mapping
// exists for every source K: lighter than the destination's paper gives no K, darker than its
// full K gives full K.
#ifndef NOVRA_TRANSFORM_BLACK_PRESERVATION_H_
#define NOVRA_TRANSFORM_BLACK_PRESERVATION_H_

#include "transform/device_model.h"
#include "transform/transform_record.h"

namespace novra {

// For each of the 17 K nodes of the record being finished, its source K (`source_k`, codes as
// NodeInputValues gives them) taken to the destination K (`destination_k`, codes) through the
// lightness of black alone: in `source`, the source device to PCS (the sequence up to the last
// profile); in `destination`, the last profile's device to PCS at its intent. Both must be colour
// models (IsInkColourModel).
void MapBlackThroughLightness(const DeviceColourModel& source, const DeviceColourModel& destination,
                              const double* source_k, double* destination_k);

// K only: the nodes with no C, M or Y become black ink alone at the mapped K; the others keep
// the plain result. The K-only input line runs through exactly those nodes, so C = M = Y = 0 in
// gives C = M = Y = 0 out when the record's C, M and Y input curves take 0 to the first node.
void PreserveBlackOnly(TransformRecord* r, const double* destination_k);

// K plane: as K only on the K-only line, and at every other node the mapped K is kept where
// `colour` (the destination's device to PCS at relative colorimetric) can match the plain
// result's colour under it with C, M and Y, using no more ink than the plain result or the most
// the plain lattice uses anywhere, whichever is more. Where it cannot, K moves from the mapped
// value towards the plain one, as little as lets the colour be matched; at the plain K the plain
// result stands.
void PreserveBlackPlane(TransformRecord* r, const double* destination_k,
                        const DeviceColourModel& colour);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_BLACK_PRESERVATION_H_
