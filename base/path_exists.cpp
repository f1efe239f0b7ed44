#include "base/path_exists.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace novra {

// Windows asks the C runtime, which reads the narrow name in the same code page as its fopen.
bool PathExists(const char* path) {
#ifdef _WIN32
  return path != nullptr && ::_access(path, 0) == 0;
#else
  return path != nullptr && ::access(path, F_OK) == 0;
#endif
}

}  // namespace novra
