// Corrections applied to a 16-bit lattice while it is built: exact white at the white node, the
// standard-RGB probe of a first stage, and the clean-up of RGB → CMYK edges.
#ifndef NOVRA_TRANSFORM_LATTICE_FINISHING_H_
#define NOVRA_TRANSFORM_LATTICE_FINISHING_H_

#include "base/error_code.h"
#include "transform/transform_record.h"

namespace novra {

// Forces the node standing for input white to exact output white when it is already close.
// 11 for anything but a wl16 record.
ErrorCode SnapWhiteNode(TransformRecord* record);

// True when an RGB → XYZ first stage reproduces standard RGB (either reference set) at six probes;
// false for any other record, which the probe cannot judge.
bool MatchesStandardRgb(const TransformRecord* record);

// Removes foreign inks along the lines from each primary and secondary to white, redistributing
// their amount, keeping kept inks monotone and smoothing them; then smooths the seven black lines.
// 11 for anything but a 3 → 4 wl16 record. 1 when its work copy cannot be had: the record is then
// left as it was, whole and usable.
ErrorCode RefineCmykEdges(TransformRecord* record);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_LATTICE_FINISHING_H_
