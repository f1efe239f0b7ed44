#include "transform/device_model.h"

#include <cmath>
#include <cstring>

#include "base/grid_nodes.h"
#include "base/sig.h"
#include "color/pcs_connection.h"
#include "color/pcs_encoding.h"
#include "profile/tag_accessors.h"

namespace novra {
namespace {

constexpr double kTopCode = 65535.0;

// The search: it stops once the colour is this close (L*a*b* units) or after this many model
// evaluations; a step that does not bring the colour closer is retried with more damping, up to a
// damping past which the search has nowhere left to go.
constexpr double kCloseEnough = 1.0e-3;
constexpr int kMaxEvaluations = 16;
constexpr double kFirstDamping = 1.0e-2;
constexpr double kMaxDamping = 1.0e2;
// A step leaving more than this share of the squared difference gains too little to go on.
constexpr double kStall = 0.96;

double Clamp(double v, double low, double high) { return v < low ? low : v > high ? high : v; }

// A table of `entries` values spread evenly over 0 ... 65535, at a real input (`scale` is
// (entries - 1) / 65535), and its slope there per code of input.
inline double TableAt(const uint16_t* table, uint32_t entries, double scale, double x,
                      double* slope) {
  const double pos = Clamp(x, 0.0, kTopCode) * scale;
  uint32_t i = static_cast<uint32_t>(pos);
  if (i > entries - 2) i = entries - 2;
  const double a = table[i], b = table[i + 1];
  *slope = (b - a) * scale;
  return a + (pos - i) * (b - a);
}

// CIE's f of a white-relative component and its derivative: a cube root above the knee, a line
// below it.
constexpr double kKnee = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
inline double CieF(double t, double* slope) {
  if (t > kKnee) {
    const double root = CubeRootArith(t);
    *slope = root / (3.0 * t);
    return root;
  }
  *slope = kKappa / 116.0;
  return (kKappa * t + 16.0) / 116.0;
}

// Solves m d = g (3 x 3, row-major) by Cramer's rule; false when m is singular.
bool Solve3(const double* m, const double* g, double* d) {
  const double c0 = m[4] * m[8] - m[5] * m[7];
  const double c1 = m[5] * m[6] - m[3] * m[8];
  const double c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (!(std::fabs(det) > 1.0e-300)) return false;
  const double inv[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double per_det = 1.0 / det;
  for (int r = 0; r < 3; ++r) {
    d[r] = (inv[3 * r] * g[0] + inv[3 * r + 1] * g[1] + inv[3 * r + 2] * g[2]) * per_det;
  }
  return std::isfinite(d[0]) && std::isfinite(d[1]) && std::isfinite(d[2]);
}

bool IsPcs(uint32_t space) { return space == kSpaceLab || space == kSpaceXYZ; }

// The values of a four-input, three-output lattice of `grid` points. The model copied from already
// holds that lattice in memory, so the count fits a size_t on every target.
size_t LatticeValues(int grid) {
  return static_cast<size_t>(GridNodes(static_cast<uint32_t>(grid), 4) * 3);
}

// Room for the copy: four input tables, the lattice, three output tables.
ErrorCode Reserve(DeviceColourModel* m, uint32_t pcs, int grid, uint32_t in_entries,
                  uint32_t out_entries) {
  m->pcs = pcs;
  m->grid = grid;
  m->input_entries = in_entries;
  m->output_entries = out_entries;
  m->input = AllocOwned<uint16_t>(size_t{4} * in_entries);
  m->clut = AllocOwned<uint16_t>(LatticeValues(grid));
  m->output = AllocOwned<uint16_t>(size_t{3} * out_entries);
  return m->input && m->clut && m->output ? kErrNone : kErrMemory;
}

}  // namespace

ErrorCode CopyLutColourModel(const LutModel& lut, DeviceColourModel* model) {
  if (LutInputChannels(lut) != 4 || LutOutputChannels(lut) != 3 || !IsPcs(lut.output_space) ||
      LutGridPoints(lut) < 2) {
    return kErrBadArgument;
  }
  const int grid = LutGridPoints(lut);
  const size_t values = LatticeValues(grid);
  DeviceColourModel m;
  if (lut.lut16) {
    const Lut16Record& t = *lut.lut16;
    if (t.input_entries < 2 || t.output_entries < 2) return kErrBadArgument;
    if (const ErrorCode e = Reserve(&m, lut.output_space, grid, t.input_entries, t.output_entries);
        e != kErrNone) {
      return e;
    }
    std::memcpy(m.input.get(), t.input_tables, sizeof(uint16_t) * 4 * t.input_entries);
    std::memcpy(m.clut.get(), t.lattice, sizeof(uint16_t) * values);
    std::memcpy(m.output.get(), t.output_tables, sizeof(uint16_t) * 3 * t.output_entries);
  } else {
    // An mft1 tag's bytes widened as the sampler widens them: tables spread over 16 bits, lattice
    // values by the output space.
    const Lut8Record& t = *lut.lut8;
    if (const ErrorCode e = Reserve(&m, lut.output_space, grid, 256, 256); e != kErrNone) return e;
    for (size_t i = 0; i < 4 * 256; ++i) m.input.get()[i] = Widen8To16(t.input_tables[i], 0);
    for (size_t i = 0; i < values; ++i) {
      m.clut.get()[i] = Widen8To16(t.lattice[i], lut.output_space);
    }
    for (size_t i = 0; i < 3 * 256; ++i) m.output.get()[i] = Widen8To16(t.output_tables[i], 0);
  }
  *model = std::move(m);
  return kErrNone;
}

ErrorCode CopyRecordColourModel(const TransformRecord& r, DeviceColourModel* model) {
  if (r.kind != kKindLattice16 || r.gridPoints != kLatticePoints || r.inputChannels != 4 ||
      r.outputChannels != 3 || !IsPcs(r.outputSpace)) {
    return kErrBadArgument;
  }
  DeviceColourModel m;
  if (const ErrorCode e =
          Reserve(&m, r.outputSpace, kLatticePoints, kCurve16Entries, kCurve16Entries);
      e != kErrNone) {
    return e;
  }
  for (uint32_t c = 0; c < 4; ++c) {
    uint16_t* table = m.input.get() + c * kCurve16Entries;
    if (r.inputCurvesOffset != 0) {
      std::memcpy(table, RegionAt<uint16_t>(&r, r.inputCurvesOffset) + c * kCurve16Entries,
                  kCurve16Bytes);
    } else {
      for (uint32_t v = 0; v < kCurve16Entries; ++v) table[v] = static_cast<uint16_t>(v);
    }
  }
  std::memcpy(m.clut.get(), RegionAt<uint16_t>(&r, r.tableOffset),
              sizeof(uint16_t) * 3 * LatticeNodes(kLatticePoints, 4));
  for (uint32_t c = 0; c < 3; ++c) {
    uint16_t* table = m.output.get() + c * kCurve16Entries;
    if (r.outputCurvesOffset != 0) {
      std::memcpy(table, RegionAt<uint16_t>(&r, r.outputCurvesOffset) + c * kCurve16Entries,
                  kCurve16Bytes);
    } else {
      for (uint32_t v = 0; v < kCurve16Entries; ++v) table[v] = static_cast<uint16_t>(v);
    }
  }
  *model = std::move(m);
  return kErrNone;
}

namespace {

// The PCS of one ink combination (16-bit codes in doubles) and, with `jacobian`, its derivatives
// by C, M and Y per code (jacobian[3 k + c]).
void InkToPcs(const DeviceColourModel& model, const double* ink, double* out, double* jacobian) {
  const int g = model.grid;
  const double cells = g - 1;
  // Per input: its cell, the position in it (0 ... 1) and how fast that position moves per code
  // of ink.
  size_t base = 0, stride[4];
  double fraction[4], rate[4];
  size_t s = 3;
  for (int c = 3; c >= 0; --c) {
    stride[c] = s;
    s *= static_cast<size_t>(g);
  }
  const double in_scale = (model.input_entries - 1) / kTopCode;
  const double out_scale = (model.output_entries - 1) / kTopCode;
  const double to_grid = cells / kTopCode;
  for (int c = 0; c < 4; ++c) {
    double slope = 1.0;
    const double u = TableAt(model.input.get() + size_t{model.input_entries} * c,
                             model.input_entries, in_scale, ink[c], &slope);
    const double pos = Clamp(u, 0.0, kTopCode) * to_grid;
    int cell = static_cast<int>(pos);
    if (cell > g - 2) cell = g - 2;
    fraction[c] = pos - cell;
    rate[c] = slope * to_grid;
    base += static_cast<size_t>(cell) * stride[c];
  }
  // A line along the first input (C) between two tetrahedral interpolations in the other three:
  // the reading colour engines commonly give a four-input table, so colours matched here are the
  // colours others read from the same profile.
  int axis[3] = {1, 2, 3};
  for (int i = 1; i < 3; ++i) {
    for (int j = i; j > 0 && fraction[axis[j]] > fraction[axis[j - 1]]; --j) {
      const int t = axis[j];
      axis[j] = axis[j - 1];
      axis[j - 1] = t;
    }
  }
  const uint16_t* clut = model.clut.get();
  const double f0 = fraction[0];
  double pcs[3] = {0.0, 0.0, 0.0};
  double step[3][4] = {};  // step[k][c]: d output k / d fraction c
  for (int plane = 0; plane < 2; ++plane) {
    const double w = plane == 0 ? 1.0 - f0 : f0;
    const size_t origin = base + (plane == 0 ? 0 : stride[0]);
    double value[3];
    for (int k = 0; k < 3; ++k) value[k] = clut[origin + static_cast<size_t>(k)];
    size_t at = origin;
    for (int j = 0; j < 3; ++j) {
      const size_t next = at + stride[axis[j]];
      for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(clut[next + static_cast<size_t>(k)]) -
                         clut[at + static_cast<size_t>(k)];
        step[k][axis[j]] += w * d;
        value[k] += d * fraction[axis[j]];
      }
      at = next;
    }
    for (int k = 0; k < 3; ++k) {
      pcs[k] += w * value[k];
      step[k][0] += plane == 0 ? -value[k] : value[k];
    }
  }
  double pcs_slope[3];
  for (int k = 0; k < 3; ++k) {
    pcs[k] = TableAt(model.output.get() + size_t{model.output_entries} * k, model.output_entries,
                     out_scale, pcs[k], &pcs_slope[k]);
  }
  for (int k = 0; k < 3; ++k) out[k] = pcs[k];
  if (jacobian == nullptr) return;
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) jacobian[3 * k + c] = pcs_slope[k] * step[k][c] * rate[c];
  }
}

// L*a*b* of a PCS value (16-bit Lab or u1.15 XYZ codes in doubles) and, with `to_lab`, its
// derivatives by the PCS components (to_lab[3 i + k]).
void PcsToLab(uint32_t space, const double* pcs, double* lab, double* to_lab) {
  double m[9] = {};
  if (space == kSpaceLab) {
    lab[0] = pcs[0] * (1.0 / 652.8);
    lab[1] = (pcs[1] - 32768.0) * (1.0 / 256.0);
    lab[2] = (pcs[2] - 32768.0) * (1.0 / 256.0);
    m[0] = 1.0 / 652.8;
    m[4] = m[8] = 1.0 / 256.0;
  } else {
    // Components relative to the D50 white of the u1.15 encoding.
    constexpr double kPerWhite[3] = {1.0 / kD50WhiteU15[0], 1.0 / kD50WhiteU15[1],
                                     1.0 / kD50WhiteU15[2]};
    double f[3], df[3];
    for (int k = 0; k < 3; ++k) {
      f[k] = CieF(pcs[k] * kPerWhite[k], &df[k]);
      df[k] *= kPerWhite[k];
    }
    lab[0] = 116.0 * f[1] - 16.0;
    lab[1] = 500.0 * (f[0] - f[1]);
    lab[2] = 200.0 * (f[1] - f[2]);
    m[1] = 116.0 * df[1];
    m[3] = 500.0 * df[0];
    m[4] = -500.0 * df[1];
    m[7] = 200.0 * df[1];
    m[8] = -200.0 * df[2];
  }
  if (to_lab != nullptr) {
    for (int i = 0; i < 9; ++i) to_lab[i] = m[i];
  }
}

// The PCS codes of an L*a*b* colour: the inverse of PcsToLab.
void LabToPcs(uint32_t space, const double* lab, double* pcs) {
  if (space == kSpaceLab) {
    pcs[0] = lab[0] * 652.8;
    pcs[1] = lab[1] * 256.0 + 32768.0;
    pcs[2] = lab[2] * 256.0 + 32768.0;
    return;
  }
  double xyz[3];
  (void)LabToXyzD(lab, xyz);
  for (int k = 0; k < 3; ++k) pcs[k] = xyz[k] * kD50WhiteU15[k];
}

}  // namespace

void InkToLab(const DeviceColourModel& model, const double* ink, double* lab, double* jacobian) {
  double pcs[3], pcs_jac[9], to_lab[9];
  InkToPcs(model, ink, pcs, jacobian != nullptr ? pcs_jac : nullptr);
  PcsToLab(model.pcs, pcs, lab, jacobian != nullptr ? to_lab : nullptr);
  if (jacobian == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += to_lab[3 * i + k] * pcs_jac[3 * k + c];
      jacobian[3 * i + c] = sum;
    }
  }
}

ColourTarget TargetOf(const DeviceColourModel& model, const double* lab) {
  ColourTarget t;
  double ignored[3];
  LabToPcs(model.pcs, lab, t.pcs);
  PcsToLab(model.pcs, t.pcs, ignored, t.metric);
  return t;
}

ColourTarget TargetOfInk(const DeviceColourModel& model, const double* ink) {
  ColourTarget t;
  double lab[3];
  InkToPcs(model, ink, t.pcs, nullptr);
  PcsToLab(model.pcs, t.pcs, lab, t.metric);
  return t;
}

CmyMatch MatchColourUnderK(const DeviceColourModel& model, const ColourTarget& goal, double k,
                           const double* hint) {
  const double* target = goal.pcs;
  const double* metric = goal.metric;
  double x[4] = {Clamp(hint[0], 0.0, kTopCode), Clamp(hint[1], 0.0, kTopCode),
                 Clamp(hint[2], 0.0, kTopCode), Clamp(k, 0.0, kTopCode)};
  double r[3], jac[9];
  // r: the difference to the target and jac: its derivatives by C, M, Y, both in metric units.
  auto measure = [&](const double* ink, double* diff, double* j) {
    double pcs[3], pj[9];
    InkToPcs(model, ink, pcs, pj);
    const double gap[3] = {target[0] - pcs[0], target[1] - pcs[1], target[2] - pcs[2]};
    double sum2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      diff[i] = metric[3 * i] * gap[0] + metric[3 * i + 1] * gap[1] + metric[3 * i + 2] * gap[2];
      sum2 += diff[i] * diff[i];
      for (int c = 0; c < 3; ++c) {
        j[3 * i + c] =
            metric[3 * i] * pj[c] + metric[3 * i + 1] * pj[3 + c] + metric[3 * i + 2] * pj[6 + c];
      }
    }
    return sum2;
  };
  double err2 = measure(x, r, jac);
  int evaluations = 1;
  double damping = 0.0;
  while (err2 > kCloseEnough * kCloseEnough && evaluations < kMaxEvaluations) {
    // Gauss-Newton on the normal equations, with Levenberg's damping once a full step fails.
    double a[9] = {}, g[3] = {};
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) {
        for (int i = 0; i < 3; ++i) a[3 * p + q] += jac[3 * i + p] * jac[3 * i + q];
      }
      for (int i = 0; i < 3; ++i) g[p] += jac[3 * i + p] * r[i];
    }
    const double trace = a[0] + a[4] + a[8];
    if (!(trace > 0.0)) break;  // the colour does not move with C, M or Y here
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = a[i];
    for (int i = 0; i < 3; ++i) m[4 * i] += damping * a[4 * i] + 1.0e-12 * trace;
    double d[3];
    double trial[4] = {x[0], x[1], x[2], x[3]};
    bool moved = false;
    if (Solve3(m, g, d)) {
      for (int c = 0; c < 3; ++c) {
        trial[c] = Clamp(x[c] + d[c], 0.0, kTopCode);
        moved = moved || trial[c] != x[c];
      }
    }
    if (!moved) {
      if (damping >= kMaxDamping) break;
      damping = damping == 0.0 ? kFirstDamping : damping * 10.0;
      continue;
    }
    double tr[3], tj[9];
    const double trial_err2 = measure(trial, tr, tj);
    ++evaluations;
    if (trial_err2 < err2) {
      for (int c = 0; c < 3; ++c) x[c] = trial[c];
      for (int i = 0; i < 3; ++i) r[i] = tr[i];
      for (int i = 0; i < 9; ++i) jac[i] = tj[i];
      // A step that gains almost nothing means the search has run into the ink range's edge.
      const bool stalled = trial_err2 > kStall * err2;
      err2 = trial_err2;
      if (stalled) break;
      damping = damping < 1.0e-6 ? 0.0 : damping * 0.1;
    } else {
      if (damping >= kMaxDamping) break;
      damping = damping == 0.0 ? kFirstDamping : damping * 10.0;
    }
  }
  CmyMatch match;
  for (int c = 0; c < 3; ++c) match.cmy[c] = x[c];
  match.error = std::sqrt(err2);
  return match;
}

void FoldOutputCurves(TransformRecord* r) {
  if (r->outputCurvesOffset == 0) return;
  uint16_t* curves = RegionAt<uint16_t>(r, r->outputCurvesOffset);
  const int outputs = r->outputChannels;
  bool identity = true;
  for (int c = 0; c < outputs && identity; ++c) {
    const uint16_t* curve = curves + static_cast<size_t>(c) * kCurve16Entries;
    for (uint32_t v = 0; v < kCurve16Entries; ++v) {
      if (curve[v] != v) {
        identity = false;
        break;
      }
    }
  }
  if (identity) return;
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  const size_t values = size_t{LatticeNodes(r->gridPoints, r->inputChannels)} * outputs;
  for (size_t i = 0; i < values; ++i) {
    const size_t c = i % static_cast<size_t>(outputs);
    lattice[i] = curves[c * kCurve16Entries + lattice[i]];
  }
  for (int c = 0; c < outputs; ++c) {
    uint16_t* curve = curves + static_cast<size_t>(c) * kCurve16Entries;
    for (uint32_t v = 0; v < kCurve16Entries; ++v) curve[v] = static_cast<uint16_t>(v);
  }
}

void NodeInputValues(const TransformRecord& r, int channel, double* values) {
  if (r.inputCurvesOffset == 0) {
    for (int k = 0; k < kLatticePoints; ++k) values[k] = kNodePositions[k];
    return;
  }
  const uint16_t* curve =
      RegionAt<uint16_t>(&r, r.inputCurvesOffset) + static_cast<size_t>(channel) * kCurve16Entries;
  bool rising = true;
  for (uint32_t v = 1; v < kCurve16Entries && rising; ++v) rising = curve[v] >= curve[v - 1];
  for (int k = 0; k < kLatticePoints; ++k) {
    const uint32_t p = kNodePositions[k];
    if (rising) {
      // The first input whose coordinate reaches the node, and between it and the one before, the
      // point where the curve's line meets the node.
      uint32_t low = 0, high = kCurve16Entries;
      while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (curve[mid] >= p) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      if (low == kCurve16Entries) {
        values[k] = kTopCode;
      } else if (low == 0 || curve[low] == p) {
        values[k] = low;
      } else {
        const double below = curve[low - 1], above = curve[low];
        values[k] = (low - 1) + (p - below) / (above - below);
      }
      continue;
    }
    uint32_t best = 0, best_gap = UINT32_MAX;
    for (uint32_t v = 0; v < kCurve16Entries; ++v) {
      const uint32_t gap = curve[v] > p ? curve[v] - p : p - curve[v];
      if (gap < best_gap) {
        best_gap = gap;
        best = v;
      }
    }
    values[k] = best;
  }
}

}  // namespace novra
