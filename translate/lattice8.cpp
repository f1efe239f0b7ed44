#include "translate/lattice8.h"

#include "translate/identity_curves.h"
#include "translate/lattice8_avx512.h"
#include "translate/lattice_avx2.h"
#include "translate/simplex.h"
#include "translate/translate_call.h"

namespace novra {
namespace {

struct Lattice8Tables {
  const uint16_t* input;  // nIn tables of 256 coordinates
  const uint8_t* nodes;   // 17^nIn nodes of nOut bytes
  const uint8_t* output;  // nOut tables of 4096 bytes
};

using Lattice8Kernel = void (*)(const Lattice8Tables&, const uint8_t*, uint8_t*, int32_t);

template <int NIn, int NOut>
void Lattice8(const Lattice8Tables& t, const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* const nodes = t.nodes;
  const uint8_t* const last = nodes + LastNodeElement(NIn, NOut);
  for (int32_t p = 0; p < count; ++p, src += NIn, dst += NOut) {
    uint32_t u[NIn];
    uint32_t all = 0xFFFF;
    for (uint32_t c = 0; c < uint32_t(NIn); ++c) {
      u[c] = t.input[c * kInput8Entries + src[c]];
      all &= u[c];
    }
    uint32_t r[NOut];
    if (NOut == 3 && all == 0xFFFF) {
      // Node 16 taken whole, in the 12-bit scale of the result (16 per node unit).
      for (int k = 0; k < NOut; ++k) r[k] = last[k] * 16u;
    } else {
      const Simplex<NIn> s = LocateSimplex<NIn, NOut>(u);
      for (uint32_t k = 0; k < uint32_t(NOut); ++k) {
        // The exact convex sum in 1/4096 of a node unit; dropping 8 bits leaves 1/16 of a node
        // unit, truncated: 0 ... 4080.
        uint32_t acc = 0;
        for (int j = 0; j <= NIn; ++j) acc += nodes[s.node[j] + k] * s.weight[j];
        r[k] = acc >> 8;
      }
    }
    for (uint32_t k = 0; k < uint32_t(NOut); ++k) dst[k] = t.output[k * kOutput8Entries + r[k]];
  }
}

Lattice8Kernel PickScalar(int n_in, int n_out) {
  if (n_in == 3 && n_out == 3) return Lattice8<3, 3>;
  if (n_in == 3 && n_out == 4) return Lattice8<3, 4>;
  if (n_in == 4 && n_out == 3) return Lattice8<4, 3>;
  if (n_in == 4 && n_out == 4) return Lattice8<4, 4>;
  return nullptr;
}

struct Lattice8Call {
  Lattice8Tables tables;
  Lattice8Kernel scalar;
  bool vector;  // the AVX2 kernel may run
  bool wide;    // and the AVX-512 one before it
  int n_in, n_out;
};

// Each vector kernel takes as many whole blocks as it can, the widest first; the scalar one
// finishes.
void RunLattice8(const Lattice8Call& call, const uint8_t* src, uint8_t* dst, int32_t count) {
  int32_t done = 0;
  if (call.vector) {
    const LatticeRegions regions = {call.tables.input, call.tables.nodes, call.tables.output};
    if (call.wide) done = Lattice8Avx512(call.n_in, call.n_out, regions, src, dst, count);
    done += Lattice8Avx2(call.n_in, call.n_out, regions, src + done * call.n_in,
                         dst + done * call.n_out, count - done);
  }
  call.scalar(call.tables, src + done * call.n_in, dst + done * call.n_out, count - done);
}

int32_t Translate(const TransformRecord* record, const uint8_t* src, uint8_t* dst, int32_t count,
                  Lattice8Paths paths) {
  if (record == nullptr || src == nullptr || dst == nullptr || count < 0) {
    return RefuseTranslation(kErrBadArgument);
  }
  const int n_in = record->inputChannels, n_out = record->outputChannels;
  const Lattice8Kernel kernel = PickScalar(n_in, n_out);
  // The strides are those of a 17-point lattice; any other count of points would be misread.
  if (kernel == nullptr || record->gridPoints != kLatticePoints) {
    return RefuseTranslation(kErrBadArgument);
  }
  const uint64_t nodes = LatticeNodes(kLatticePoints, n_in);
  if (!OptionalRegionInside(record, record->inputCurvesOffset, uint64_t(n_in) * kInput8Entries * 2,
                            2) ||
      !RegionInside(record, record->tableOffset, nodes * uint64_t(n_out), 1) ||
      !OptionalRegionInside(record, record->outputCurvesOffset, uint64_t(n_out) * kOutput8Entries,
                            1)) {
    return RefuseTranslation(kErrBadArgument);
  }
  const Lattice8Tables tables = {
      record->inputCurvesOffset ? RegionAt<uint16_t>(record, record->inputCurvesOffset)
                                : IdentityInputCurves8(),
      RegionAt<uint8_t>(record, record->tableOffset),
      record->outputCurvesOffset ? RegionAt<uint8_t>(record, record->outputCurvesOffset)
                                 : IdentityOutputCurves8()};
  const LatticeRegions regions = {tables.input, tables.nodes, tables.output};
  const bool vector =
      paths != kLattice8Scalar && CpuHasAvx2() && VectorReadsFit(record, regions, 1);
  const bool wide = vector && paths == kLattice8AllPaths && CpuHasLattice8Avx512();
  const Lattice8Call call = {tables, kernel, vector, wide, n_in, n_out};
  return RunKernel(RunLattice8, call, src, dst, count, n_in, n_out);
}

}  // namespace

int32_t TranslateLattice8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                          int32_t count) {
  return Translate(record, src, dst, count, kLattice8AllPaths);
}

int32_t TranslateLattice8Scalar(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                                int32_t count) {
  return Translate(record, src, dst, count, kLattice8Scalar);
}

int32_t TranslateLattice8Paths(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                               int32_t count, Lattice8Paths paths) {
  return Translate(record, src, dst, count, paths);
}

}  // namespace novra
