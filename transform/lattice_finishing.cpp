#include "transform/lattice_finishing.h"

#include <cstring>

#include "color/pcs_encoding.h"
#include "transform/lattice_eval.h"

namespace novra {
namespace {

bool IsLattice16(const TransformRecord* r) { return r != nullptr && r->kind == kKindLattice16; }

// A white node within about 2.3 % of full RGB white or of no ink at all is meant to be white: the
// rounding of the sampled stages seldom lands exactly on the ends, and an almost-white node would
// print a faint tint where the paper should show.
constexpr uint16_t kNearRgbWhite = 63999;  // every RGB channel above this becomes 65535
constexpr uint16_t kNearNoInk = 1536;      // every CMYK ink below this becomes 0

// Element index of the first output value of node (a, b, c) in a 3-input lattice of n points.
inline size_t NodeIndex3(int n, int a, int b, int c, int outputs) {
  return static_cast<size_t>((a * n + b) * n + c) * static_cast<size_t>(outputs);
}

enum Ink { kC = 0, kM = 1, kY = 2, kK = 3 };

// One line from a colour corner towards white: node i of the line at (axis expressions below).
// Each coordinate is either fixed at the top (n − 1) or runs with i.
struct ColourLine {
  bool runs[3];    // coordinate follows i; otherwise it sits at n − 1
  int kept[2];     // inks that stay (second is −1 on secondary lines)
  int removed[3];  // inks cleared (third is −1 on primary lines)
};

constexpr ColourLine kColourLines[] = {
    {{false, true, true}, {kM, kY}, {kC, kK, -1}},   // red (16, i, i)
    {{true, false, true}, {kC, kY}, {kM, kK, -1}},   // green (i, 16, i)
    {{true, true, false}, {kC, kM}, {kY, kK, -1}},   // blue (i, i, 16)
    {{true, false, false}, {kC, -1}, {kM, kY, kK}},  // cyan (i, 16, 16)
    {{false, true, false}, {kM, -1}, {kC, kY, kK}},  // magenta (16, i, 16)
    {{false, false, true}, {kY, -1}, {kC, kM, kK}},  // yellow (16, 16, i)
};

// Black-to-colour lines: each coordinate is 0 or follows j.
constexpr bool kBlackLines[][3] = {
    {true, true, true},    // gray
    {true, false, false},  // red axis
    {false, true, false},  // green axis
    {false, false, true},  // blue axis
    {false, true, true},   // cyan diagonal
    {true, false, true},   // magenta diagonal
    {true, true, false},   // yellow diagonal
};

void RefineColourLine(const ColourLine& line, int n, uint16_t* lattice, uint16_t* snapshot) {
  auto node = [&](int i) {
    const int top = n - 1;
    return NodeIndex3(n, line.runs[0] ? i : top, line.runs[1] ? i : top, line.runs[2] ? i : top, 4);
  };
  const bool primary = line.kept[1] >= 0;
  // Foreign inks leave the lattice; the snapshot keeps them for the smoothing that follows.
  for (int i = 0; i <= n - 2; ++i) {
    for (int r : line.removed) {
      if (r >= 0) lattice[node(i) + static_cast<size_t>(r)] = 0;
    }
  }
  // Their amount goes to the kept inks, in proportion on primary lines, and the kept inks never
  // grow towards white.
  uint32_t previous[2] = {0, 0};
  for (int i = 0; i <= n - 2; ++i) {
    uint16_t* s = snapshot + node(i);
    uint32_t result[2] = {0, 0};
    if (primary) {
      const int64_t x = s[line.kept[0]], z = s[line.kept[1]];
      const int64_t share = (int64_t{s[line.removed[0]]} + s[line.removed[1]]) >> 1;
      const int64_t sum = x + z;
      result[0] = static_cast<uint32_t>(x + (sum ? x * share / sum : 0));
      result[1] = static_cast<uint32_t>(z + (sum ? z * share / sum : 0));
    } else {
      const uint32_t share =
          (uint32_t{s[line.removed[0]]} + s[line.removed[1]] + s[line.removed[2]]) >> 1;
      result[0] = s[line.kept[0]] + share;
    }
    for (int k = 0; k < (primary ? 2 : 1); ++k) {
      uint32_t v = result[k] > 65535 ? 65535 : result[k];
      if (i > 0 && v > previous[k]) v = previous[k];
      previous[k] = v;
      s[line.kept[k]] = static_cast<uint16_t>(v);
    }
  }
  // Kept inks are smoothed from the snapshot; the colour corner keeps its own values.
  for (int i = 1; i <= n - 2; ++i) {
    for (int k = 0; k < (primary ? 2 : 1); ++k) {
      const size_t ink = static_cast<size_t>(line.kept[k]);
      const uint32_t sum = uint32_t{snapshot[node(i - 1) + ink]} + snapshot[node(i) + ink] +
                           snapshot[node(i + 1) + ink];
      lattice[node(i) + ink] = static_cast<uint16_t>(sum / 3);
    }
  }
}

void SmoothBlackLine(const bool (&runs)[3], int n, uint16_t* lattice, const uint16_t* snapshot) {
  auto node = [&](int j) {
    return NodeIndex3(n, runs[0] ? j : 0, runs[1] ? j : 0, runs[2] ? j : 0, 4);
  };
  for (size_t ink = 0; ink < 4; ++ink) {
    for (int j = 1; j <= n - 2; ++j) {
      const uint32_t sum = uint32_t{snapshot[node(j - 1) + ink]} + snapshot[node(j) + ink] +
                           snapshot[node(j + 1) + ink];
      lattice[node(j) + ink] = static_cast<uint16_t>(sum / 3);
    }
  }
}

// Standard RGB at full and half intensity of each primary, in XYZ adapted to D50, with the
// tolerance of each probe in 1.15 codes. Two sets: two common renderings of the same space.
struct ProbeRow {
  uint16_t rgb[3];
  double xyz[2][3];
  int below[2];
};

constexpr ProbeRow kStandardRgbProbes[] = {
    {{0xFFFF, 0, 0}, {{0.4361, 0.2225, 0.0139}, {0.4184, 0.2126, 0.0146}}, {6, 7}},
    {{0, 0xFFFF, 0}, {{0.3851, 0.7169, 0.0971}, {0.3628, 0.7152, 0.0903}}, {3, 4}},
    {{0, 0, 0xFFFF}, {{0.1431, 0.0606, 0.7141}, {0.1831, 0.0722, 0.7201}}, {16, 14}},
    {{0x8000, 0, 0}, {{0.0933, 0.0476, 0.003}, {0.0896, 0.0455, 0.0031}}, {32, 19}},
    {{0, 0x8000, 0}, {{0.0824, 0.1535, 0.0208}, {0.0777, 0.1531, 0.0193}}, {33, 35}},
    {{0, 0, 0x8000}, {{0.0306, 0.013, 0.1529}, {0.0392, 0.0155, 0.1541}}, {45, 40}},
};
constexpr int kProbeCount = sizeof(kStandardRgbProbes) / sizeof(kStandardRgbProbes[0]);

bool MatchesSet(const uint16_t (&xyz)[kProbeCount * 3], int set) {
  for (int p = 0; p < kProbeCount; ++p) {
    const ProbeRow& row = kStandardRgbProbes[p];
    for (int k = 0; k < 3; ++k) {
      const int expected = DoubleToU15(row.xyz[set][k]);
      const int diff = xyz[3 * p + k] - expected;
      if ((diff < 0 ? -diff : diff) >= row.below[set]) return false;
    }
  }
  return true;
}

}  // namespace

bool MatchesStandardRgb(const TransformRecord* r) {
  if (r == nullptr || r->inputSpace != kSpaceRGB || r->outputSpace != kSpaceXYZ) return false;
  uint16_t rgb[kProbeCount * 3];
  for (int p = 0; p < kProbeCount; ++p) {
    for (int k = 0; k < 3; ++k) rgb[3 * p + k] = kStandardRgbProbes[p].rgb[k];
  }
  uint16_t xyz[kProbeCount * 3];
  if (EvalLattice16(r, rgb, xyz, kProbeCount) != kErrNone) return false;
  return MatchesSet(xyz, 0) || MatchesSet(xyz, 1);
}

ErrorCode SnapWhiteNode(TransformRecord* r) {
  if (!IsLattice16(r)) return kErrBadArgument;
  const int n = r->gridPoints, inputs = r->inputChannels, outputs = r->outputChannels;
  size_t node = 0;  // CMYK input: no ink anywhere
  if (r->inputSpace == kSpaceLab) {
    // Top lightness with neutral a* and b*: 0x8000 is node 8 of 17.
    node = static_cast<size_t>(((n - 1) * n + n / 2) * n + n / 2);
  } else if (r->inputSpace != kSpaceCMYK) {
    node = LatticeNodes(n, inputs) - 1;
  }
  uint16_t* w = RegionAt<uint16_t>(r, r->tableOffset) + node * static_cast<size_t>(outputs);
  if (r->outputSpace == kSpaceRGB && w[0] > kNearRgbWhite && w[1] > kNearRgbWhite &&
      w[2] > kNearRgbWhite) {
    w[0] = w[1] = w[2] = 65535;
  } else if (r->outputSpace == kSpaceCMYK && w[0] < kNearNoInk && w[1] < kNearNoInk &&
             w[2] < kNearNoInk && w[3] < kNearNoInk) {
    w[0] = w[1] = w[2] = w[3] = 0;
  }
  return kErrNone;
}

ErrorCode RefineCmykEdges(TransformRecord* r) {
  if (!IsLattice16(r)) return kErrBadArgument;
  // The lines are those of an RGB cube with four inks.
  if (r->inputChannels != 3 || r->outputChannels != 4) return kErrBadArgument;
  const int n = r->gridPoints;
  const size_t values = size_t{LatticeNodes(n, 3)} * 4;
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  Owned<uint16_t> snapshot = AllocOwned<uint16_t>(values);
  // The refinement is a polish: without memory the lattice stays as built and the caller decides
  // whether to go on.
  if (!snapshot) return kErrMemory;
  std::memcpy(snapshot.get(), lattice, values * sizeof(uint16_t));
  for (const ColourLine& line : kColourLines) RefineColourLine(line, n, lattice, snapshot.get());
  for (const auto& line : kBlackLines) SmoothBlackLine(line, n, lattice, snapshot.get());
  return kErrNone;
}

}  // namespace novra
