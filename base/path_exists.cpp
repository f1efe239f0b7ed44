#include "base/path_exists.h"

#include <unistd.h>

namespace novra {
bool PathExists(const char* path) { return path != nullptr && ::access(path, F_OK) == 0; }
}  // namespace novra
