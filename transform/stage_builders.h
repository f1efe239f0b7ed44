// The builders behind each stage of a lattice build. A source builder samples the first profile's
// device-to-PCS model into a fresh wl16 record; an apply builder takes the record built so far and
// evaluates one more model at every node of its lattice, giving a new record. None of them changes
// its arguments; the caller frees the old record and the model.
//
// Vocabulary:
//   node positions  P[k] = k x 4096 for k < 16 and P[16] = 65535: the lattice coordinates of the
//                   17 nodes of an axis.
//   axis values     A_c[k]: where a source builder evaluates its model for node k of axis c. In
//                   the plain layout A_c = P; in the lightness layout the input curves end in
//                   lightness codes, so A_c are the linear values whose codes are P.
//   node order      input 0 slowest, the last input fastest; a node's outputs adjacent.
//
// Every builder returns null on failure with the reason in `error` (kErrNone on success): 11 for
// refused arguments, 1 when a record or work table cannot be had, or the code of the curve,
// spline or model evaluation that failed. Whatever the builder allocated is released on that path.
#ifndef NOVRA_TRANSFORM_STAGE_BUILDERS_H_
#define NOVRA_TRANSFORM_STAGE_BUILDERS_H_

#include <cstdint>

#include "base/error_code.h"
#include "color/lut_model.h"
#include "color/pipeline_model.h"
#include "color/shaper_model.h"
#include "transform/transform_record.h"

namespace novra {

// Axis values of a LUT source: P in the plain layout; in the lightness layout the linear values
// of P's lightness codes, scaled by 65535/32768 when the tag runs from XYZ to XYZ. 11 for another
// layout.
ErrorCode LutAxisValues(const LutModel& model, uint32_t layout, uint16_t* axis);

// First stage from an `mft1` or `mft2` A2B tag: input tables as input curves (in lightness codes
// for LayoutLightnessInput), the tag's lattice at the axis values (a plain copy when the tag has
// 17 points and the layout is LayoutBothCurves), output tables as output curves.
RecordPtr SampleLut8Source(const LutModel* model, uint32_t layout, ErrorCode* error);
RecordPtr SampleLut16Source(const LutModel* model, uint32_t layout, ErrorCode* error);

// First stage from a forward matrix/TRC model: TRCs as input curves, the colorant matrix at the
// axis values as the lattice, no output curves.
RecordPtr SampleShaperSource(const ShaperModel* model, uint32_t layout, ErrorCode* error);

// The record followed by a LUT tag: previous output curves, the tag's matrix (XYZ input only),
// its input tables and lattice at every node; its output tables become the new output curves.
RecordPtr ApplyLut8Stage(const TransformRecord* record, const LutModel* model, ErrorCode* error);
RecordPtr ApplyLut16Stage(const TransformRecord* record, const LutModel* model, ErrorCode* error);

// Which head curves of an `mAB ` source go into its lattice rather than into the record's input
// curves. A head curve taken as an input curve spaces the lattice's nodes evenly in the curve's
// output; when the curve bends far, one lattice cell covers a long stretch of device values, and
// the result is interpolated along one straight segment all through it. The lightness of a colour
// changes fastest near black, so the bend that matters is the one at the dark end.
//
// Rule: a channel's head curve is folded when, from the dark end of the device's grey axis, it
// moves by less than one node spacing (kHeadBendRise) over the first two node spacings of device
// values (kHeadBendSpan). For a rising curve that is the darkest lattice cell, placed after the
// curve, covering more than two cells' worth of device values. Gamma curves are folded above an
// exponent of 4/3 (the sRGB decoding curve moves by 944); straighter curves, and curves that open
// the shadows rather than close them, stay the input curves they were. The dark end is the end of
// the grey axis (every input 0, or every input 65535) whose result is darker: Y of an XYZ output,
// L* of a Lab one. Pipelines whose output is no connection space (a device link's), whose input is
// one, or whose two ends are equally light fold nothing.
// Sets fold[c] for each of the model's inputs and returns whether any is set.
constexpr uint32_t kHeadBendSpan = 2 * 4096;
constexpr int32_t kHeadBendRise = 4096;
bool HeadCurvesToFold(const PipelineModel& model, bool* fold);

// First stage from an `mAB ` pipeline (device to PCS, or a link's device to device): head curves
// as input curves (in lightness codes for LayoutLightnessInput), the pipeline's middle at the axis
// values as the lattice, tail curves as output curves. In the plain layout a head curve that
// HeadCurvesToFold picks is left out of the input curves (identity there) and evaluated at the
// node positions ahead of the middle, so the lattice is spaced evenly in that channel's device
// values.
RecordPtr SamplePipelineSource(const PipelineModel* model, uint32_t layout, ErrorCode* error);
// The record followed by a pipeline: previous output curves, the head and middle at every node;
// the tail curves become the new output curves.
RecordPtr ApplyPipelineStage(const TransformRecord* record, const PipelineModel* model,
                             ErrorCode* error);

// The record followed by a matrix/TRC model. Forward: TRCs then matrix, no output curves.
// Inverse: inverted matrix, with the inverse TRCs as output curves unless all three are identity.
RecordPtr ApplyShaperStage(const TransformRecord* record, const ShaperModel* model,
                           ErrorCode* error);

}  // namespace novra

#endif  // NOVRA_TRANSFORM_STAGE_BUILDERS_H_
