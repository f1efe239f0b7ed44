#include "transform/black_preservation.h"

#include <cmath>

#include "transform/device_model.h"

namespace novra {
namespace {

constexpr double kTopCode = 65535.0;
// Steps at which the destination's black alone is read.
constexpr int kBlackSteps = 257;
// A plain result whose K is this close (codes) to the mapped one already keeps the black.
constexpr double kSameK = 3.0;
// A colour matched this closely (L*a*b* units) counts as matched.
constexpr double kMatched = 1.0;
// Halvings of the way from the mapped K to the plain one when the mapped K cannot hold the colour.
constexpr int kTowardsPlainSteps = 2;
// Nodes per K run: the last input (K) varies fastest, four values per node.
constexpr int kNodesPerKRun = kLatticePoints;

double BlackLightness(const DeviceColourModel& model, double k) {
  const double ink[4] = {0.0, 0.0, 0.0, k};
  double lab[3];
  InkToLab(model, ink, lab, nullptr);
  return lab[0];
}

uint16_t Code(double v) {
  const double r = std::floor(v + 0.5);
  return static_cast<uint16_t>(r < 0.0 ? 0.0 : r > kTopCode ? kTopCode : r);
}

double Total(const double* ink) { return ink[0] + ink[1] + ink[2] + ink[3]; }

// The C, M, Y under K = k for `lab`, searched from the plain result's C, M, Y with the K added
// (or removed) taken off (or put on) each of them: the way grey and black trade.
CmyMatch MatchUnder(const DeviceColourModel& colour, const ColourTarget& goal, double k,
                    const double* plain) {
  const double shift = k - plain[3];
  double traded[3];
  for (int c = 0; c < 3; ++c) {
    const double v = plain[c] - shift;
    traded[c] = v < 0.0 ? 0.0 : v > kTopCode ? kTopCode : v;
  }
  return MatchColourUnderK(colour, goal, k, traded);
}

bool Holds(const CmyMatch& m, double k, double ceiling) {
  return m.error <= kMatched && m.cmy[0] + m.cmy[1] + m.cmy[2] + k <= ceiling;
}

}  // namespace

void MapBlackThroughLightness(const DeviceColourModel& source, const DeviceColourModel& destination,
                              const double* source_k, double* destination_k) {
  double black[kBlackSteps];
  for (int i = 0; i < kBlackSteps; ++i) {
    const double l = BlackLightness(destination, kTopCode * i / (kBlackSteps - 1));
    black[i] = i == 0 ? l : std::fmin(l, black[i - 1]);
  }
  double last_source = 0.0;
  for (int k = 0; k < kLatticePoints; ++k) {
    double l = BlackLightness(source, source_k[k]);
    // More black never prints lighter.
    if (k > 0) l = std::fmin(l, last_source);
    last_source = l;
    double mapped;
    if (l >= black[0]) {
      mapped = 0.0;
    } else if (l <= black[kBlackSteps - 1]) {
      mapped = kTopCode;
    } else {
      int i = 1;
      while (black[i] > l) ++i;  // black[i - 1] > l >= black[i]
      const double t = (black[i - 1] - l) / (black[i - 1] - black[i]);
      mapped = kTopCode * (i - 1 + t) / (kBlackSteps - 1);
    }
    destination_k[k] = mapped;
  }
}

void PreserveBlackOnly(TransformRecord* r, const double* destination_k) {
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  // Node (0, 0, 0, k) is node k: the K-only line is the lattice's first run.
  for (int k = 0; k < kNodesPerKRun; ++k) {
    uint16_t* v = lattice + 4 * k;
    v[0] = v[1] = v[2] = 0;
    v[3] = Code(destination_k[k]);
  }
}

void PreserveBlackPlane(TransformRecord* r, const double* destination_k,
                        const DeviceColourModel& colour) {
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  const uint32_t nodes = LatticeNodes(kLatticePoints, 4);
  // The most ink the plain lattice puts anywhere: what the destination's own tables allow.
  double most = 0.0;
  for (uint32_t n = 0; n < nodes; ++n) {
    const uint16_t* v = lattice + 4 * size_t{n};
    const double total = static_cast<double>(v[0]) + v[1] + v[2] + v[3];
    if (total > most) most = total;
  }
  PreserveBlackOnly(r, destination_k);
  for (uint32_t n = kNodesPerKRun; n < nodes; ++n) {
    uint16_t* v = lattice + 4 * size_t{n};
    const double k = destination_k[n % kNodesPerKRun];
    const double plain[4] = {static_cast<double>(v[0]), static_cast<double>(v[1]),
                             static_cast<double>(v[2]), static_cast<double>(v[3])};
    if (std::fabs(plain[3] - k) < kSameK) continue;
    const ColourTarget goal = TargetOfInk(colour, plain);
    const double ceiling = std::fmax(most, Total(plain));
    CmyMatch m = MatchUnder(colour, goal, k, plain);
    double kept = k;
    if (!Holds(m, k, ceiling)) {
      // The mapped K cannot hold this colour: the least move towards the plain K that can, the
      // plain result itself being the end of the way.
      double fail = 0.0, hold = 1.0;
      CmyMatch held{{plain[0], plain[1], plain[2]}, 0.0};
      for (int s = 0; s < kTowardsPlainSteps; ++s) {
        const double mid = 0.5 * (fail + hold);
        const double trial_k = k + mid * (plain[3] - k);
        const CmyMatch t = MatchColourUnderK(colour, goal, trial_k, held.cmy);
        if (Holds(t, trial_k, ceiling)) {
          hold = mid;
          held = t;
        } else {
          fail = mid;
        }
      }
      if (hold == 1.0) continue;
      m = held;
      kept = k + hold * (plain[3] - k);
    }
    for (int c = 0; c < 3; ++c) v[c] = Code(m.cmy[c]);
    v[3] = Code(kept);
  }
}

}  // namespace novra
