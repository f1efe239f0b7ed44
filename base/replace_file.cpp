#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"

namespace novra {
namespace {

// Distinguishes siblings made by several threads of one process; the pid distinguishes processes.
std::atomic<unsigned> sibling_counter{0};

// Closes a descriptor and removes the sibling unless the write completed and was renamed.
struct Sibling {
  int fd = -1;
  const char* name = nullptr;
  bool keep = false;
  ~Sibling() {
    if (fd >= 0) ::close(fd);
    if (name != nullptr && !keep) ::unlink(name);
  }
};

bool WriteAll(int fd, const unsigned char* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ReplaceResult WriteFileReplacing(const char* path, const void* data, size_t size) {
  const size_t length = std::strlen(path);
  // path + ".~" + pid + "." + counter + NUL: 2 + 10 + 1 + 10 + 1 digits and marks at most.
  const size_t capacity = length + 32;
  Owned<char> name(static_cast<char*>(Alloc(capacity)));
  if (!name) return ReplaceResult::kNoMemory;

  struct stat former;
  const bool replacing = ::stat(path, &former) == 0;

  Sibling sibling;
  // A name already taken (a crashed writer's leftover) is skipped, never opened: O_EXCL.
  for (int attempt = 0; attempt < 16 && sibling.fd < 0; ++attempt) {
    std::snprintf(name.get(), capacity, "%s.~%ld.%u", path, static_cast<long>(::getpid()),
                  sibling_counter.fetch_add(1, std::memory_order_relaxed));
    sibling.fd = ::open(name.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (sibling.fd < 0 && errno != EEXIST) break;
  }
  if (sibling.fd < 0) return ReplaceResult::kCannotCreate;
  sibling.name = name.get();

  if (replacing) (void)::fchmod(sibling.fd, former.st_mode & 07777);
  if (!WriteAll(sibling.fd, static_cast<const unsigned char*>(data), size))
    return ReplaceResult::kShortWrite;
  const int fd = sibling.fd;
  sibling.fd = -1;
  // A failed close can be the first news of a lost delayed write.
  if (::close(fd) != 0) return ReplaceResult::kShortWrite;
  if (::rename(name.get(), path) != 0) return ReplaceResult::kCannotRename;
  sibling.keep = true;
  return ReplaceResult::kDone;
}

}  // namespace novra
