// Corrections applied to a 16-bit lattice while it is built: exact white at the white node, the
// standard-RGB probe of a first stage, and the clean-up of RGB → CMYK edges.
#ifndef NOVRA_TRANSFORM_LATTICE_FINISHING_H_
#define NOVRA_TRANSFORM_LATTICE_FINISHING_H_

#include "transform/transform_record.h"

namespace novra {

// Forces the node standing for input white to exact output white when it is already close.
bool SnapWhiteNode(TransformRecord* record);

// True when an RGB → XYZ first stage reproduces standard RGB (either reference set) at six probes.
bool MatchesStandardRgb(const TransformRecord* record);

// Removes foreign inks along the lines from each primary and secondary to white, redistributing
// their amount, keeping kept inks monotone and smoothing them; then smooths the seven black lines.
bool RefineCmykEdges(TransformRecord* record);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_LATTICE_FINISHING_H_
