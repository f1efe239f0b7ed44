// Narrow paths, as the C runtime's fopen and _access read them (in the process's code page), made
// wide for the Windows W calls. Windows only.
#ifndef NOVRA_BASE_WIDE_PATH_H_
#define NOVRA_BASE_WIDE_PATH_H_

#ifdef _WIN32

#include "base/alloc.h"

namespace novra {

// The wide form of a narrow path, or null when memory runs out.
Owned<wchar_t> WidenPath(const char* path);

}  // namespace novra

#endif  // _WIN32
#endif  // NOVRA_BASE_WIDE_PATH_H_
