// Black points of profiles and the black-point compensation between two of them.
//
// A profile's black point is the darkest colour it renders at an intent, as D50-relative XYZ
// (natural units, white Y = 1) and as L*a*b*. Compensation maps the source's black onto the
// destination's by a linear scaling of each XYZ component that leaves the D50 white where it is,
// so the shadows of the source stretch or shrink into what the destination can print instead of
// being clipped.
//
// Source black, by the first rule that applies:
//   - device links, abstract and named-colour profiles, the absolute colorimetric intent, and
//     profiles whose data space is a connection space (Lab, XYZ) have none: 0;
//   - a version-4 profile at perceptual or saturation renders to the perceptual reference medium,
//     whose black is kPerceptualReferenceBlack; a version-4 matrix/TRC profile instead gives its
//     darkest colorant at relative colorimetric (it has one rendering for every intent);
//   - a CMYK printer at relative colorimetric: its inks are limited, so all four at full strength
//     is no colour it prints; the darkest request (L* 0, or for version-4 tables the reference
//     medium's black, where the connection puts a black headed for them) is taken to the device
//     through its perceptual table, whose black is the one the printer actually reaches, and read
//     back at relative colorimetric;
//   - otherwise the darkest colorant (RGB 0, 0, 0; CMY and CMYK every ink at full strength) read
//     through the device-to-PCS model of the intent.
// The colour found is made neutral (a* = b* = 0); an L* above 50 means the profile does not know
// its black: the colorant rule then answers 0, the CMYK rule caps L* at 50.
//
// Destination black: a printer's tables often do not reach their own black, or reach it through
// an ink-limited corner, so the black a destination renders is measured. For an RGB or CMYK
// profile with a PCS-to-device lattice tag of that very intent, L* runs from 0 to 100 in 256 steps
// along the neutral axis (a* = b* = 0) through the PCS-to-device model of the intent and back
// through the relative colorimetric device-to-PCS model. The returned lightness is made
// non-increasing from the top. Then:
//   - relative colorimetric, and every L* sent above the darkest fifth of the returned range
//     (above min + 0.2 (max - min)) comes back within 4: the source black stands;
//   - otherwise a least-squares quadratic is fitted to the normalised return (0 at the darkest, 1
//     at the lightest) over the points whose value lies in [0.1, 0.5) (relative colorimetric) or
//     [0.03, 0.25) (perceptual, saturation); the black is the L* where it meets 0, held to
//     0 ... 50.
// Version-4 perceptual and saturation answer as for the source; every other profile (matrix/TRC,
// no lattice tag of the intent, another data space) gives its source black. A round trip that
// does not get lighter from L* 0 to 100, or that leaves fewer than 3 points to fit, gives 0.
//
// Models are those the lattice sampler would pick (the intent's mft1, mft2 and mAB/mBA tags, then
// the perceptual ones, then matrix/TRC), evaluated point by point with the same arithmetic.
// Detection loads the profile's tags, releasing its earlier selection (and with it any LUT model
// view of the profile), and changes the store's error value as model opens do.
#ifndef NOVRA_COLOR_BLACK_POINT_H_
#define NOVRA_COLOR_BLACK_POINT_H_

#include <cstdint>

#include "base/error_code.h"
#include "profile/profile.h"

namespace novra {

// The white the compensation keeps, in natural units: D50 as the connection's black scaling
// writes it.
constexpr double kCompensationWhite[3] = {0.9642, 1.0, 0.8249};

// How a black point was found.
enum class BlackPointMethod : uint32_t {
  kNone = 0,           // no black: 0 (see the rules above for when)
  kDarkestColorant,    // the device's darkest colorant through the intent's model
  kPerceptualInverse,  // L* 0 through the perceptual table and back at relative colorimetric
  kReferenceMedium,    // the version-4 perceptual reference medium
  kStraightRoundTrip,  // destination: the round trip is straight, the source black stands
  kFittedRoundTrip,    // destination: where the quadratic fitted to the shadows meets 0
};

struct BlackPoint {
  double xyz[3];  // D50-relative XYZ, natural units
  double lab[3];  // L*, a*, b* of the same colour, relative to kCompensationWhite
  BlackPointMethod method;
};

// The black point of `profile` used as the source of a junction at `intent` (ICC numbering).
// 11 for a bad handle, a null result or an intent outside 0 ... 3; 1 when memory runs out. A
// profile that gives no black is no failure: kErrNone with method kNone and black 0.
ErrorCode DetectSourceBlackPoint(ProfileHandle profile, int32_t intent, BlackPoint* black);

// The black point of `profile` used as the destination of a junction at `intent`. Codes as for
// DetectSourceBlackPoint.
ErrorCode DetectDestinationBlackPoint(ProfileHandle profile, int32_t intent, BlackPoint* black);

// Per component c of D50-relative XYZ: x' = scale[c] x + offset[c], with
//   scale = (D - W) / (S - W),  offset = W (S - D) / (S - W)
// for source black S, destination black D and white W = kCompensationWhite: S goes to D, W to W.
struct BlackPointScaling {
  double scale[3];
  double offset[3];
};

// The scaling between two blacks, each D50-relative XYZ. Equal blacks give the identity exactly
// (scale 1, offset 0). 11 for null pointers, or a black component that is not a number or not
// below the white's (the scaling would fold the range over or divide by 0).
ErrorCode ComputeBlackPointScaling(const double* source_black, const double* destination_black,
                                   BlackPointScaling* scaling);

// Whether the scaling changes nothing (scale 1 and offset 0 on every component).
bool IsIdentityScaling(const BlackPointScaling& scaling);

// Applies the scaling to count triples of D50-relative XYZ, scale times value then plus offset,
// in doubles; in and out may be the same. 11 for null pointers.
ErrorCode ApplyBlackPointScaling(const BlackPointScaling& scaling, const double* in, double* out,
                                 uint32_t count);

}  // namespace novra

#endif  // NOVRA_COLOR_BLACK_POINT_H_
