#include "color/pipeline_model.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/sig.h"
#include "color/curve.h"
#include "color/lut_model.h"
#include "color/parametric_curve.h"
#include "color/tag_loading.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

constexpr size_t kEntries = kCurveTableEntries;

// The engine's Lab code from a version-4 one, and back, each rounded to nearest.
inline uint16_t LabV4ToEngine(uint32_t v) { return static_cast<uint16_t>((v * 256 + 128) / 257); }
inline uint16_t LabEngineToV4(uint32_t v) {
  const uint32_t w = (v * 257 + 128) / 256;
  return static_cast<uint16_t>(w > 65535 ? 65535 : w);
}

// The tables of one curve set, with a change of Lab encoding folded in ahead of the curves
// (`lab_in`) or behind them (`lab_out`). `curves` may be null for a set the tag lacks. Leaves
// `tables` null when the set is the identity all through.
ErrorCode BuildCurveSet(const ToneCurve* curves, int channels, bool lab_in, bool lab_out,
                        Owned<uint16_t>* tables) {
  bool identity = !lab_in && !lab_out;
  for (int c = 0; identity && curves != nullptr && c < channels; ++c) {
    identity = IsIdentityToneCurve(curves[c]);
  }
  if (identity) return kErrNone;
  *tables = AllocOwned<uint16_t>(static_cast<size_t>(channels) * kEntries);
  if (!*tables) return kErrMemory;
  Owned<uint16_t> scratch;
  if (lab_in) {
    scratch = AllocOwned<uint16_t>(kEntries);
    if (!scratch) return kErrMemory;
  }
  for (int c = 0; c < channels; ++c) {
    uint16_t* t = tables->get() + static_cast<size_t>(c) * kEntries;
    // A channel repeating the previous one's curve repeats its table (A and B sets often hold
    // one curve three or four times); a Lab change applies alike to every channel.
    if (c > 0 && curves != nullptr && curves[c].type == curves[c - 1].type &&
        curves[c].type == kTypeParametric &&
        curves[c].para.function == curves[c - 1].para.function &&
        std::memcmp(curves[c].para.params, curves[c - 1].para.params, sizeof(int32_t) * 7) == 0) {
      std::memcpy(t, t - kEntries, kEntries * sizeof(uint16_t));
      continue;
    }
    uint16_t* curve = lab_in ? scratch.get() : t;
    const ErrorCode e = curves == nullptr ? BuildCurveTable(0, nullptr, curve)
                                          : BuildToneCurveTable(curves[c], curve);
    if (e != kErrNone) return e;
    if (lab_in) {
      for (uint32_t v = 0; v < kEntries; ++v) t[v] = curve[LabEngineToV4(v)];
    }
    if (lab_out) {
      for (uint32_t v = 0; v < kEntries; ++v) t[v] = LabV4ToEngine(t[v]);
    }
  }
  return kErrNone;
}

void CopyMatrix(const int32_t* fixed, double* m) {
  for (int i = 0; i < 12; ++i) m[i] = static_cast<double>(fixed[i]) / 65536.0;
}

ErrorCode CopyLattice(const PipelineRecord& r, int inputs, int outputs, PipelineModel* m) {
  uint64_t values = static_cast<uint64_t>(outputs);
  for (int k = 0; k < inputs; ++k) values *= r.grid[k];
  m->clut = AllocOwned<uint16_t>(static_cast<size_t>(values));
  if (!m->clut) return kErrMemory;
  uint16_t* dst = m->clut.get();
  if (r.precision == 1) {
    for (uint64_t i = 0; i < values; ++i) dst[i] = static_cast<uint16_t>(r.clut[i] * 257u);
  } else {
    for (uint64_t i = 0; i < values; ++i) dst[i] = LoadBE16(r.clut + 2 * i);
  }
  uint32_t stride = static_cast<uint32_t>(outputs);
  for (int k = inputs - 1; k >= 0; --k) {
    m->grid[k] = r.grid[k];
    m->strides[k] = stride;
    stride *= r.grid[k];
  }
  m->clut_inputs = inputs;
  m->clut_outputs = outputs;
  return kErrNone;
}

PipelineModel* OpenPipeline(ProfileHandle profile, int32_t intent, bool a2b, ErrorCode* error) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  uint32_t signature = 0;
  int32_t selection = 0;
  if (!LutTagOfIntent(a2b, intent, &signature, &selection)) {
    return NullWith(error, kErrBadArgument);
  }
  const TagLoad load = LoadModelTags(profile, selection);
  if (load != TagLoad::kLoaded) return NullWith(error, OpenCodeOf(load));
  Owned<PipelineRecord> r = AllocOwned<PipelineRecord>();
  if (!r) return NullWith(error, kErrMemory);
  new (r.get()) PipelineRecord();
  if (!GetPipelineTag(profile, signature, r.get())) {
    return StoreErrorOfThisThread() == kStoreMemory ? NullWith(error, kErrMemory) : nullptr;
  }
  // The direction's own type: an mBA tag under an A2B signature is not read backwards.
  if (r->type != (a2b ? kTypeLutAtoB : kTypeLutBtoA)) return nullptr;
  const int n = r->input_channels, o = r->output_channels;
  if (n != 3 && n != 4) return NullWith(error, kErrBadArgument);

  void* block = Alloc(sizeof(PipelineModel));
  if (block == nullptr) return NullWith(error, kErrMemory);
  PipelineModelPtr m(new (block) PipelineModel());
  const ProfileHeader* header = GetProfileHeader(profile);
  m->input_space = a2b ? header->color_space : header->pcs;
  m->output_space = a2b ? header->pcs : header->color_space;
  m->inputs = n;
  m->outputs = o;
  const bool lab_in = m->input_space == kSpaceLab, lab_out = m->output_space == kSpaceLab;

  // The sets on each side of the lattice, in processing order.
  const ToneCurve* head = a2b ? (r->has_a ? r->a : nullptr) : r->b;
  const ToneCurve* tail = a2b ? r->b : (r->has_a ? r->a : nullptr);
  ErrorCode e = BuildCurveSet(head, n, lab_in, false, &m->head);
  if (e == kErrNone) e = BuildCurveSet(tail, o, false, lab_out, &m->tail);
  if (e == kErrNone && r->has_m) {
    e = BuildCurveSet(r->m, 3, false, false, a2b ? &m->post : &m->pre);
  }
  if (e == kErrNone && r->has_clut) e = CopyLattice(*r, n, o, m.get());
  if (e != kErrNone) return NullWith(error, e);
  if (r->has_matrix) {
    CopyMatrix(r->matrix, a2b ? m->post_matrix : m->pre_matrix);
    (a2b ? m->has_post_matrix : m->has_pre_matrix) = true;
  }
  return m.release();
}

inline void ApplyCurves(const uint16_t* tables, int channels, uint16_t* v) {
  for (int c = 0; c < channels; ++c) v[c] = tables[static_cast<size_t>(c) * kEntries + v[c]];
}

inline void ApplyMatrix(const double* m, uint16_t* v) {
  const double x[3] = {v[0] / 65535.0, v[1] / 65535.0, v[2] / 65535.0};
  for (int r = 0; r < 3; ++r) {
    const double y = m[3 * r] * x[0] + m[3 * r + 1] * x[1] + m[3 * r + 2] * x[2] + m[9 + r];
    v[r] = y <= 0.0 ? 0 : y >= 1.0 ? 65535 : static_cast<uint16_t>(y * 65535.0 + 0.5);
  }
}

// Simplex interpolation: the fractions sorted from largest to smallest name the path from the
// cell's base node to its far corner; each vertex on it weighs the drop to the next fraction.
// N is the input count when known at compile time (3 and 4, the sampler's shapes), else 0.
template <int N>
void Interpolate(const PipelineModel& m, const uint16_t* in, uint16_t* out) {
  const int n = N > 0 ? N : m.clut_inputs, o = m.clut_outputs;
  uint32_t base = 0;
  uint32_t frac[kPipelineMaxChannels] = {};
  int order[kPipelineMaxChannels] = {};
  for (int k = 0; k < n; ++k) {
    const uint32_t span = m.grid[k] - 1;
    const uint32_t p = uint32_t{in[k]} * span;
    uint32_t idx = p / 65535, f = p - idx * 65535;
    if (idx >= span) {
      // The top node: the last cell, at its far side.
      idx = span - 1;
      f = 65535;
    }
    base += idx * m.strides[k];
    frac[k] = f;
    // Insertion by falling fraction; equal fractions keep axis order (their step weighs 0).
    int at = k;
    while (at > 0 && frac[order[at - 1]] < f) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = k;
  }
  const uint16_t* lattice = m.clut.get();
  // The weights sum to 65535, so every sum stays below 65535 x 65535 and fits 32 bits.
  uint32_t acc[kPipelineMaxChannels];
  const uint32_t w0 = 65535 - frac[order[0]];
  for (int j = 0; j < o; ++j) acc[j] = w0 * lattice[base + j];
  uint32_t node = base;
  for (int i = 0; i < n; ++i) {
    node += m.strides[order[i]];
    const uint32_t w = frac[order[i]] - (i + 1 < n ? frac[order[i + 1]] : 0);
    for (int j = 0; j < o; ++j) acc[j] += w * lattice[node + j];
  }
  for (int j = 0; j < o; ++j) out[j] = static_cast<uint16_t>((acc[j] + 32767) / 65535);
}

}  // namespace

PipelineModel* OpenA2BPipeline(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenPipeline(profile, intent, true, error);
}
PipelineModel* OpenB2APipeline(ProfileHandle profile, int32_t intent, ErrorCode* error) {
  return OpenPipeline(profile, intent, false, error);
}

int FreePipelineModel(PipelineModel* model) {
  if (model != nullptr) {
    model->~PipelineModel();
    Free(model);
  }
  return 1;
}

void EvalPipeline(const PipelineModel& m, uint32_t parts, const uint16_t* in, uint16_t* out) {
  // Plain loops: the channel counts are small and vary, and a call per copy would cost more than
  // the copy.
  uint16_t v[kPipelineMaxChannels];
  int channels = m.inputs;
  for (int c = 0; c < channels; ++c) v[c] = in[c];
  if ((parts & kPipelineHead) && m.head) ApplyCurves(m.head.get(), channels, v);
  if (parts & kPipelineCore) {
    if (m.has_pre_matrix) ApplyMatrix(m.pre_matrix, v);
    if (m.pre) ApplyCurves(m.pre.get(), 3, v);
    if (m.clut) {
      uint16_t w[kPipelineMaxChannels];
      if (m.clut_inputs == 3) {
        Interpolate<3>(m, v, w);
      } else if (m.clut_inputs == 4) {
        Interpolate<4>(m, v, w);
      } else {
        Interpolate<0>(m, v, w);
      }
      channels = m.clut_outputs;
      for (int c = 0; c < channels; ++c) v[c] = w[c];
    }
    if (m.post) ApplyCurves(m.post.get(), 3, v);
    if (m.has_post_matrix) ApplyMatrix(m.post_matrix, v);
  }
  if ((parts & kPipelineTail) && m.tail) ApplyCurves(m.tail.get(), channels, v);
  for (int c = 0; c < channels; ++c) out[c] = v[c];
}

}  // namespace novra
