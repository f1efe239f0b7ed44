#include "transform/stage_builders.h"

#include <cstring>

#include "base/sig.h"
#include "color/curve.h"
#include "color/mat3.h"
#include "color/pcs_encoding.h"
#include "color/pipeline_model.h"
#include "color/spline.h"

namespace novra {

namespace {

// A LUT tag from XYZ to XYZ carries u1.15 values on its axes, where 65535 stands for 2.0: the
// lightness of a table output is taken of the value halved back to 0 ... 1, and the axis values
// are doubled to meet it.
constexpr double kLutXyzFactor = 32768.0 / 65535.0;
constexpr double kLutXyzInverse = 65535.0 / 32768.0;
// The same for an XYZ-to-XYZ matrix/TRC source, one scale per channel for the lightness of the
// curve outputs and its reciprocal for the axis values, so that the two still undo each other.
constexpr double kShaperXyzFactor[3] = {0.4278298196717654, 0.41255629510948344,
                                        0.5000076295109483};
constexpr double kShaperXyzInverse[3] = {2.337377980728899, 2.4239116257688464, 1.999969482421875};

bool IsSourceLayout(uint32_t layout) {
  return layout == LayoutBothCurves || layout == LayoutLightnessInput;
}

// Only records this system builds are extended: 16-bit lattices of 17 points on 3 or 4 inputs.
// The node loops below count 17^inputs nodes, so any other shape would walk off the lattice.
bool IsExtendableRecord(const TransformRecord* r) {
  return r->kind == kKindLattice16 && r->gridPoints == kLatticePoints &&
         (r->inputChannels == 3 || r->inputChannels == 4) && r->tableOffset != 0;
}

struct ProductScale {
  int shift;
  int64_t rounding;
};

// An s15Fixed16 matrix on samples that stay in their encoding (a LUT tag's XYZ to XYZ matrix):
// the 16 fraction bits go, rounded.
constexpr ProductScale kSameEncoding = {16, 0x8000};

// How far a colorant-matrix product is shifted: s15Fixed16 times a 16-bit value drops the 16
// fraction bits, adjusted for the encodings on either side; half of the last dropped unit rounds.
bool ScaleForSpaces(uint32_t in, uint32_t out, ProductScale* s) {
  int extra = 0;
  if (!SampleShiftBetween(in, out, &extra)) return false;
  s->shift = 16 + extra;
  s->rounding = int64_t{1} << (s->shift - 1);
  return true;
}

inline uint16_t Clamp16(int64_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// Row `row` of an s15Fixed16 matrix applied to v, in 64 bits with an arithmetic shift.
inline uint16_t MatrixRow(const int32_t* m, int row, const int64_t* v, ProductScale s) {
  const int64_t sum =
      m[3 * row] * v[0] + m[3 * row + 1] * v[1] + m[3 * row + 2] * v[2] + s.rounding;
  return Clamp16(sum >> s.shift);
}

// Calls visit(k, node) for every node of a 17-point lattice in node order; k[c] is the node's
// index on axis c. Stops at the first false.
template <class Visit>
bool ForEachNode(int inputs, Visit&& visit) {
  int k[4] = {0, 0, 0, 0};
  const uint32_t nodes = LatticeNodes(kLatticePoints, inputs);
  for (uint32_t node = 0; node < nodes; ++node) {
    if (!visit(static_cast<const int*>(k), node)) return false;
    for (int c = inputs - 1; c >= 0; --c) {
      if (++k[c] < kLatticePoints) break;
      k[c] = 0;
    }
  }
  return true;
}

uint16_t* InputCurves(TransformRecord* r) { return RegionAt<uint16_t>(r, r->inputCurvesOffset); }

// An apply stage keeps the first stage's input side: its space and, when there are any, its input
// curves, copied as one block.
void KeepInputSide(const TransformRecord* from, TransformRecord* to) {
  to->inputSpace = from->inputSpace;
  if (from->inputCurvesOffset != 0) {
    std::memcpy(InputCurves(to), RegionAt<uint16_t>(from, from->inputCurvesOffset),
                size_t{from->inputChannels} * kCurve16Bytes);
  }
}
uint16_t* Lattice(TransformRecord* r) { return RegionAt<uint16_t>(r, r->tableOffset); }
uint16_t* OutputCurves(TransformRecord* r) { return RegionAt<uint16_t>(r, r->outputCurvesOffset); }
const uint16_t* Lattice(const TransformRecord* r) { return RegionAt<uint16_t>(r, r->tableOffset); }
const uint16_t* OutputCurvesOrNull(const TransformRecord* r) {
  return r->outputCurvesOffset ? RegionAt<uint16_t>(r, r->outputCurvesOffset) : nullptr;
}

// Whether each of `channels` consecutive 65536-entry tables is the identity.
bool IsIdentityTableSet(const uint16_t* tables, int channels) {
  for (int c = 0; c < channels; ++c) {
    if (!IsIdentityTable(tables + static_cast<size_t>(c) * kCurve16Entries)) return false;
  }
  return true;
}

// A LUT model's geometry as its builders need it.
struct LutShape {
  int inputs, outputs, grid;
};

template <bool kEightBit>
bool ShapeOf(const LutModel* model, LutShape* shape) {
  if (model == nullptr || !model->corners) return false;
  if (kEightBit ? !model->lut8 : !model->lut16) return false;
  shape->inputs = LutInputChannels(*model);
  shape->outputs = LutOutputChannels(*model);
  shape->grid = LutGridPoints(*model);
  return (shape->inputs == 3 || shape->inputs == 4) && shape->grid >= 2;
}

// An 8-bit table of `channels` × 256 entries widened into 16-bit values; null when memory runs out.
Owned<uint16_t> WidenTables(const uint8_t* tables, int channels, bool lab) {
  const size_t n = static_cast<size_t>(channels) * 256;
  Owned<uint16_t> wide = AllocOwned<uint16_t>(n ? n : 1);
  if (!wide) return wide;
  for (size_t i = 0; i < n; ++i) {
    wide.get()[i] = Widen8To16(tables[i], lab ? kSpaceLab : 0);
  }
  return wide;
}

template <bool kEightBit>
ErrorCode EvalClut(const LutModel* model, const uint16_t* in, uint16_t* out, uint32_t count) {
  const auto n = static_cast<int32_t>(count);
  return kEightBit ? EvalClut8(model, in, out, n) : EvalClut16(model, in, out, n);
}

// Lattice inputs are gathered this many nodes at a time and evaluated in one call: the call's
// checks and set-up are paid once per run rather than once per node, and the table lookups that
// gather a run's inputs do not wait on one another.
constexpr uint32_t kNodeRun = 256;

// A run of up to kNodeRun nodes' LUT inputs, evaluated into consecutive lattice nodes.
template <bool kEightBit>
class NodeRun {
 public:
  NodeRun(const LutModel* model, int inputs, uint16_t* lattice, size_t outputs)
      : model_(model), inputs_(inputs), lattice_(lattice), outputs_(outputs) {}
  // Where the next node's inputs go; Push() once they are written.
  uint16_t* Next() { return staged_ + static_cast<size_t>(count_) * static_cast<size_t>(inputs_); }
  ErrorCode Push() { return ++count_ == kNodeRun ? Flush() : kErrNone; }
  ErrorCode Flush() {
    if (count_ == 0) return kErrNone;
    const ErrorCode e = EvalClut<kEightBit>(model_, staged_, lattice_ + first_ * outputs_, count_);
    first_ += count_;
    count_ = 0;
    return e;
  }

 private:
  const LutModel* model_;
  int inputs_;
  uint16_t* lattice_;
  size_t outputs_;
  size_t first_ = 0;
  uint32_t count_ = 0;
  uint16_t staged_[kNodeRun * 4];
};

// Input, then output, tables of a LUT view as curves. For mft1 the widened copies live in `wide`.
template <bool kEightBit>
ErrorCode LutTableCurves(const LutModel* model, bool input, const LutShape& shape,
                         Owned<uint16_t>* wide, CurveView* curves) {
  const int channels = input ? shape.inputs : shape.outputs;
  if (kEightBit) {
    // Input tables of a Lab tag keep their byte as the high byte; every output table, and input
    // tables of other spaces, spread 0 ... 255 over 0 ... 65535.
    const bool lab = input && model->input_space == kSpaceLab;
    *wide =
        WidenTables(input ? model->lut8->input_tables : model->lut8->output_tables, channels, lab);
    if (!*wide) return kErrMemory;
    for (int c = 0; c < channels; ++c) curves[c] = CurveView{256, wide->get() + 256 * c};
  } else {
    const Lut16Record& v = *model->lut16;
    const uint32_t entries = input ? v.input_entries : v.output_entries;
    const uint16_t* tables = input ? v.input_tables : v.output_tables;
    for (int c = 0; c < channels; ++c) {
      curves[c] = CurveView{entries, tables + static_cast<size_t>(entries) * c};
    }
  }
  return kErrNone;
}

template <bool kEightBit>
ErrorCode BuildLutOutputCurves(const LutModel* model, const LutShape& shape, TransformRecord* r) {
  if (shape.outputs == 0) return kErrNone;
  Owned<uint16_t> wide;
  CurveView curves[255];
  if (const ErrorCode e = LutTableCurves<kEightBit>(model, false, shape, &wide, curves);
      e != kErrNone) {
    return e;
  }
  return BuildCurveTables(CurveTableKind::kForward, 0, curves, nullptr, shape.outputs,
                          OutputCurves(r));
}

template <bool kEightBit>
RecordPtr SampleLutSource(const LutModel* model, uint32_t layout, ErrorCode* error) {
  *error = kErrNone;
  LutShape shape;
  if (!ShapeOf<kEightBit>(model, &shape) || !IsSourceLayout(layout)) {
    return NullWith(error, kErrBadArgument);
  }
  RecordPtr r = AllocLattice16(shape.inputs, shape.outputs, kLatticePoints, LayoutBothCurves);
  if (!r) return NullWith(error, kErrMemory);
  r->inputSpace = model->input_space;
  r->outputSpace = model->output_space;
  const bool lightness = layout == LayoutLightnessInput;
  const bool xyz = model->input_space == kSpaceXYZ && model->output_space == kSpaceXYZ;

  {
    Owned<uint16_t> wide;
    CurveView curves[4];
    double factors[4];
    *error = LutTableCurves<kEightBit>(model, true, shape, &wide, curves);
    if (*error != kErrNone) return nullptr;
    for (int c = 0; c < shape.inputs; ++c) factors[c] = lightness && xyz ? kLutXyzFactor : 1.0;
    *error =
        BuildCurveTables(lightness ? CurveTableKind::kLightness : CurveTableKind::kForward,
                         model->input_space, curves, factors, shape.inputs, InputCurves(r.get()));
    if (*error != kErrNone) return nullptr;
  }

  uint16_t* lattice = Lattice(r.get());
  const size_t outputs = static_cast<size_t>(shape.outputs);
  if (shape.grid == kLatticePoints && !lightness) {
    // The tag's nodes are the record's nodes: take its lattice as it stands.
    const size_t values = size_t{LatticeNodes(kLatticePoints, shape.inputs)} * outputs;
    if (kEightBit) {
      const uint8_t* tag = model->lut8->lattice;
      for (size_t i = 0; i < values; ++i) lattice[i] = Widen8To16(tag[i], model->output_space);
    } else if (values != 0) {
      std::memcpy(lattice, model->lut16->lattice, values * sizeof(uint16_t));
    }
  } else {
    uint16_t axis[kLatticePoints];
    *error = LutAxisValues(*model, layout, axis);
    if (*error != kErrNone) return nullptr;
    NodeRun<kEightBit> run(model, shape.inputs, lattice, outputs);
    ForEachNode(shape.inputs, [&](const int* k, uint32_t) {
      uint16_t* in = run.Next();
      for (int c = 0; c < shape.inputs; ++c) in[c] = axis[k[c]];
      *error = run.Push();
      return *error == kErrNone;
    });
    if (*error == kErrNone) *error = run.Flush();
    if (*error != kErrNone) return nullptr;
  }

  *error = BuildLutOutputCurves<kEightBit>(model, shape, r.get());
  if (*error != kErrNone) return nullptr;
  return r;
}

template <bool kEightBit>
RecordPtr ApplyLutStage(const TransformRecord* record, const LutModel* model, ErrorCode* error) {
  *error = kErrNone;
  LutShape shape;
  if (record == nullptr || !ShapeOf<kEightBit>(model, &shape)) {
    return NullWith(error, kErrBadArgument);
  }
  if (!IsExtendableRecord(record) || shape.inputs != record->outputChannels) {
    return NullWith(error, kErrBadArgument);
  }
  const bool has_input_curves = record->inputCurvesOffset != 0;
  RecordPtr r = AllocLattice16(record->inputChannels, shape.outputs, kLatticePoints,
                               LayoutFor(has_input_curves, true));
  if (!r) return NullWith(error, kErrMemory);
  KeepInputSide(record, r.get());
  r->outputSpace = model->output_space;

  // The tag's input tables, splined once for the stage and swept into 65536-entry tables: the
  // sweep gives each 16-bit input the value evaluating the spline there gives, and costs less than
  // bisecting the knots again at every node.
  const int n = shape.inputs;
  Owned<uint16_t> input_tables = AllocOwned<uint16_t>(static_cast<size_t>(n) * kCurve16Entries);
  if (!input_tables) return NullWith(error, kErrMemory);
  bool identity_inputs = true;
  {
    Owned<uint16_t> wide;
    CurveView curves[4];
    if (kEightBit) {
      // Whatever the space, a previous stage hands over full 16-bit codes: widen by 257.
      wide = WidenTables(model->lut8->input_tables, n, false);
      if (!wide) return NullWith(error, kErrMemory);
      for (int c = 0; c < n; ++c) curves[c] = CurveView{256, wide.get() + 256 * c};
    } else {
      *error = LutTableCurves<kEightBit>(model, true, shape, &wide, curves);
      if (*error != kErrNone) return nullptr;
    }
    CurveSpline spline;
    for (int c = 0; c < n; ++c) {
      uint16_t* table = input_tables.get() + static_cast<size_t>(c) * kCurve16Entries;
      if (IsTwoPointIdentity(curves[c].count, curves[c].entries)) {
        FillIdentityTable(table);
        continue;
      }
      identity_inputs = false;
      *error =
          SplineBuild(&spline, nullptr, curves[c].entries, static_cast<int32_t>(curves[c].count));
      if (*error != kErrNone) return nullptr;
      SplineEvalTable16(spline, table);
    }
    *error = SplineFree(&spline);
    if (*error != kErrNone) return nullptr;
  }

  const size_t outputs = static_cast<size_t>(shape.outputs);
  const uint16_t* tables = input_tables.get();
  const uint16_t* src = Lattice(record);
  // Identity tables on either side of the matrix are lookups that change nothing; a junction
  // leaves the previous stage's output curves as the identity, and many tags have identity input
  // tables. Leaving them out spares each node's values two round trips through 128 KiB tables.
  const uint16_t* src_curves = OutputCurvesOrNull(record);
  if (src_curves != nullptr && IsIdentityTableSet(src_curves, n)) src_curves = nullptr;
  const bool xyz = record->outputSpace == kSpaceXYZ;
  const int32_t* e = kEightBit ? model->lut8->matrix : model->lut16->matrix;
  uint16_t* dst = Lattice(r.get());
  NodeRun<kEightBit> run(model, n, dst, outputs);
  ForEachNode(record->inputChannels, [&](const int*, uint32_t node) {
    const uint16_t* values = src + static_cast<size_t>(node) * static_cast<size_t>(n);
    // The node's values stay in registers through the steps and are stored once: stored and
    // reloaded after each step, they waited on the store of the step before.
    const bool four = n == 4;
    uint32_t c[4] = {values[0], values[1], values[2], four ? values[3] : 0u};
    if (src_curves != nullptr) {
      c[0] = src_curves[c[0]];
      c[1] = src_curves[kCurve16Entries + c[1]];
      c[2] = src_curves[2 * kCurve16Entries + c[2]];
      if (four) c[3] = src_curves[3 * kCurve16Entries + c[3]];
    }
    if (xyz) {
      const int64_t x[3] = {c[0], c[1], c[2]};
      c[0] = MatrixRow(e, 0, x, kSameEncoding);
      c[1] = MatrixRow(e, 1, x, kSameEncoding);
      c[2] = MatrixRow(e, 2, x, kSameEncoding);
    }
    if (!identity_inputs) {
      c[0] = tables[c[0]];
      c[1] = tables[kCurve16Entries + c[1]];
      c[2] = tables[2 * kCurve16Entries + c[2]];
      if (four) c[3] = tables[3 * kCurve16Entries + c[3]];
    }
    uint16_t* v = run.Next();
    v[0] = static_cast<uint16_t>(c[0]);
    v[1] = static_cast<uint16_t>(c[1]);
    v[2] = static_cast<uint16_t>(c[2]);
    if (four) v[3] = static_cast<uint16_t>(c[3]);
    *error = run.Push();
    return *error == kErrNone;
  });
  if (*error == kErrNone) *error = run.Flush();
  if (*error != kErrNone) return nullptr;
  input_tables.reset();

  *error = BuildLutOutputCurves<kEightBit>(model, shape, r.get());
  if (*error != kErrNone) return nullptr;
  return r;
}

// The head or tail curve set of a pipeline as curve views: complete tables, or the identity.
void PipelineCurveViews(const PipelineModel& m, bool head, int channels, CurveView* curves) {
  const uint16_t* tables = PipelineCurves(m, head);
  for (int c = 0; c < channels; ++c) {
    curves[c] = tables == nullptr ? CurveView{0, nullptr}
                                  : CurveView{kCurveTableEntries,
                                              tables + static_cast<size_t>(c) * kCurve16Entries};
  }
}

bool IsSampledPipeline(const PipelineModel* m) {
  return m != nullptr && (m->inputs == 3 || m->inputs == 4) && m->outputs >= 1;
}

// Where a pipeline's dark end lies on the grey axis of its device values: -1 at all inputs 0, +1
// at all inputs 65535, 0 when the pipeline gives no lightness (its output is not a connection
// space) or both ends are alike. The lightness is Y of an XYZ output and L* of a Lab one.
int DarkEnd(const PipelineModel& m) {
  if (m.output_space != kSpaceXYZ && m.output_space != kSpaceLab) return 0;
  const int lightness = m.output_space == kSpaceXYZ ? 1 : 0;
  uint16_t low[kPipelineMaxChannels] = {}, high[kPipelineMaxChannels];
  for (int c = 0; c < m.inputs; ++c) high[c] = 65535;
  uint16_t at_low[kPipelineMaxChannels], at_high[kPipelineMaxChannels];
  EvalPipeline(m, kPipelineWhole, low, at_low);
  EvalPipeline(m, kPipelineWhole, high, at_high);
  if (at_low[lightness] == at_high[lightness]) return 0;
  return at_low[lightness] < at_high[lightness] ? -1 : 1;
}

// A pipeline's tail curves as a record's output curves.
ErrorCode BuildPipelineOutputCurves(const PipelineModel& m, TransformRecord* r) {
  CurveView curves[kPipelineMaxChannels];
  PipelineCurveViews(m, false, m.outputs, curves);
  return BuildCurveTables(CurveTableKind::kForward, 0, curves, nullptr, m.outputs, OutputCurves(r));
}

}  // namespace

ErrorCode LutAxisValues(const LutModel& model, uint32_t layout, uint16_t* axis) {
  if (axis == nullptr || !IsSourceLayout(layout)) return kErrBadArgument;
  if (layout == LayoutBothCurves) {
    std::memcpy(axis, kNodePositions, sizeof(kNodePositions));
    return kErrNone;
  }
  const bool xyz = model.input_space == kSpaceXYZ && model.output_space == kSpaceXYZ;
  return LightnessCodesToLinear(model.input_space, kNodePositions, axis, kLatticePoints,
                                xyz ? kLutXyzInverse : 1.0);
}

RecordPtr SampleLut8Source(const LutModel* model, uint32_t layout, ErrorCode* error) {
  return SampleLutSource<true>(model, layout, error);
}

RecordPtr SampleLut16Source(const LutModel* model, uint32_t layout, ErrorCode* error) {
  return SampleLutSource<false>(model, layout, error);
}

RecordPtr SampleShaperSource(const ShaperModel* model, uint32_t layout, ErrorCode* error) {
  *error = kErrNone;
  ProductScale scale;
  if (model == nullptr || model->kind != ShaperForward || !IsSourceLayout(layout) ||
      !ScaleForSpaces(model->input_space, model->output_space, &scale)) {
    return NullWith(error, kErrBadArgument);
  }
  RecordPtr r = AllocLattice16(3, 3, kLatticePoints, LayoutNoOutputCurves);
  if (!r) return NullWith(error, kErrMemory);
  r->inputSpace = model->input_space;
  r->outputSpace = model->output_space;
  const bool lightness = layout == LayoutLightnessInput;
  const bool xyz = model->input_space == kSpaceXYZ && model->output_space == kSpaceXYZ;

  const CurveView curves[3] = {model->red.View(), model->green.View(), model->blue.View()};
  double factors[3];
  uint16_t axis[3][kLatticePoints];
  for (int c = 0; c < 3; ++c) {
    factors[c] = lightness && xyz ? kShaperXyzFactor[c] : 1.0;
    if (!lightness) {
      std::memcpy(axis[c], kNodePositions, sizeof(kNodePositions));
      continue;
    }
    *error = LightnessCodesToLinear(model->input_space, kNodePositions, axis[c], kLatticePoints,
                                    xyz ? kShaperXyzInverse[c] : 1.0);
    if (*error != kErrNone) return nullptr;
  }
  *error = BuildCurveTables(lightness ? CurveTableKind::kLightness : CurveTableKind::kForward,
                            model->input_space, curves, factors, 3, InputCurves(r.get()));
  if (*error != kErrNone) return nullptr;

  uint16_t* out = Lattice(r.get());
  ForEachNode(3, [&](const int* k, uint32_t) {
    const int64_t x[3] = {axis[0][k[0]], axis[1][k[1]], axis[2][k[2]]};
    for (int i = 0; i < 3; ++i) *out++ = MatrixRow(model->matrix, i, x, scale);
    return true;
  });
  return r;
}

RecordPtr ApplyLut8Stage(const TransformRecord* record, const LutModel* model, ErrorCode* error) {
  return ApplyLutStage<true>(record, model, error);
}

RecordPtr ApplyLut16Stage(const TransformRecord* record, const LutModel* model, ErrorCode* error) {
  return ApplyLutStage<false>(record, model, error);
}

bool HeadCurvesToFold(const PipelineModel& model, bool* fold) {
  bool any = false;
  for (int c = 0; c < model.inputs; ++c) fold[c] = false;
  // Device values that are a connection space already have their own even spacing; a head curve
  // on them is left where it is.
  if (!model.head || model.input_space == kSpaceXYZ || model.input_space == kSpaceLab) return false;
  const int end = DarkEnd(model);
  if (end == 0) return false;
  const uint32_t dark = end < 0 ? 0 : 65535;
  const uint32_t inward = end < 0 ? kHeadBendSpan : 65535 - kHeadBendSpan;
  for (int c = 0; c < model.inputs; ++c) {
    const uint16_t* t = model.head.get() + static_cast<size_t>(c) * kCurve16Entries;
    const int32_t rise = int32_t{t[inward]} - int32_t{t[dark]};
    fold[c] = (rise < 0 ? -rise : rise) < kHeadBendRise;
    any = any || fold[c];
  }
  return any;
}

RecordPtr SamplePipelineSource(const PipelineModel* model, uint32_t layout, ErrorCode* error) {
  *error = kErrNone;
  if (!IsSampledPipeline(model) || !IsSourceLayout(layout)) return NullWith(error, kErrBadArgument);
  const int n = model->inputs;
  RecordPtr r = AllocLattice16(n, model->outputs, kLatticePoints, LayoutBothCurves);
  if (!r) return NullWith(error, kErrMemory);
  r->inputSpace = model->input_space;
  r->outputSpace = model->output_space;
  const bool lightness = layout == LayoutLightnessInput;
  const bool xyz = model->input_space == kSpaceXYZ && model->output_space == kSpaceXYZ;

  // The head curves become the input curves, as a LUT tag's input tables do; the lattice holds
  // the rest of the pipeline up to the tail, which becomes the output curves. A head curve that
  // bends far at the dark end is folded into the lattice instead (HeadCurvesToFold): its input
  // curve is the identity and the lattice takes the curve's values at its nodes, so the nodes
  // stay evenly spaced in device values.
  bool fold[4] = {false, false, false, false};
  if (!lightness) HeadCurvesToFold(*model, fold);
  CurveView curves[4];
  double factors[4];
  PipelineCurveViews(*model, true, n, curves);
  for (int c = 0; c < n; ++c) {
    if (fold[c]) curves[c] = CurveView{0, nullptr};
  }
  for (int c = 0; c < n; ++c) factors[c] = lightness && xyz ? kLutXyzFactor : 1.0;
  *error = BuildCurveTables(lightness ? CurveTableKind::kLightness : CurveTableKind::kForward,
                            model->input_space, curves, factors, n, InputCurves(r.get()));
  if (*error != kErrNone) return nullptr;

  uint16_t axis[kLatticePoints];
  if (lightness) {
    *error = LightnessCodesToLinear(model->input_space, kNodePositions, axis, kLatticePoints,
                                    xyz ? kLutXyzInverse : 1.0);
    if (*error != kErrNone) return nullptr;
  } else {
    std::memcpy(axis, kNodePositions, sizeof(kNodePositions));
  }
  uint16_t* lattice = Lattice(r.get());
  const size_t outputs = static_cast<size_t>(model->outputs);
  const uint16_t* head = model->head.get();
  ForEachNode(n, [&](const int* k, uint32_t node) {
    uint16_t in[4];
    for (int c = 0; c < n; ++c) {
      in[c] = fold[c] ? head[static_cast<size_t>(c) * kCurve16Entries + axis[k[c]]] : axis[k[c]];
    }
    EvalPipeline(*model, kPipelineCore, in, lattice + node * outputs);
    return true;
  });
  *error = BuildPipelineOutputCurves(*model, r.get());
  if (*error != kErrNone) return nullptr;
  return r;
}

RecordPtr ApplyPipelineStage(const TransformRecord* record, const PipelineModel* model,
                             ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr || !IsSampledPipeline(model) || !IsExtendableRecord(record) ||
      model->inputs != record->outputChannels) {
    return NullWith(error, kErrBadArgument);
  }
  const bool has_input_curves = record->inputCurvesOffset != 0;
  RecordPtr r = AllocLattice16(record->inputChannels, model->outputs, kLatticePoints,
                               LayoutFor(has_input_curves, true));
  if (!r) return NullWith(error, kErrMemory);
  KeepInputSide(record, r.get());
  r->outputSpace = model->output_space;

  const size_t n = static_cast<size_t>(model->inputs);
  const size_t outputs = static_cast<size_t>(model->outputs);
  const uint16_t* src = Lattice(record);
  const uint16_t* src_curves = OutputCurvesOrNull(record);
  uint16_t* dst = Lattice(r.get());
  ForEachNode(record->inputChannels, [&](const int*, uint32_t node) {
    uint16_t v[4];
    const uint16_t* values = src + static_cast<size_t>(node) * n;
    for (size_t c = 0; c < n; ++c) {
      v[c] = src_curves ? src_curves[c * kCurve16Entries + values[c]] : values[c];
    }
    EvalPipeline(*model, kPipelineHead | kPipelineCore, v, dst + node * outputs);
    return true;
  });
  *error = BuildPipelineOutputCurves(*model, r.get());
  if (*error != kErrNone) return nullptr;
  return r;
}

RecordPtr ApplyShaperStage(const TransformRecord* record, const ShaperModel* model,
                           ErrorCode* error) {
  *error = kErrNone;
  ProductScale scale;
  if (record == nullptr || model == nullptr || !IsExtendableRecord(record) ||
      record->outputChannels != 3 || model->input_space != record->outputSpace ||
      (model->kind != ShaperForward && model->kind != ShaperInverse) ||
      !ScaleForSpaces(model->input_space, model->output_space, &scale)) {
    return NullWith(error, kErrBadArgument);
  }
  const bool inverse = model->kind == ShaperInverse;
  const CurveView curves[3] = {model->red.View(), model->green.View(), model->blue.View()};
  // Identity TRCs need no output curves: the kernels pass values through a missing region.
  const bool output_curves =
      inverse && (curves[0].count != 0 || curves[1].count != 0 || curves[2].count != 0);
  const bool has_input_curves = record->inputCurvesOffset != 0;
  RecordPtr r = AllocLattice16(record->inputChannels, 3, kLatticePoints,
                               LayoutFor(has_input_curves, output_curves));
  if (!r) return NullWith(error, kErrMemory);
  KeepInputSide(record, r.get());
  r->outputSpace = model->output_space;

  int32_t m[9];
  if (inverse) {
    *error = InvertColorantMatrix(model->matrix, m);
    if (*error != kErrNone) return nullptr;
  } else {
    std::memcpy(m, model->matrix, sizeof(m));
  }

  // Sampled TRCs are splined once for the stage and swept into 65536-entry tables; a spline is
  // also what evaluating such a curve point by point builds each time, and the sweep gives every
  // input the value the spline has there. Identity, gamma and complete tables need no preparation.
  Owned<uint16_t> trc_tables;
  const uint16_t* trc[3] = {nullptr, nullptr, nullptr};
  if (!inverse) {
    for (int c = 0; c < 3; ++c) {
      if (curves[c].count < 2 || curves[c].count > 65535) continue;
      if (!trc_tables) {
        trc_tables = AllocOwned<uint16_t>(3 * size_t{kCurve16Entries});
        if (!trc_tables) return NullWith(error, kErrMemory);
      }
      uint16_t* table = trc_tables.get() + static_cast<size_t>(c) * kCurve16Entries;
      CurveSpline spline;
      *error =
          SplineBuild(&spline, nullptr, curves[c].entries, static_cast<int32_t>(curves[c].count));
      if (*error != kErrNone) return nullptr;
      SplineEvalTable16(spline, table);
      *error = SplineFree(&spline);
      if (*error != kErrNone) return nullptr;
      trc[c] = table;
    }
  }

  const uint16_t* src = Lattice(record);
  const uint16_t* src_curves = OutputCurvesOrNull(record);
  uint16_t* dst = Lattice(r.get());
  ForEachNode(record->inputChannels, [&](const int*, uint32_t node) {
    uint16_t v[3];
    const uint16_t* values = src + static_cast<size_t>(node) * 3;
    for (int c = 0; c < 3; ++c) {
      v[c] =
          src_curves ? src_curves[static_cast<size_t>(c) * kCurve16Entries + values[c]] : values[c];
      if (inverse || curves[c].count == 0) continue;
      if (trc[c] != nullptr) {
        v[c] = trc[c][v[c]];
      } else {
        *error = EvalCurve(curves[c], &v[c], &v[c], 1);
        if (*error != kErrNone) return false;
      }
    }
    const int64_t x[3] = {v[0], v[1], v[2]};
    uint16_t* out = dst + static_cast<size_t>(node) * 3;
    for (int i = 0; i < 3; ++i) out[i] = MatrixRow(m, i, x, scale);
    return true;
  });
  if (*error != kErrNone) return nullptr;
  trc_tables.reset();

  if (output_curves) {
    const CurveView inverse_curves[3] = {model->red.InverseView(), model->green.InverseView(),
                                         model->blue.InverseView()};
    *error = BuildCurveTables(CurveTableKind::kInverse, 0, inverse_curves, nullptr, 3,
                              OutputCurves(r.get()));
    if (*error != kErrNone) return nullptr;
  }
  return r;
}

}  // namespace novra
