// How many nodes a lattice has: grid points per input to the power of the inputs. Profiles' LUT
// tags, transform records, their files and the kernels' strides all count nodes this way.
#ifndef NOVRA_BASE_GRID_NODES_H_
#define NOVRA_BASE_GRID_NODES_H_

#include <cstdint>

namespace novra {

// grid ^ channels by repeated multiplication in 64 bits (1 for no channels). Counts read from a
// file can be anything, so a power past 64 bits is held at UINT64_MAX rather than wrapping, and
// every size derived from it fails its bound check.
constexpr uint64_t GridNodes(uint32_t grid_points, uint32_t channels) {
  uint64_t nodes = 1;
  for (uint32_t i = 0; i < channels; ++i) {
    if (grid_points != 0 && nodes > UINT64_MAX / grid_points) return UINT64_MAX;
    nodes *= grid_points;
  }
  return nodes;
}

}  // namespace novra

#endif  // NOVRA_BASE_GRID_NODES_H_
