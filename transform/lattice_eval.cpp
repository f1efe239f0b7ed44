#include "transform/lattice_eval.h"

namespace novra {
namespace {

// A coordinate's top 4 bits pick the cell along the axis, its low 12 bits the position in it.
constexpr int kCellShift = 12;
constexpr uint32_t kFractionMask = (1u << kCellShift) - 1;
constexpr int64_t kCellWidth = int64_t{1} << kCellShift;

// Element stride of axis c: the last input varies fastest, a node's outputs are adjacent.
size_t AxisStride(int inputs, int outputs, int c) {
  size_t stride = static_cast<size_t>(outputs);
  for (int k = inputs - 1; k > c; --k) stride *= kLatticePoints;
  return stride;
}

void EvalPoint(const TransformRecord& r, const uint16_t* in, uint16_t* out) {
  const int inputs = r.inputChannels, outputs = r.outputChannels;
  const uint16_t* input_curves =
      r.inputCurvesOffset ? RegionAt<uint16_t>(&r, r.inputCurvesOffset) : nullptr;
  const uint16_t* lattice = RegionAt<uint16_t>(&r, r.tableOffset);
  const uint16_t* output_curves =
      r.outputCurvesOffset ? RegionAt<uint16_t>(&r, r.outputCurvesOffset) : nullptr;

  uint32_t u[4];
  bool top = outputs == 3;
  for (int c = 0; c < inputs; ++c) {
    u[c] = input_curves ? input_curves[static_cast<size_t>(c) * kCurve16Entries + in[c]] : in[c];
    top = top && u[c] == 0xFFFF;
  }
  int64_t value[4];
  if (top) {
    // Three outputs at the top corner on every axis take the last node as it stands: the
    // coordinate 0xFFFF alone would stop one 4096th short of it.
    const size_t last = (LatticeNodes(kLatticePoints, inputs) - 1) * static_cast<size_t>(outputs);
    for (int k = 0; k < outputs; ++k) value[k] = lattice[last + static_cast<size_t>(k)];
  } else {
    // Axes by fraction, largest first; the walk from the base node steps along them in that
    // order, and each step's weight is its fraction less the next one's. Tied axes may come in
    // either order: the vertex between them gets weight 0.
    size_t base = 0;
    int axis[4];
    int64_t fraction[4];
    for (int c = 0; c < inputs; ++c) {
      base += (u[c] >> kCellShift) * AxisStride(inputs, outputs, c);
      fraction[c] = u[c] & kFractionMask;
      axis[c] = c;
    }
    for (int i = 1; i < inputs; ++i) {
      for (int j = i; j > 0 && fraction[axis[j]] > fraction[axis[j - 1]]; --j) {
        const int t = axis[j];
        axis[j] = axis[j - 1];
        axis[j - 1] = t;
      }
    }
    size_t vertex[4];
    int64_t weight[4];
    size_t at = base;
    for (int j = 0; j < inputs; ++j) {
      at += AxisStride(inputs, outputs, axis[j]);
      vertex[j] = at;
      weight[j] = fraction[axis[j]] - (j + 1 < inputs ? fraction[axis[j + 1]] : 0);
    }
    for (int k = 0; k < outputs; ++k) {
      const int64_t b = lattice[base + static_cast<size_t>(k)];
      int64_t sum = b * kCellWidth;
      for (int j = 0; j < inputs; ++j) {
        sum += (lattice[vertex[j] + static_cast<size_t>(k)] - b) * weight[j];
      }
      // The weights and the base share form a convex combination: the truncating shift stays
      // within the node values.
      value[k] = sum >> kCellShift;
    }
  }
  for (int k = 0; k < outputs; ++k) {
    out[k] = output_curves ? output_curves[static_cast<size_t>(k) * kCurve16Entries +
                                           static_cast<size_t>(value[k])]
                           : static_cast<uint16_t>(value[k]);
  }
}

}  // namespace

ErrorCode EvalLattice16(const TransformRecord* record, const uint16_t* in, uint16_t* out,
                        int32_t count) {
  if (record == nullptr || in == nullptr || out == nullptr || count < 0) return kErrBadArgument;
  if (record->kind != kKindLattice16 || !RecordRegionsAreSound(*record)) return kErrBadArgument;
  const size_t inputs = record->inputChannels, outputs = record->outputChannels;
  for (int32_t p = 0; p < count; ++p) {
    EvalPoint(*record, in + static_cast<size_t>(p) * inputs,
              out + static_cast<size_t>(p) * outputs);
  }
  return kErrNone;
}

}  // namespace novra
