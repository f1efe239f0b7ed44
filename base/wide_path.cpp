/*
 * Measures the path's wide length, allocates exactly that many characters, then converts into
 * them.
 */
#ifdef _WIN32

#include "base/wide_path.h"

#include <windows.h>

namespace novra {

Owned<wchar_t> WidenPath(const char* path) {
  // The -1 makes the count include the NUL, so an empty path gives 1 and 0 means failure.
  const int length = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  Owned<wchar_t> wide = AllocOwned<wchar_t>(static_cast<size_t>(length));
  if (!wide) return nullptr;
  if (::MultiByteToWideChar(CP_ACP, 0, path, -1, wide.get(), length) != length) return nullptr;
  return wide;
}

}  // namespace novra

#endif  // _WIN32
