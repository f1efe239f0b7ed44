// A C stream that closes itself: files are opened, used and closed within one call, whichever way
// the call returns.
#ifndef NOVRA_BASE_FILE_PTR_H_
#define NOVRA_BASE_FILE_PTR_H_

#include <cstdio>
#include <memory>

namespace novra {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace novra

#endif  // NOVRA_BASE_FILE_PTR_H_
