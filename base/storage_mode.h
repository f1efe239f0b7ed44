// Where a stored form lives: a file named by a path, or a caller's block of memory. Profiles,
// transform files and hardware tables take the same two codes.
#ifndef NOVRA_BASE_STORAGE_MODE_H_
#define NOVRA_BASE_STORAGE_MODE_H_

#include <cstdint>

namespace novra {

constexpr uint32_t kModeFile = 0x30001;
constexpr uint32_t kModeMemory = 0x30002;

}  // namespace novra

#endif  // NOVRA_BASE_STORAGE_MODE_H_
