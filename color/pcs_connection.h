// The junction of two profiles in a sequence: how the colours leaving one profile's model in its
// connection space become colours entering the next one's, and how the two media whites are
// treated on the way.
//
// Vocabulary:
//   side             what one profile brings: its PCS (`XYZ ` or `Lab `), its media white and
//                    the reference white of the PCS (always D50), both in u1.15.
//   16-bit values    triples in the 16-bit encodings: XYZ relative to D50 (u1.15), or 16-bit Lab.
//   double values    triples of D50-relative XYZ in natural units (D50 Y = 1.0), or Lab.
//   absolute         XYZ scaled by media white / reference white: the side's own white becomes
//                    the medium's actual colour.
//
// Every function returns kErrNone or the code of its failure; a null pointer gives 11. The
// conversions neither allocate nor touch a profile, so the lattice sampler can run them over every
// node of a lattice; input and output arrays may be the same.
#ifndef NOVRA_COLOR_PCS_CONNECTION_H_
#define NOVRA_COLOR_PCS_CONNECTION_H_

#include <cstdint>

#include "base/error_code.h"
#include "color/black_point.h"
#include "profile/profile.h"

namespace novra {

enum ConnectionOption : uint32_t {
  ConnectAuto = 0x60001,            // resolved by PrepareConnection
  ConnectNone = 0x60002,            // values keep their meaning; Lab and XYZ convert
  ConnectMediaScale = 0x60003,      // through absolute XYZ, media white to media white
  ConnectPerceptualCone = 0x60004,  // cone-space adaptation; only chosen automatically
  ConnectBradford = 0x60005,        // cone-space adaptation, Bradford matrices
  ConnectVonKries = 0x60006,        // cone-space adaptation, Hunt-Pointer-Estevez matrices
};

constexpr uint16_t kD50WhiteU15[3] = {31595, 32768, 27030};
constexpr uint16_t kD65WhiteU15[3] = {31146, 32768, 35688};

// XYZ to cone responses (rows) and the inverses, as used: the inverses are the stored, rounded
// ones, not recomputed (the perceptual pair's inverse is rounded to three decimals, so with equal
// whites its adaptation is off the identity by up to about 0.0006).
constexpr double kPerceptualCone[9] = {0.243, 3.237, -0.053, 0.757, -2.237, -0.166, 0, 0, 1.22};
constexpr double kPerceptualConeInverse[9] = {0.747, 1.081, 0.18, 0.253, -0.081, 0, 0, 0, 0.82};
constexpr double kBradfordCone[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                                     0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kBradfordConeInverse[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836,
                                            0.049291, -0.008529, 0.040043, 0.968487};
constexpr double kVonKriesCone[9] = {0.40024, 0.7076, -0.08081, -0.2263, 1.16532,
                                     0.0457,  0,      0,        0.91822};
constexpr double kVonKriesConeInverse[9] = {1.859936,  -1.129382, 0.219897, 0.361191, 0.638812,
                                            -0.000006, 0,         0,        1.089064};

struct ConnectionSide {
  uint32_t pcs;                 // the profile header's PCS
  uint16_t media_white[3];      // u1.15 X, Y, Z; D50 when the profile has none usable
  uint16_t reference_white[3];  // u1.15; D50
};

struct ConnectionRecord {
  uint32_t option;             // a resolved ConnectionOption (ConnectAuto converts as ConnectNone)
  ConnectionSide source;       // the profile before the junction
  ConnectionSide destination;  // the profile after it
  // Perceptual black between the two profile versions, applied to the source's values first:
  // +1 lifts a version-2 black (0) to the version-4 perceptual reference medium's black, -1 takes
  // that black back to 0, 0 leaves blacks alone.
  int32_t black_scaling;
  // Black-point compensation: when set, `black_points` takes the source's black onto the
  // destination's, on the source's values first, in the place of `black_scaling` (then 0). Set
  // only for a scaling that changes something; a record filled with zeros has none.
  bool compensates_black;
  BlackPointScaling black_points;
};

// The black of the version-4 perceptual reference medium, D50-relative XYZ (Y = 1 for white).
constexpr double kPerceptualReferenceBlack[3] = {0.00336, 0.0034731, 0.00287};

// The black scaling of a record on D50-relative XYZ in natural units, per component:
//   +1  X' = X (1 - Xb / Xw) + Xb,   -1  X' = (X - Xb) / (1 - Xb / Xw)
// with b the reference medium's black and w D50; white stays white.
void ScalePerceptualBlack(int32_t direction, double* xyz);

// Fills a side from a profile: PCS from its header, media white from `wtpt` when each component
// lies strictly between 0 and 2.0 (halved into u1.15, and not 0 once halved), D50 otherwise. A
// version-4 profile whose `wtpt` is D50 and whose `chad` can be inverted gives its medium's own
// white instead, chad^-1 x wtpt (its tags are all loaded to read `chad`). This is the only place a
// media white is read. Loads the white-point tags, releasing the profile's earlier tag selection
// (and so any LUT model view of it). 11 for a bad handle, 1 when memory runs out while loading.
ErrorCode FillConnectionSide(ProfileHandle profile, ConnectionSide* side);

// Fills the record of the junction between profiles[0] (source) and profiles[1] (destination),
// used with intents[0] and intents[1] (ICC numbering). A requested ConnectNone, ConnectMediaScale,
// ConnectBradford or ConnectVonKries is taken; any other value asks for the automatic choice:
//   a source whose colour space is its PCS: media scaling if the destination intent is absolute
//   colorimetric (3), else none; the same for such a destination with the source intent; both
//   perceptual: the perceptual cone; either absolute: media scaling, with the media white of the
//   non-absolute side set to 0x8000 each; otherwise none.
// A monitor-to-printer junction that adapts in cone space adapts to D65, not to the printer's
// media white. At perceptual or saturation intents on both sides, a version-4 profile whose
// tables of that direction are lattice tables (A2B0 for the source, B2A0 for the destination)
// meeting a version-2 profile gets the black scaling between their two perceptual blacks. The
// record is written only on success.
ErrorCode PrepareConnection(const ProfileHandle* profiles, const int32_t* intents, uint32_t option,
                            ConnectionRecord* record);

// The same, and with `compensate_black` the junction's black-point compensation: when neither
// intent is absolute colorimetric, the source's black point at its intent and the destination's
// at its own (black_point.h; an intent code above 3 renders through the perceptual tables and is
// detected as perceptual) give the scaling between the two, which replaces the version-2/4
// perceptual black scaling above: a version-4 side at perceptual or saturation is detected as the
// reference medium's black, so the compensation takes that black where the other profile really
// puts its own instead of to 0. Equal blacks leave the record as without compensation. Detection
// loads each profile's tags (no model view of them may be alive) and changes the store's error
// value; 1 when memory runs out, 11 for a scaling the two blacks cannot give.
ErrorCode PrepareConnection(const ProfileHandle* profiles, const int32_t* intents, uint32_t option,
                            bool compensate_black, ConnectionRecord* record);

// Converts count triples from the source PCS to the destination PCS across the junction: first
// the record's black scaling or black-point compensation on the source's D50-relative XYZ (the
// 16-bit form rounds the result back into the source's encoding), then the conversion of its
// option. A PCS other than XYZ and Lab on either side (when the sides differ) fails with 11 and
// writes nothing.
ErrorCode ConnectPcs16(const ConnectionRecord* record, const uint16_t* in, uint16_t* out,
                       uint32_t count);
ErrorCode ConnectPcsD(const ConnectionRecord* record, const double* in, double* out,
                      uint32_t count);

// The cone-space adaptation from the source media white to the destination media white, in
// D50-relative XYZ: m = (B x diag(D / S)) x A with A the option's cone matrix, B its stored
// inverse, S and D the two whites in cone space. The identity pair for other options.
ErrorCode ConeAdaptationMatrix(const ConnectionRecord* record, double* m);

// The per-side halves of the media-white conversions: side PCS to absolute XYZ (16-bit: u1.15
// relative to D50; double: natural units), and back.
ErrorCode SideToAbsolute16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count);
ErrorCode AbsoluteToSide16(const ConnectionSide* side, const uint16_t* in, uint16_t* out,
                           uint32_t count);
ErrorCode SideToAbsoluteD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count);
ErrorCode AbsoluteToSideD(const ConnectionSide* side, const double* in, double* out,
                          uint32_t count);

}  // namespace novra

#endif  // NOVRA_COLOR_PCS_CONNECTION_H_
