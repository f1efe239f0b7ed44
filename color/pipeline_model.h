// The element-pipeline model: an `mAB ` (device to PCS, or device to device in a link) or `mBA `
// (PCS to device) tag of a profile opened for evaluation. The open copies everything the
// evaluation needs (curves as complete tables, the matrix, the lattice widened to 16 bits), so a
// model outlives later tag loads of its profile.
//
// Every pipeline is held in one processing order:
//   head curves (inputs) → pre matrix → pre curves → lattice → post curves → post matrix →
//   tail curves (outputs)
// An `mAB ` tag fills head (A), lattice, post (M), post matrix and tail (B); an `mBA ` tag head
// (B), pre matrix, pre (M), lattice and tail (A). Absent elements are skipped; an absent curve set,
// or one whose every curve is the identity, has no tables.
//
// Encodings: values are 16-bit, 65535 = 1.0, as everywhere in the engine. Lab on either side of
// a version-4 pipeline is coded with L* 100 at 65535 and a*, b* 0 at 0x8080; the engine's Lab has
// L* 100 at 0xFF00 and 0 at 0x8000, so the two differ by the factor 256/257 on all three channels.
// The open folds that factor into the head curves (a Lab input) and the tail curves (a Lab
// output), so the model takes and gives the engine's encoding. XYZ is coded alike in both.
//
// Matrix: y_r = sum_c m[3r + c] x_c + m[9 + r] on values scaled to 0 ... 1, in doubles in that
// order, clamped, then back to 16 bits rounded. Lattice: simplex interpolation over each input's
// own grid, integer weights on 0 ... 65535, rounded to nearest.
#ifndef NOVRA_COLOR_PIPELINE_MODEL_H_
#define NOVRA_COLOR_PIPELINE_MODEL_H_

#include <cstdint>
#include <memory>

#include "base/alloc.h"
#include "base/error_code.h"
#include "profile/profile.h"
#include "profile/v4_tags.h"

namespace novra {

struct PipelineModel {
  uint32_t input_space = 0;   // A2B: the profile's colour space; B2A: its PCS
  uint32_t output_space = 0;  // the other one
  int inputs = 0, outputs = 0;
  // Channel-major 65536-entry tables; null when the set is the identity or absent.
  Owned<uint16_t> head, pre, post, tail;
  bool has_pre_matrix = false, has_post_matrix = false;
  double pre_matrix[12] = {}, post_matrix[12] = {};
  // Lattice: inputs → outputs, grid[k] points on input k, first input slowest; null for none.
  Owned<uint16_t> clut;
  uint32_t grid[kPipelineMaxChannels] = {};
  uint32_t strides[kPipelineMaxChannels] = {};  // in lattice values
  // Channels between the lattice and its neighbours: what the head feeds it, what it gives.
  int clut_inputs = 0, clut_outputs = 0;
};

// Opens the pipeline tag of `intent` (0 A2B0/B2A0, 1 and 3 the colorimetric, 2 saturation) in
// one direction; the open loads that tag (releasing the profile's earlier selection). Only
// pipelines with 3 or 4 inputs are opened, the shapes the sampler's lattices take.
// Null results, with the code in `error` (kErrNone on success): 11 bad handle, intent outside
// 0 ... 3, or another input count; 1 memory; kErrNone quietly when the tag is absent, of another
// type (a version-2 LUT) or malformed (the store error says 101, 102 or 5).
PipelineModel* OpenA2BPipeline(ProfileHandle profile, int32_t intent, ErrorCode* error);
PipelineModel* OpenB2APipeline(ProfileHandle profile, int32_t intent, ErrorCode* error);

int FreePipelineModel(PipelineModel* model);

struct PipelineModelDeleter {
  void operator()(PipelineModel* m) const { FreePipelineModel(m); }
};
using PipelineModelPtr = std::unique_ptr<PipelineModel, PipelineModelDeleter>;

// Which parts an evaluation runs: the sampler takes the head curves as a record's input curves
// and the tail curves as its output curves, and evaluates the rest at the lattice nodes.
enum PipelinePart : uint32_t {
  kPipelineHead = 1,
  kPipelineCore = 2,  // pre matrix, pre curves, lattice, post curves, post matrix
  kPipelineTail = 4,
  kPipelineWhole = 7,
};

// One point: `in` holds `inputs` values, `out` receives `outputs` values (or, without the core,
// the same count as in). in and out may not overlap.
void EvalPipeline(const PipelineModel& model, uint32_t parts, const uint16_t* in, uint16_t* out);

// The tables of the head or tail: `tables` + 65536 × c for channel c, or null for the identity.
inline const uint16_t* PipelineCurves(const PipelineModel& m, bool head) {
  return head ? m.head.get() : m.tail.get();
}

}  // namespace novra

#endif  // NOVRA_COLOR_PIPELINE_MODEL_H_
