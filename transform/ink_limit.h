// The total ink of a CMYK output held under a limit, node by node, on a finished lattice whose
// output curves are the identity or absent (FoldOutputCurves): a translated colour is a convex mix
// of node values, and the total of a mix is the mix of the totals, so no colour between nodes
// carries more than its nodes do.
//
// A node within the limit is left alone. Above it, with the destination's colour at hand (its
// device to PCS at relative colorimetric), grey is moved from C, M and Y into K: K is raised, as
// little as it takes, to where C, M and Y that print the same colour fit under the limit. Where no
// K does, the closest colour that fits is taken among raised Ks with their C, M and Y scaled down,
// and plain scaling of C, M and Y under the node's own K. Without a colour model only the last of
// these: C, M and Y scaled by one factor, K kept (K alone over the limit is cut to it).
#ifndef NOVRA_TRANSFORM_INK_LIMIT_H_
#define NOVRA_TRANSFORM_INK_LIMIT_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

struct DeviceColourModel;

// Every node of `r` (wl16, four outputs) at no more than `limit` percent of one channel in total,
// at most limit x 655.35 in codes; `colour` may be null. Values are rounded down, so the rounding
// never adds ink.
void LimitInk16(TransformRecord* r, uint32_t limit, const DeviceColourModel* colour);

// The same limit on a wl08 record reduced from one so limited: cutting 16-bit values to their
// high byte can leave up to a byte more per channel than the 8-bit scale allows, which is taken
// back from the largest of C, M and Y (K when they are 0) until the node fits limit x 2.55.
void LimitInk8(TransformRecord* r, uint32_t limit);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_INK_LIMIT_H_
