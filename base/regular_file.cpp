#include "base/regular_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace novra {

#ifdef _WIN32

FilePtr OpenRegularFile(const char* path, uint64_t* size) {
  // Look before opening: a directory or a device name is refused without touching it.
  struct _stat64 named;
  if (::_stat64(path, &named) != 0 || (named.st_mode & _S_IFMT) != _S_IFREG) return nullptr;
  FilePtr f(std::fopen(path, "rb"));
  if (!f) return nullptr;
  // And look again at what was opened, in case the name changed hands in between.
  struct _stat64 opened;
  if (::_fstat64(::_fileno(f.get()), &opened) != 0 || (opened.st_mode & _S_IFMT) != _S_IFREG) {
    return nullptr;
  }
  *size = static_cast<uint64_t>(opened.st_size);
  return f;
}

#else

FilePtr OpenRegularFile(const char* path, uint64_t* size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; with it the open returns at once and
  // fstat tells what was opened. On a regular file the flag changes nothing.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return nullptr;
  }
  FilePtr f(::fdopen(fd, "rb"));
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return f;
}

#endif

}  // namespace novra
