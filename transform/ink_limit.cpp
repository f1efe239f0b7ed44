#include "transform/ink_limit.h"

#include <cmath>

#include "transform/device_model.h"

namespace novra {
namespace {

constexpr double kTopCode = 65535.0;
// Raised Ks tried between the node's own and full K, before the least that fits is narrowed down.
constexpr int kBlackRungs = 8;
constexpr int kNarrowingSteps = 6;
// A colour matched this closely (L*a*b* units) counts as kept.
constexpr double kMatched = 0.5;

double Distance(const double* a, const double* b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// C, M and Y scaled by one factor under K so the total fits the cap; K alone over it is cut.
void ScaleUnderCap(const double* cmy, double k, double cap, double* out) {
  if (k >= cap) {
    out[0] = out[1] = out[2] = 0.0;
    out[3] = cap;
    return;
  }
  const double sum = cmy[0] + cmy[1] + cmy[2];
  const double scale = sum + k > cap ? (cap - k) / sum : 1.0;
  for (int c = 0; c < 3; ++c) out[c] = cmy[c] * scale;
  out[3] = k;
}

// The C, M, Y that print `lab` under K = k, from the node's C, M, Y with the K added taken off
// each: the grey the black replaces.
CmyMatch MatchWithBlack(const DeviceColourModel& colour, const ColourTarget& goal, double k,
                        const double* node) {
  const double added = k - node[3];
  double start[3];
  for (int c = 0; c < 3; ++c) start[c] = node[c] > added ? node[c] - added : 0.0;
  return MatchColourUnderK(colour, goal, k, start);
}

bool Fits(const CmyMatch& m, double k, double cap) {
  return m.error <= kMatched && m.cmy[0] + m.cmy[1] + m.cmy[2] + k <= cap;
}

// One node over the cap: the ink that replaces it, in `out`.
void LimitNode(const double* node, double cap, const DeviceColourModel* colour, double* out) {
  ScaleUnderCap(node, node[3], cap, out);
  if (colour == nullptr) return;
  double lab[3], got[3];
  InkToLab(*colour, node, lab, nullptr);
  const ColourTarget goal = TargetOfInk(*colour, node);
  InkToLab(*colour, out, got, nullptr);
  double best = Distance(got, lab);
  double below = node[3];  // the highest K known not to fit
  for (int rung = 1; rung <= kBlackRungs; ++rung) {
    const double k = node[3] + (kTopCode - node[3]) * rung / kBlackRungs;
    const CmyMatch m = MatchWithBlack(*colour, goal, k, node);
    if (Fits(m, k, cap)) {
      // Between the last K that did not fit and this one, the least that does.
      double above = k;
      CmyMatch held = m;
      for (int s = 0; s < kNarrowingSteps; ++s) {
        const double mid = 0.5 * (below + above);
        const CmyMatch t = MatchColourUnderK(*colour, goal, mid, held.cmy);
        if (Fits(t, mid, cap)) {
          above = mid;
          held = t;
        } else {
          below = mid;
        }
      }
      ScaleUnderCap(held.cmy, above, cap, out);
      return;
    }
    below = k;
    // No match under the cap at this K: the match scaled down is a candidate all the same.
    double trial[4];
    ScaleUnderCap(m.cmy, k, cap, trial);
    InkToLab(*colour, trial, got, nullptr);
    const double d = Distance(got, lab);
    if (d < best) {
      best = d;
      for (int c = 0; c < 4; ++c) out[c] = trial[c];
    }
  }
}

}  // namespace

void LimitInk16(TransformRecord* r, uint32_t limit, const DeviceColourModel* colour) {
  // Full strength is 65535 codes, 100 percent; formed so that whole caps stay whole.
  const double cap = limit * kTopCode / 100.0;
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  const uint32_t nodes = LatticeNodes(r->gridPoints, r->inputChannels);
  for (uint32_t n = 0; n < nodes; ++n) {
    uint16_t* v = lattice + 4 * size_t{n};
    const double node[4] = {static_cast<double>(v[0]), static_cast<double>(v[1]),
                            static_cast<double>(v[2]), static_cast<double>(v[3])};
    if (node[0] + node[1] + node[2] + node[3] <= cap) continue;
    double out[4];
    LimitNode(node, cap, colour, out);
    // Rounded down: the total of the codes stays within the cap the doubles met.
    for (int c = 0; c < 4; ++c) {
      const double f = std::floor(out[c]);
      v[c] = static_cast<uint16_t>(f < 0.0 ? 0.0 : f > kTopCode ? kTopCode : f);
    }
  }
}

void LimitInk8(TransformRecord* r, uint32_t limit) {
  const uint32_t cap = limit * 255u / 100u;  // 255 is full strength
  uint8_t* lattice = RegionAt<uint8_t>(r, r->tableOffset);
  const uint32_t nodes = LatticeNodes(r->gridPoints, r->inputChannels);
  for (uint32_t n = 0; n < nodes; ++n) {
    uint8_t* v = lattice + 4 * size_t{n};
    uint32_t total = uint32_t{v[0]} + v[1] + v[2] + v[3];
    while (total > cap) {
      int largest = 0;
      for (int c = 1; c < 3; ++c) {
        if (v[c] > v[largest]) largest = c;
      }
      if (v[largest] == 0) largest = 3;
      --v[largest];
      --total;
    }
  }
}

}  // namespace novra
