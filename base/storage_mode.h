// Where a stored form lives: a file named by a path, or a caller's block of memory. Profiles,
// transform files and hardware tables take the same two codes.
#ifndef NOVRA_BASE_STORAGE_MODE_H_
#define NOVRA_BASE_STORAGE_MODE_H_

#include <cstdint>

namespace novra {

constexpr uint32_t kModeFile = 0x30001;
constexpr uint32_t kModeMemory = 0x30002;

// A file-mode target given as an empty string: it names no file, so it is refused as a bad
// argument like a null path, before the file system is asked anything.
inline bool IsEmptyPath(uint32_t mode, const void* target) {
  return mode == kModeFile && target != nullptr && *static_cast<const char*>(target) == '\0';
}

}  // namespace novra

#endif  // NOVRA_BASE_STORAGE_MODE_H_
