// Lattice geometry and simplex selection shared by the 8-bit and 16-bit lattice kernels.
//
// A lattice coordinate is 16 bits: the top 4 bits pick one of the 16 cells of a 17-point axis, the
// low 12 bits the position inside the cell in 1/4096. Nodes are stored first input channel
// slowest, the values of one node adjacent, so a step along axis c adds a constant element
// stride. The cell is split into nIn! simplices around its main diagonal; the one holding the
// point is found by ordering the axes by fraction, largest first.
//
// The ordering is branch-free: each axis becomes one key, its fraction in the high bits and its
// stride in the low 15, and a fixed network of min/max exchanges sorts the keys descending. After
// the sort each key still carries the stride of its axis, so walking the simplex needs no table.
// Ties in the fraction are broken by the stride; either order is correct because the vertex
// between tied axes gets weight 0.
#ifndef NOVRA_TRANSLATE_SIMPLEX_H_
#define NOVRA_TRANSLATE_SIMPLEX_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/grid_nodes.h"
#include "transform/transform_record.h"

namespace novra {

constexpr uint32_t kCellFractionBits = 12;
constexpr uint32_t kCellFractionMask = 0x0FFF;
constexpr uint32_t kCellUnit = 4096;  // weights of one simplex sum to this
constexpr uint32_t kKeyStrideBits = 15;
constexpr uint32_t kKeyStrideMask = (1u << kKeyStrideBits) - 1;

// Element stride of axis `c` in a 17-point lattice with `n_in` inputs and `n_out` values a node.
// The axes after `c` vary faster, so a step along it skips their nodes.
constexpr uint32_t LatticeStride(int n_in, int n_out, int c) {
  return static_cast<uint32_t>(GridNodes(kLatticePoints, static_cast<uint32_t>(n_in - c - 1)) *
                               static_cast<uint32_t>(n_out));
}

// First element of the last node (index 16 on every axis).
constexpr uint32_t LastNodeElement(int n_in, int n_out) {
  uint32_t e = 0;
  for (int c = 0; c < n_in; ++c) e += 16 * LatticeStride(n_in, n_out, c);
  return e;
}

// The strides of one shape as compile-time constants: kernels are instantiated per shape, so each
// step of a simplex walk adds an immediate instead of a value recomputed for every block.
template <int NIn, int NOut>
struct LatticeShape {
  static constexpr int kInputs = NIn;
  static constexpr int kOutputs = NOut;
  static constexpr uint32_t Axis(int c) { return c < NIn ? LatticeStride(NIn, NOut, c) : 0; }
  static constexpr uint32_t kStride[4] = {Axis(0), Axis(1), Axis(2), Axis(3)};
  static constexpr uint32_t kLastNode = LastNodeElement(NIn, NOut);
};

// Folds a call into its caller. Dispatch through the shape list below is folded, together with
// the lambda handed to it, so that it compiles to the if-ladder it stands for: a call more moves
// the compiler's inlining choices inside the kernels behind it.
#define NOVRA_FOLDED __attribute__((always_inline))

// The shapes the lattice kernels are built for, listed once for every form: calls `f` with the
// LatticeShape of (n_in, n_out) and returns its answer, or `none` for a shape a lattice record
// cannot have. Callers mark `f` NOVRA_FOLDED.
template <class Result, class F>
NOVRA_FOLDED inline Result WithLatticeShape(int n_in, int n_out, Result none, F&& f) {
  static_assert(kMinLatticeChannels == 3 && kMaxLatticeChannels == 4,
                "one case below for each pair of channel counts a lattice may have");
  if (n_in == 3 && n_out == 3) return f(LatticeShape<3, 3>{});
  if (n_in == 3 && n_out == 4) return f(LatticeShape<3, 4>{});
  if (n_in == 4 && n_out == 3) return f(LatticeShape<4, 3>{});
  if (n_in == 4 && n_out == 4) return f(LatticeShape<4, 4>{});
  return none;
}

static_assert(LatticeStride(4, 4, 0) == 19652 && LatticeStride(4, 4, 0) <= kKeyStrideMask,
              "the widest stride must fit the key's stride field");
static_assert(LastNodeElement(3, 3) == 14736 && LastNodeElement(3, 4) == 19648 &&
                  LastNodeElement(4, 3) == 250560 && LastNodeElement(4, 4) == 334080,
              "last-node positions of the four lattice shapes");

// Packs an axis's fraction with its stride so that sorting keys sorts axes by fraction.
inline uint32_t SimplexKey(uint32_t coord, uint32_t stride) {
  return ((coord & kCellFractionMask) << kKeyStrideBits) | stride;
}

// One exchange of the sorting network: afterwards key `high` holds the larger of the two keys and
// key `low` the smaller.
struct KeyExchange {
  int high, low;
};

// The exchanges that sort 3 or 4 keys, largest first. Every form of the kernels runs this one
// network over its own keys (numbers, or vectors of eight or sixteen) with its own exchange.
template <int N>
struct SortNetwork;
template <>
struct SortNetwork<3> {
  static constexpr KeyExchange kSteps[] = {{0, 1}, {1, 2}, {0, 1}};
};
template <>
struct SortNetwork<4> {
  static constexpr KeyExchange kSteps[] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
};

// The indices of the network's steps. Each form expands them into one exchange after another
// rather than looping: a loop makes the kernels' helpers look smaller to the compiler, which then
// inlines them into other shapes' kernels than before, and four-input 16-bit lattices ran up to a
// quarter slower for it.
template <int N>
using SortSteps = std::make_index_sequence<std::size(SortNetwork<N>::kSteps)>;

inline void ExchangeDescending(uint32_t& a, uint32_t& b) {
  const uint32_t hi = a > b ? a : b;
  const uint32_t lo = a > b ? b : a;
  a = hi;
  b = lo;
}

template <int N, size_t... I>
inline void SortKeysDescending(uint32_t* k, std::index_sequence<I...>) {
  (ExchangeDescending(k[SortNetwork<N>::kSteps[I].high], k[SortNetwork<N>::kSteps[I].low]), ...);
}

// The simplex around one point: the element index of the base node and of the N vertices walked
// from it, and the N + 1 weights (base share first), which sum to 4096.
template <int N>
struct Simplex {
  uint32_t node[N + 1];
  uint32_t weight[N + 1];
};

template <int NIn, int NOut>
inline Simplex<NIn> LocateSimplex(const uint32_t* coord) {
  Simplex<NIn> s;
  uint32_t key[NIn];
  uint32_t base = 0;
  for (int c = 0; c < NIn; ++c) {
    const uint32_t stride = LatticeShape<NIn, NOut>::kStride[c];
    base += (coord[c] >> kCellFractionBits) * stride;
    key[c] = SimplexKey(coord[c], stride);
  }
  SortKeysDescending<NIn>(key, SortSteps<NIn>{});
  s.node[0] = base;
  uint32_t upper = kCellUnit;
  for (int j = 0; j < NIn; ++j) {
    const uint32_t f = key[j] >> kKeyStrideBits;
    s.weight[j] = upper - f;
    upper = f;
    s.node[j + 1] = s.node[j] + (key[j] & kKeyStrideMask);
  }
  s.weight[NIn] = upper;
  return s;
}

}  // namespace novra

#endif  // NOVRA_TRANSLATE_SIMPLEX_H_
