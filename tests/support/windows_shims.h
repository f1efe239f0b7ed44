// The few POSIX calls the suites use to set up scratch directories, given to the Windows build of
// the tests in terms of the Windows C runtime (force-included there). What the calls then do to
// files (read-only attributes, sharing, replacement) is Windows's own behaviour, not an imitation.
#ifndef NOVRA_TESTS_SUPPORT_WINDOWS_SHIMS_H_
#define NOVRA_TESTS_SUPPORT_WINDOWS_SHIMS_H_

#if defined(_WIN32) && defined(__cplusplus)
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// The mode has no meaning for a Windows directory.
inline int mkdir(const char* path, unsigned /*mode*/) { return ::_mkdir(path); }

// Fills the trailing XXXXXX of `templ` and creates that directory.
inline char* mkdtemp(char* templ) {
  const size_t n = ::strlen(templ);
  if (n < 6) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ::memcpy(templ + n - 6, "XXXXXX", 6);
    if (::_mktemp_s(templ, n + 1) != 0) return nullptr;
    if (::_mkdir(templ) == 0) return templ;
  }
  return nullptr;
}

// Windows has no superuser for whom a read-only attribute does not hold.
inline unsigned geteuid() { return 1000; }
#endif

#endif  // NOVRA_TESTS_SUPPORT_WINDOWS_SHIMS_H_
