// What a print job may ask of a lattice build beyond the plain intents: black-point compensation
// per junction, black kept as black between two CMYK devices, and a cap on the total ink of a CMYK
// output. The defaults ask for nothing, and a build given them yields the bytes it always has.
//
// Black preservation, for a sequence whose first and last profiles are CMYK (any other sequence
// ignores it); the intents stay the plain ones (perceptual, relative colorimetric, saturation) and
// choose the tables as ever:
//   kKOnly   a colour of black ink alone (C = M = Y = 0) stays black ink alone; its K follows the
//            two profiles' K-to-lightness curves, so the printed black matches the source black in
//            L*. Every other colour takes the plain transform.
//   kKPlane  the source's K, remapped as for kKOnly, is kept wherever the destination can match
//            the plain colour with C, M and Y under it; where it cannot, K moves towards the plain
//            result's until the colour is reached.
//
// Ink limit: the most ink any output colour may carry, in percent of one channel at full strength
// (C + M + Y + K; 400 is no limit, 0 means none asked). Applies when the last profile is CMYK.
// Colours within it are left alone; above it ink is taken away: grey under black first, then C,
// M and Y, keeping the printed colour as close as the limit lets.
#ifndef NOVRA_TRANSFORM_PRINT_OPTIONS_H_
#define NOVRA_TRANSFORM_PRINT_OPTIONS_H_

#include <cstdint>

namespace novra {

enum class BlackPreservation : uint8_t { kNone, kKOnly, kKPlane };

struct PrintOptions {
  uint32_t bpc_junctions = 0;  // bit j: compensate the black at junction j
  BlackPreservation preserve_black = BlackPreservation::kNone;
  uint32_t ink_limit = 0;  // percent of one channel, 0 none
};

// An ink limit at or above this (every channel at full strength) takes nothing away.
constexpr uint32_t kNoInkLimit = 400;

// Whether the ink limit asks for anything: between 1 and 399 percent.
constexpr bool LimitsInk(const PrintOptions& p) {
  return p.ink_limit != 0 && p.ink_limit < kNoInkLimit;
}

// Whether the options leave the lattice as the plain intents make it.
constexpr bool AsksNothing(const PrintOptions& p) {
  return p.bpc_junctions == 0 && p.preserve_black == BlackPreservation::kNone && !LimitsInk(p);
}

}  // namespace novra

#endif  // NOVRA_TRANSFORM_PRINT_OPTIONS_H_
