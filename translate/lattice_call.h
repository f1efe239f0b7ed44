// What the 8-bit and 16-bit lattice kernels share: the scalar loop (one per shape and curve
// layout, the reference every vector path matches), the refusals, and the order in which a call's
// pixels go to its kernels: the 16-lane kernel the plan allows, then the 8-lane one, then the
// scalar loop for what they leave.
#ifndef NOVRA_TRANSLATE_LATTICE_CALL_H_
#define NOVRA_TRANSLATE_LATTICE_CALL_H_

#include <cstddef>
#include <cstdint>

#include "base/cpu.h"
#include "base/error_code.h"
#include "transform/transform_record.h"
#include "translate/lattice_avx2.h"
#include "translate/pixel_runs.h"
#include "translate/simplex.h"
#include "translate/translate_call.h"

namespace novra {

template <class Sample>
struct LatticeTables {
  const uint16_t* input;            // nIn tables of coordinates; null: samples are coordinates
  const Sample* nodes;              // 17^nIn nodes of nOut values
  const Sample* output;             // nOut tables; null: results pass unchanged
  CurveCopies copies = kOwnCurves;  // which table each channel's vector kernels read
};

// 8-bit lattices: 256-entry input tables, byte nodes, results in 1/16 of a node unit (12 bits)
// indexing 4096-entry output tables. 16-bit: 65536-entry tables, results in node units.
template <class Sample>
struct LatticeScale {
  static constexpr bool kEight = sizeof(Sample) == 1;
  static constexpr uint32_t kKind = kEight ? kKindLattice8 : kKindLattice16;
  static constexpr size_t kInputEntries = kEight ? kInput8Entries : kCurve16Entries;
  static constexpr size_t kOutputEntries = kEight ? kOutput8Entries : kCurve16Entries;
  static constexpr uint32_t kResultShift = kEight ? 8 : kCellFractionBits;
  static constexpr uint32_t kNodeUnit = kEight ? 16 : 1;  // a node value in result units
};

template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut>
void LatticeScalar(const LatticeTables<Sample>& t, const Sample* src, Sample* dst, size_t count) {
  using Scale = LatticeScale<Sample>;
  const Sample* const nodes = t.nodes;
  const Sample* const last = nodes + LatticeShape<NIn, NOut>::kLastNode;
  for (size_t p = 0; p < count; ++p, src += NIn, dst += NOut) {
    uint32_t u[NIn];
    uint32_t all = 0xFFFF;
    for (size_t c = 0; c < size_t(NIn); ++c) {
      u[c] = HasIn ? t.input[c * Scale::kInputEntries + src[c]] : src[c];
      all &= u[c];
    }
    uint32_t r[NOut];
    if (NOut == 3 && all == 0xFFFF) {
      // The top of every axis is node 16, which no coordinate reaches by interpolation: with three
      // outputs it is taken whole, so white maps onto the last node exactly.
      for (int k = 0; k < NOut; ++k) r[k] = last[k] * Scale::kNodeUnit;
    } else {
      const Simplex<NIn> s = LocateSimplex<NIn, NOut>(u);
      for (uint32_t k = 0; k < uint32_t(NOut); ++k) {
        // The weights are a convex combination summing to 4096: the sum is the exact value of
        // B*4096 + sum((V_j - B) * w_j), never negative and below 2^28. Truncated, not rounded.
        uint32_t acc = 0;
        for (int j = 0; j <= NIn; ++j) acc += nodes[s.node[j] + k] * s.weight[j];
        r[k] = acc >> Scale::kResultShift;
      }
    }
    for (size_t k = 0; k < size_t(NOut); ++k) {
      dst[k] = HasOut ? t.output[k * Scale::kOutputEntries + r[k]] : static_cast<Sample>(r[k]);
    }
  }
}

template <class Sample>
using LatticeScalarKernel = void (*)(const LatticeTables<Sample>&, const Sample*, Sample*, size_t);

template <class Sample, int NIn, int NOut>
NOVRA_FOLDED inline LatticeScalarKernel<Sample> PickLatticeCurves(bool has_in, bool has_out) {
  if (has_in) {
    return has_out ? LatticeScalar<Sample, NIn, NOut, true, true>
                   : LatticeScalar<Sample, NIn, NOut, true, false>;
  }
  return has_out ? LatticeScalar<Sample, NIn, NOut, false, true>
                 : LatticeScalar<Sample, NIn, NOut, false, false>;
}

// Null for a shape other than 3 or 4 inputs with 3 or 4 outputs.
template <class Sample>
LatticeScalarKernel<Sample> PickLatticeScalar(int n_in, int n_out, bool has_in, bool has_out) {
  return WithLatticeShape(
      n_in, n_out, LatticeScalarKernel<Sample>{nullptr}, [&](auto shape) NOVRA_FOLDED {
        using Shape = decltype(shape);
        return PickLatticeCurves<Sample, Shape::kInputs, Shape::kOutputs>(has_in, has_out);
      });
}

// A 16-lane kernel: converts a prefix of `count` pixels and returns its length.
template <class Sample>
using LatticeWideKernel = size_t (*)(int n_in, int n_out, const LatticeRegions& t,
                                     const Sample* src, Sample* dst, size_t count);

// One call's kernels, settled before the first pixel.
template <class Sample>
struct LatticeCall {
  LatticeTables<Sample> tables;
  LatticeScalarKernel<Sample> scalar;
  LatticeWideKernel<Sample> wide;  // null: no 16-lane kernel
  bool avx2;                       // the 8-lane kernel may run
  bool staged;                     // and fetches through staging arrays
  int n_in, n_out;
};

inline size_t LatticeAvx2(int n_in, int n_out, bool staged, const LatticeRegions& t,
                          const uint8_t* src, uint8_t* dst, size_t count) {
  return Lattice8Avx2(n_in, n_out, staged, t, src, dst, count);
}
inline size_t LatticeAvx2(int n_in, int n_out, bool staged, const LatticeRegions& t,
                          const uint16_t* src, uint16_t* dst, size_t count) {
  return Lattice16Avx2(n_in, n_out, staged, t, src, dst, count);
}

template <class Sample>
void RunLattice(const LatticeCall<Sample>& call, const Sample* src, Sample* dst, size_t count) {
  const LatticeRegions regions = {call.tables.input, call.tables.nodes, call.tables.output,
                                  call.tables.copies};
  RunStages(3, count, call.n_in, call.n_out,
            [&](int stage, size_t from, size_t to, size_t left) -> size_t {
              if (stage == 0) {
                return call.wide
                           ? call.wide(call.n_in, call.n_out, regions, src + from, dst + to, left)
                           : 0;
              }
              if (stage == 1) {
                return call.avx2 ? LatticeAvx2(call.n_in, call.n_out, call.staged, regions,
                                               src + from, dst + to, left)
                                 : 0;
              }
              call.scalar(call.tables, src + from, dst + to, left);
              return left;
            });
}

// A call before its plan: the scalar kernel set, and the 16-lane kernel the call could take (null:
// none), which 8-bit lattices run under VBMI plans and 16-bit ones under AVX-512 plans.
template <class Sample>
struct LatticeChoice {
  LatticeCall<Sample> call;
  LatticeWideKernel<Sample> wide;
  bool wide_needs_vbmi;
};

template <class Sample>
LatticeCall<Sample> WithPlan(const LatticeChoice<Sample>& c, const KernelPlan& plan) {
  LatticeCall<Sample> call = c.call;
  call.avx2 = plan.avx2;
  call.staged = plan.staged;
  call.wide = (c.wide_needs_vbmi ? plan.vbmi : plan.avx512) ? c.wide : nullptr;
  return call;
}

// The trial of a lattice shape: the call's own tables under each plan.
template <class Sample>
void LatticeTrial(const void* context, const KernelPlan& plan, const void* src, void* dst,
                  size_t pixels) {
  const LatticeChoice<Sample>& c = *static_cast<const LatticeChoice<Sample>*>(context);
  if (pixels == 0) {
    const RegionSizes sizes = KindRegionSizes(LatticeScale<Sample>::kKind, uint32_t(c.call.n_in),
                                              uint32_t(c.call.n_out), kLatticePoints);
    WarmCaches(c.call.tables.input, size_t(sizes.input_curves.Bytes()));
    WarmCaches(c.call.tables.nodes, size_t(sizes.table.Bytes()));
    WarmCaches(c.call.tables.output, size_t(sizes.output_curves.Bytes()));
    return;
  }
  RunLattice(WithPlan(c, plan), static_cast<const Sample*>(src), static_cast<Sample*>(dst), pixels);
}

// Converts the call under its shape's plan. The plan choice may convert a leading part of the call
// while it times the paths on it; the rest goes under the plan it returns. Only for calls whose
// tables leave the vector kernels room.
template <class Sample>
void RunPlannedLattice(const LatticeChoice<Sample>& c, const Sample* src, Sample* dst,
                       size_t count) {
  const KernelShape shape = {KernelKind::kLattice, int(sizeof(Sample)), c.call.n_in, c.call.n_out};
  size_t done = 0;
  const KernelPlan plan = PlanForShape(shape, LatticeTrial<Sample>, &c, src, dst, count, &done);
  RunLattice(WithPlan(c, plan), src + SampleOffset(done, c.call.n_in),
             dst + SampleOffset(done, c.call.n_out), count - done);
}

// Converts a whole call through `c`: under the shape's plan when the record leaves the vector
// kernels room (`vector`), on the scalar kernel otherwise; in place through a work buffer where
// the pixels grow (RunKernel), so that the plan sees the buffers its kernels write.
template <class Sample>
ErrorCode RunLatticeChoice(const LatticeChoice<Sample>& c, bool vector, const Sample* src,
                           Sample* dst, int32_t count) {
  if (vector) {
    return RunKernel([&](const Sample* s, Sample* d, size_t n) { RunPlannedLattice(c, s, d, n); },
                     src, dst, count, c.call.n_in, c.call.n_out);
  }
  return RunKernel([&](const Sample* s, Sample* d, size_t n) { RunLattice(c.call, s, d, n); }, src,
                   dst, count, c.call.n_in, c.call.n_out);
}

// The refusals before any pixel is read, for the kernels of lattice `kind`: null pointers, a
// negative count, a shape the kernels lack, a lattice not of 17 points, whose strides these kernels
// would misread, and a region outside the record.
inline ErrorCode CheckLatticeCall(uint32_t kind, const TransformRecord* record, const void* src,
                                  const void* dst, int32_t count) {
  if (record == nullptr || src == nullptr || dst == nullptr || count < 0) return kErrBadArgument;
  if (!ChannelsServed(kind, record->inputChannels, record->outputChannels)) return kErrBadArgument;
  if (record->gridPoints != kLatticePoints) return kErrBadArgument;
  if (!KindRegionsInside(record, kind)) return kErrBadArgument;
  return kErrNone;
}

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE_CALL_H_
