// The lattice sampler: a sequence of profiles, one intent per profile and one connection option
// per junction, turned into one 17-point wl16 record stage by stage. The first profile is sampled
// from device to PCS; each junction is crossed in place with the PCS connection; the next profile
// is applied from PCS to device, and a middle profile again from device to PCS. After each stage
// the previous record is freed, so at most two records are alive at once.
//
// Model choice per stage, first that opens: the 8-bit then the 16-bit LUT tag of the stage's
// intent, the same for perceptual (the stage then records intent 0), the matrix/TRC model.
// Memory running out inside any open or tag load ends the build with 1 rather than passing on to
// the next model. An intent is taken by its low byte; one outside 0 ... 3 opens no tag of its
// own, so the perceptual tags stand in, and the refusal (11) is still reported.
//
// Every builder here returns the new record, or null with the reason in `error`. On success
// `error` is kErrNone or a code the build reports all the same: 11 for an intent no tag answers
// to, 1 when the RGB → CMYK edge refinement had no memory and was left out. The export that
// answers the caller stores either in the last error.
#ifndef NOVRA_TRANSFORM_LATTICE_SAMPLER_H_
#define NOVRA_TRANSFORM_LATTICE_SAMPLER_H_

#include <cstdint>

#include "base/error_code.h"
#include "color/pcs_connection.h"
#include "profile/profile.h"
#include "transform/print_options.h"
#include "transform/transform_record.h"

namespace novra {

// The whole sequence as a wl16 record; failures 1, 5, 11 or 12. options may be null for a single
// profile, which has no junction.
RecordPtr BuildLattice16(const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count, ErrorCode* error);
// BuildLattice16 reduced to a wl08 record.
RecordPtr BuildLattice8(const ProfileHandle* profiles, const int32_t* intents,
                        const uint32_t* options, uint32_t count, ErrorCode* error);

// The same builds for a print job (print_options.h); the default options give the bytes of the
// calls above. Bit j of `bpc_junctions` compensates the black at junction j (between profiles j
// and j + 1; junctions from 32 on have no bit), prepared as PrepareConnection describes. The rest
// is done last, on the finished lattice:
//   1. When black is kept or ink limited, the output curves are moved into the lattice (the curves
//      become the identity), so node values are the device values printed.
//   2. Black preservation, when the first and last profiles are CMYK: the source K of each K node
//      is taken to the destination K through the K-only lightness of the sequence up to the last
//      profile (device to PCS) and of the last profile at its intent; K plane matches colours in
//      the last profile's relative colorimetric device-to-PCS model.
//   3. The ink limit, when the output is CMYK, with the colour read in that same model.
// A model the profiles cannot give leaves its step to do without: no black mapping, no black
// kept; no colour model, K plane keeps only the K-only line and the limit scales C, M and Y.
// Memory running out anywhere ends the build with 1. The 8-bit build holds the limit again after
// the reduction to bytes.
RecordPtr BuildLattice16(const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count, const PrintOptions& print,
                         ErrorCode* error);
RecordPtr BuildLattice8(const ProfileHandle* profiles, const int32_t* intents,
                        const uint32_t* options, uint32_t count, const PrintOptions& print,
                        ErrorCode* error);

// Whether junction j of a build with `print` compensates the black.
constexpr bool CompensatesJunction(const PrintOptions& print, uint32_t j) {
  return j < 32 && ((print.bpc_junctions >> j) & 1u) != 0;
}

// Device to PCS of the first profile, in LayoutBothCurves or LayoutLightnessInput.
RecordPtr BuildFirstStage(ProfileHandle profile, int32_t intent, uint32_t layout, ErrorCode* error);
// The record followed by the profile used from PCS to device, or from device to PCS.
RecordPtr AppendPcsToDevice(const TransformRecord* record, ProfileHandle profile, int32_t intent,
                            ErrorCode* error);
RecordPtr AppendDeviceToPcs(const TransformRecord* record, ProfileHandle profile, int32_t intent,
                            ErrorCode* error);

// Crosses the junction `k` in place: folds `r`'s output curves into its lattice, converts every
// node from the source PCS to the destination PCS and takes the destination PCS as output space.
// 11 when the record's output is not three channels of the source PCS.
ErrorCode ApplyConnection(TransformRecord* r, const ConnectionRecord* k);

// The first stage's layout: lightness-spaced axes when a matrix/TRC-like XYZ source (no A2B0 LUT)
// feeds anything but a matrix/TRC-like XYZ destination. Statuses are those of the capability
// query (A2B0 of the first profile, B2A0 of the last).
uint32_t FirstStageLayout(uint32_t count, uint32_t first_pcs, uint32_t first_a2b0,
                          uint32_t last_pcs, uint32_t last_b2a0);
// Whether the finished lattice is companded to lightness codes: a matrix/TRC-like XYZ destination
// fed by an XYZ source or by a LUT source.
bool CompandsLightnessOutput(uint32_t count, uint32_t first_pcs, uint32_t first_a2b0,
                             uint32_t last_pcs, uint32_t last_b2a0);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_LATTICE_SAMPLER_H_
