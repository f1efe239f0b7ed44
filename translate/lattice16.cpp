#include "translate/lattice16.h"

#include "translate/lattice16_avx512.h"
#include "translate/lattice_avx2.h"
#include "translate/simplex.h"
#include "translate/translate_call.h"

namespace novra {
namespace {

struct Lattice16Tables {
  const uint16_t* input;   // nIn tables of 65536 coordinates; null: samples are coordinates
  const uint16_t* nodes;   // 17^nIn nodes of nOut values
  const uint16_t* output;  // nOut tables of 65536 samples; null: results pass unchanged
};

using Lattice16Kernel = void (*)(const Lattice16Tables&, const uint16_t*, uint16_t*, int32_t);

template <int NIn, int NOut, bool HasIn, bool HasOut>
void Lattice16(const Lattice16Tables& t, const uint16_t* src, uint16_t* dst, int32_t count) {
  const uint16_t* const nodes = t.nodes;
  const uint16_t* const last = nodes + LastNodeElement(NIn, NOut);
  for (int32_t p = 0; p < count; ++p, src += NIn, dst += NOut) {
    uint32_t u[NIn];
    uint32_t all = 0xFFFF;
    for (uint32_t c = 0; c < uint32_t(NIn); ++c) {
      u[c] = HasIn ? t.input[c * kCurve16Entries + src[c]] : src[c];
      all &= u[c];
    }
    uint32_t r[NOut];
    if (NOut == 3 && all == 0xFFFF) {
      // The top of every axis is node 16, which no coordinate reaches by interpolation: with three
      // outputs it is taken whole, so white maps onto the last node exactly.
      for (int k = 0; k < NOut; ++k) r[k] = last[k];
    } else {
      const Simplex<NIn> s = LocateSimplex<NIn, NOut>(u);
      for (uint32_t k = 0; k < uint32_t(NOut); ++k) {
        // The weights are a convex combination summing to 4096: the sum is the exact value of
        // B*4096 + sum((V_j - B) * w_j), never negative and below 2^28. Truncated, not rounded.
        uint32_t acc = 0;
        for (int j = 0; j <= NIn; ++j) acc += nodes[s.node[j] + k] * s.weight[j];
        r[k] = acc >> kCellFractionBits;
      }
    }
    for (uint32_t k = 0; k < uint32_t(NOut); ++k) {
      dst[k] = HasOut ? t.output[k * kCurve16Entries + r[k]] : static_cast<uint16_t>(r[k]);
    }
  }
}

template <int NIn, int NOut>
Lattice16Kernel PickCurves(bool has_in, bool has_out) {
  if (has_in) return has_out ? Lattice16<NIn, NOut, true, true> : Lattice16<NIn, NOut, true, false>;
  return has_out ? Lattice16<NIn, NOut, false, true> : Lattice16<NIn, NOut, false, false>;
}

Lattice16Kernel PickScalar(int n_in, int n_out, bool has_in, bool has_out) {
  if (n_in == 3 && n_out == 3) return PickCurves<3, 3>(has_in, has_out);
  if (n_in == 3 && n_out == 4) return PickCurves<3, 4>(has_in, has_out);
  if (n_in == 4 && n_out == 3) return PickCurves<4, 3>(has_in, has_out);
  if (n_in == 4 && n_out == 4) return PickCurves<4, 4>(has_in, has_out);
  return nullptr;
}

struct Lattice16Call {
  Lattice16Tables tables;
  Lattice16Kernel scalar;
  bool vector;  // the AVX2 kernel may run
  bool wide;    // and the AVX-512 one before it
  int n_in, n_out;
};

// Each vector kernel takes as many whole blocks as it can, the widest first; the scalar one
// finishes.
void RunLattice16(const Lattice16Call& call, const uint16_t* src, uint16_t* dst, int32_t count) {
  int32_t done = 0;
  if (call.vector) {
    const LatticeRegions regions = {call.tables.input, call.tables.nodes, call.tables.output};
    if (call.wide) done = Lattice16Avx512(call.n_in, call.n_out, regions, src, dst, count);
    done += Lattice16Avx2(call.n_in, call.n_out, regions, src + done * call.n_in,
                          dst + done * call.n_out, count - done);
  }
  call.scalar(call.tables, src + done * call.n_in, dst + done * call.n_out, count - done);
}

int32_t Translate(const TransformRecord* record, const uint16_t* src, uint16_t* dst, int32_t count,
                  Lattice16Paths paths) {
  if (record == nullptr || src == nullptr || dst == nullptr || count < 0) {
    return RefuseTranslation(kErrBadArgument);
  }
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  const bool has_in = record->inputCurvesOffset != 0, has_out = record->outputCurvesOffset != 0;
  const Lattice16Kernel kernel = PickScalar(n_in, n_out, has_in, has_out);
  // The strides are those of a 17-point lattice; any other count of points would be misread.
  if (kernel == nullptr || record->gridPoints != kLatticePoints) {
    return RefuseTranslation(kErrBadArgument);
  }
  const uint64_t nodes = LatticeNodes(kLatticePoints, n_in);
  if (!OptionalRegionInside(record, record->inputCurvesOffset, uint64_t(n_in) * kCurve16Bytes, 2) ||
      !RegionInside(record, record->tableOffset, nodes * uint64_t(n_out) * 2, 2) ||
      !OptionalRegionInside(record, record->outputCurvesOffset, uint64_t(n_out) * kCurve16Bytes,
                            2)) {
    return RefuseTranslation(kErrBadArgument);
  }
  const Lattice16Tables tables = {
      has_in ? RegionAt<uint16_t>(record, record->inputCurvesOffset) : nullptr,
      RegionAt<uint16_t>(record, record->tableOffset),
      has_out ? RegionAt<uint16_t>(record, record->outputCurvesOffset) : nullptr};
  const LatticeRegions regions = {tables.input, tables.nodes, tables.output};
  const bool vector =
      paths != kLattice16Scalar && CpuHasAvx2() && VectorReadsFit(record, regions, 2);
  const bool wide = vector && paths == kLattice16AllPaths && CpuHasLattice16Avx512() &&
                    Lattice16Avx512ReadsFit(record, regions);
  const Lattice16Call call = {tables, kernel, vector, wide, n_in, n_out};
  return RunKernel(RunLattice16, call, src, dst, count, n_in, n_out);
}

}  // namespace

int32_t TranslateLattice16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                           int32_t count) {
  return Translate(record, src, dst, count, kLattice16AllPaths);
}

int32_t TranslateLattice16Scalar(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                                 int32_t count) {
  return Translate(record, src, dst, count, kLattice16Scalar);
}

int32_t TranslateLattice16Paths(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                                int32_t count, Lattice16Paths paths) {
  return Translate(record, src, dst, count, paths);
}

}  // namespace novra
