// File replacement on POSIX systems: an unnamed file (O_TMPFILE) where the file system makes one,
// else a sibling created exclusively; rename(2) puts the complete file in place.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/link_target.h"
#include "base/replace_file.h"
#include "base/sibling_name.h"

namespace novra {
namespace {

// Sibling names tried before giving up when every one is taken (leftovers of crashed writers).
constexpr int kNameAttempts = 16;
constexpr size_t kCopyChunk = 64 * 1024;

// What a new file holds: a block of memory, or the whole of an open regular file.
struct Source {
  const unsigned char* data;
  size_t size;
  int file;  // >= 0: copy this file, from its start, instead of `data`
};

// The new file while it is made: its descriptor is closed, and any name it was given is removed,
// unless it took the target's place.
struct Staged {
  int fd = -1;
  const char* name = nullptr;
  ~Staged() {
    if (fd >= 0) ::close(fd);
    if (name != nullptr) ::unlink(name);
  }
  // A failed close can be the first news of a lost delayed write.
  bool Close() {
    const int closing = fd;
    fd = -1;
    return ::close(closing) == 0;
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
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

// Reads by offset, so a second attempt at the same source starts from its beginning again.
bool Pour(int out, const Source& source) {
  if (source.file < 0) return WriteAll(out, source.data, source.size);
  Owned<unsigned char> buffer = AllocOwned<unsigned char>(kCopyChunk);
  if (!buffer) return false;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(source.file, buffer.get(), kCopyChunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(n))) return false;
    offset += n;
  }
}

// The directory part of `target` (copied into `scratch`, which holds strlen(target) + 1
// characters) and, in *leaf, the name within it.
const char* DirectoryOf(const char* target, char* scratch, const char** leaf) {
  const char* slash = std::strrchr(target, '/');
  *leaf = slash == nullptr ? target : slash + 1;
  if (slash == nullptr) return ".";
  // The root keeps its slash; any other directory drops the one that ends it.
  const size_t length = slash == target ? 1 : static_cast<size_t>(slash - target);
  std::memcpy(scratch, target, length);
  scratch[length] = '\0';
  return scratch;
}

// An unnamed file in the directory of `target`, or -1 where the system or file system has none.
// `scratch` holds at least strlen(target) + 1 characters.
int OpenUnnamedBeside(const char* target, char* scratch) {
#ifdef O_TMPFILE
  const char* leaf = nullptr;
  return ::open(DirectoryOf(target, scratch, &leaf), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)target;
  (void)scratch;
  return -1;
#endif
}

// Gives an unnamed file its first name; false with errno set otherwise. Linking by descriptor
// needs a privilege on older kernels, linking through /proc needs /proc: either will do.
bool GiveName(int fd, const char* name) {
#ifdef AT_EMPTY_PATH
  if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
#endif
  char alias[40];
  std::snprintf(alias, sizeof alias, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, alias, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// The file is written with no name at all, named only once complete, and renamed over the
// target at once: a process killed while writing leaves nothing. Sets *unavailable (and answers
// kCannotCreate) where the system cannot make or name such a file, so the caller falls back.
ReplaceResult ReplaceThroughUnnamed(const char* target, const Source& source, const mode_t* mode,
                                    char* name, size_t capacity, bool* unavailable) {
  Staged staged;
  staged.fd = OpenUnnamedBeside(target, name);
  if (staged.fd < 0) {
    *unavailable = true;
    return ReplaceResult::kCannotCreate;
  }
  if (mode != nullptr) (void)::fchmod(staged.fd, *mode);
  if (!Pour(staged.fd, source)) return ReplaceResult::kShortWrite;
  bool named = false;
  for (int attempt = 0; attempt < kNameAttempts && !named; ++attempt) {
    FormatSiblingName(name, capacity, target, static_cast<unsigned long>(::getpid()));
    named = GiveName(staged.fd, name);
    if (!named && errno != EEXIST) break;
  }
  if (!named) {
    *unavailable = true;
    return ReplaceResult::kCannotCreate;
  }
  // The name lives only from here to the rename, the one moment a kill could leave it behind, so
  // nothing else happens in between; the descriptor is closed after. File systems that make
  // unnamed files are local ones, whose close reports no delayed write.
  staged.name = name;
  if (::rename(name, target) != 0) return ReplaceResult::kCannotRename;
  staged.name = nullptr;
  return ReplaceResult::kDone;
}

// The same through a sibling created by name, exclusively: a name already taken (a crashed
// writer's leftover) is skipped, never opened.
ReplaceResult ReplaceThroughSibling(const char* target, const Source& source, const mode_t* mode,
                                    char* name, size_t capacity) {
  Staged staged;
  for (int attempt = 0; attempt < kNameAttempts && staged.fd < 0; ++attempt) {
    FormatSiblingName(name, capacity, target, static_cast<unsigned long>(::getpid()));
    staged.fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (staged.fd < 0 && errno != EEXIST) break;
  }
  if (staged.fd < 0) return ReplaceResult::kCannotCreate;
  staged.name = name;
  if (mode != nullptr) (void)::fchmod(staged.fd, *mode);
  if (!Pour(staged.fd, source)) return ReplaceResult::kShortWrite;
  if (!staged.Close()) return ReplaceResult::kShortWrite;
  if (::rename(name, target) != 0) return ReplaceResult::kCannotRename;
  staged.name = nullptr;
  return ReplaceResult::kDone;
}

// Whether `entry` is a sibling name of `leaf` made by a process that no longer exists. This
// process's own names are left alone (another of its threads may be between naming and renaming),
// and so are those of processes that exist but belong to another user.
bool NameOfDeadWriter(const char* entry, const char* leaf) {
  unsigned long process = 0;
  if (!ParseSiblingName(entry, leaf, &process)) return false;
  const auto pid = static_cast<pid_t>(process);
  if (pid <= 0 || static_cast<unsigned long>(pid) != process || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A writer killed between naming its new file and renaming it (or, without unnamed files, at any
// point of its write) leaves a sibling; the next save of the same target removes such leftovers.
// `scratch` holds at least strlen(target) + 1 characters. Housekeeping only: nothing is reported.
void SweepDeadSiblings(const char* target, char* scratch) {
  const char* leaf = nullptr;
  const char* directory = DirectoryOf(target, scratch, &leaf);
  DIR* listing = ::opendir(directory);
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (NameOfDeadWriter(entry->d_name, leaf)) (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

// Puts a complete file with the source's bytes at `target`, with permission bits `mode` when
// given.
ReplaceResult PutInPlace(const char* target, const Source& source, const mode_t* mode) {
  const size_t capacity = SiblingNameCapacity(std::strlen(target));
  Owned<char> name(static_cast<char*>(Alloc(capacity)));
  if (!name) return ReplaceResult::kNoMemory;
  bool unavailable = false;
  ReplaceResult result =
      ReplaceThroughUnnamed(target, source, mode, name.get(), capacity, &unavailable);
  if (unavailable) result = ReplaceThroughSibling(target, source, mode, name.get(), capacity);
  if (result == ReplaceResult::kDone) SweepDeadSiblings(target, name.get());
  return result;
}

// Keeps the file at `path` as path + ".bak". A second name costs nothing and never moves the file
// from its own; an older backup gives way first, and a writer racing for the same name is retried
// a few times. Where the file system has no second names, a copy is written beside the backup and
// renamed over it.
ReplaceResult KeepFormer(const char* path) {
  Owned<char> backup = JoinName(path, ".bak");
  if (!backup) return ReplaceResult::kNoMemory;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::link(path, backup.get()) == 0) return ReplaceResult::kDone;
    if (errno != EEXIST) break;
    if (::unlink(backup.get()) != 0 && errno != ENOENT) break;
  }
  // Opened without blocking and taken only when regular: a FIFO at the path is never waited on.
  FdCloser former{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st;
  if (former.fd < 0 || ::fstat(former.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return ReplaceResult::kCannotBackUp;
  const mode_t mode = st.st_mode & 07777;
  const ReplaceResult copied = PutInPlace(backup.get(), Source{nullptr, 0, former.fd}, &mode);
  if (copied == ReplaceResult::kDone || copied == ReplaceResult::kNoMemory) return copied;
  return ReplaceResult::kCannotBackUp;
}

}  // namespace

ReplaceResult WriteFileReplacing(const char* path, const void* data, size_t size, Backup backup) {
  // An empty name is no file: refused before a new file is made in the working directory.
  if (path[0] == '\0') return ReplaceResult::kRefused;
  // Through a link, the file behind it is the one replaced, and everything below happens in its
  // directory.
  Owned<char> real;
  if (const ReplaceResult r = SaveTargetOf(path, &real); r != ReplaceResult::kDone) return r;
  const char* target = real ? real.get() : path;
  struct stat former;
  const bool replacing = ::stat(target, &former) == 0;
  // Renaming over a file the caller may not write would bypass its protection, and a directory
  // is never a saved file: both are refused before anything is made. The check uses the effective
  // ids, the ones an open for writing would be judged by.
  if (replacing &&
      (S_ISDIR(former.st_mode) || ::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)) {
    return ReplaceResult::kRefused;
  }
  if (replacing && backup == Backup::kKeepFormer) {
    const ReplaceResult kept = KeepFormer(target);
    if (kept != ReplaceResult::kDone) return kept;
  }
  const mode_t mode = replacing ? former.st_mode & 07777 : 0;
  return PutInPlace(target, Source{static_cast<const unsigned char*>(data), size, -1},
                    replacing ? &mode : nullptr);
}

}  // namespace novra

#endif  // _WIN32
