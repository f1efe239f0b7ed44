#include "base/link_target.h"

#include <cstdint>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include "base/wide_path.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace novra {
namespace {

#ifdef _WIN32

constexpr DWORD kReparseRoom = 16 * 1024;  // the largest reparse data the system stores
constexpr uint32_t kSymlinkRelative = 1;   // SYMLINK_FLAG_RELATIVE
constexpr size_t kSymlinkHeader = 20;      // tag, sizes, the two names' offsets and lengths, flags

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The index just past a path's directory part: past its last separator, or past a drive letter's
// colon ("C:name" is read from drive C's current directory), or 0 when it has neither.
size_t DirectoryLength(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsSeparator(path[i]) || (i == 1 && path[i] == ':')) end = i + 1;
  }
  return end;
}

uint16_t Load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// `head` (ASCII) followed by `count` UTF-16 units in the process's code page, the one every
// narrow path of the library is read in. A name with a character that code page cannot spell
// cannot be named by the narrow calls: kUnreadable.
LinkStep Narrow(const char* head, const wchar_t* units, int count, Owned<char>* out) {
  // UTF-8 spells every character; other code pages say when one was replaced.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL replaced = FALSE;
  const int length = count == 0 ? 0
                                : ::WideCharToMultiByte(CP_ACP, flags, units, count, nullptr, 0,
                                                        nullptr, utf8 ? nullptr : &replaced);
  if ((count != 0 && length <= 0) || replaced) return LinkStep::kUnreadable;
  const size_t head_length = std::strlen(head);
  Owned<char> text(static_cast<char*>(Alloc(head_length + static_cast<size_t>(length) + 1)));
  if (!text) return LinkStep::kNoMemory;
  std::memcpy(text.get(), head, head_length);
  if (count != 0 && ::WideCharToMultiByte(CP_ACP, flags, units, count, text.get() + head_length,
                                          length, nullptr, nullptr) != length) {
    return LinkStep::kUnreadable;
  }
  text.get()[head_length + static_cast<size_t>(length)] = '\0';
  *out = std::move(text);
  return LinkStep::kLink;
}

bool StartsWith(const wchar_t* units, int count, const wchar_t* prefix) {
  const int length = static_cast<int>(std::wcslen(prefix));
  return count >= length && std::wmemcmp(units, prefix, static_cast<size_t>(length)) == 0;
}

// Reads the symbolic-link reparse point at `path`. Other reparse points (junctions, which are
// directories, and the system's own kinds) are what they present themselves as.
LinkStep ReadOneLink(const char* path, LinkText* link) {
  Owned<wchar_t> wide = WidenPath(path);
  if (!wide) return LinkStep::kNoMemory;
  const DWORD attributes = ::GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LinkStep::kMissing
                                                                          : LinkStep::kUnreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return LinkStep::kNotALink;
  Owned<unsigned char> data = AllocOwned<unsigned char>(kReparseRoom);
  if (!data) return LinkStep::kNoMemory;
  // The link itself is opened, not what it leads to; backup semantics let a directory open too.
  const HANDLE handle = ::CreateFileW(
      wide.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LinkStep::kUnreadable;
  DWORD got = 0;
  const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(),
                                      kReparseRoom, &got, nullptr);
  ::CloseHandle(handle);
  if (read == 0) return LinkStep::kUnreadable;
  return ReadSymlinkReparseData(data.get(), got, path, link);
}

#else  // POSIX

constexpr size_t kFirstRoom = 256;
constexpr size_t kMostRoom = 64 * 1024;  // far past any path the system resolves

size_t DirectoryLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

LinkStep ReadOneLink(const char* path, LinkText* link) {
  struct stat st;
  if (::lstat(path, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? LinkStep::kMissing : LinkStep::kUnreadable;
  if (!S_ISLNK(st.st_mode)) return LinkStep::kNotALink;
  // A link's size is its target's length, though some file systems report 0; a read that fills
  // the room may have been cut, and is made again with more.
  size_t room = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : kFirstRoom;
  for (;;) {
    Owned<char> text(static_cast<char*>(Alloc(room)));
    if (!text) return LinkStep::kNoMemory;
    const ssize_t n = ::readlink(path, text.get(), room);
    if (n < 0) {
      // Replaced by something else since it was looked at: take what is there now as it is.
      if (errno == EINVAL) return LinkStep::kNotALink;
      return errno == ENOENT ? LinkStep::kMissing : LinkStep::kUnreadable;
    }
    if (static_cast<size_t>(n) < room) {
      if (n == 0) return LinkStep::kUnreadable;
      text.get()[n] = '\0';
      link->absolute = text.get()[0] == '/';
      link->text = std::move(text);
      return LinkStep::kLink;
    }
    if (room >= kMostRoom) return LinkStep::kUnreadable;
    room *= 2;
  }
}

#endif

// The name a link's relative target stands for: the target after the directory part of the
// link's own name, as the system reads it when it follows the link ("sa/link" to "../sb/real" is
// "sa/../sb/real"; the system, not this, walks the "..").
Owned<char> Beside(const char* link, const char* target) {
  const size_t head = DirectoryLength(link), tail = std::strlen(target);
  Owned<char> name(static_cast<char*>(Alloc(head + tail + 1)));
  if (!name) return nullptr;
  std::memcpy(name.get(), link, head);
  std::memcpy(name.get() + head, target, tail + 1);
  return name;
}

}  // namespace

LinkTarget FollowLinks(const char* path, Owned<char>* real) {
  real->reset();
  Owned<char> current;  // null while still at `path`
  for (int followed = 0;; ++followed) {
    const char* name = current ? current.get() : path;
    LinkText link;
    switch (ReadOneLink(name, &link)) {
      case LinkStep::kNoMemory:
        return LinkTarget::kNoMemory;
      case LinkStep::kNotALink:
        *real = std::move(current);
        return LinkTarget::kFound;
      case LinkStep::kMissing:
      case LinkStep::kUnreadable:
        // The path itself: whatever it is (nothing yet, or out of reach) the save finds out as
        // it always has. Past a link: the link leads nowhere.
        if (followed == 0) return LinkTarget::kFound;
        return LinkTarget::kNowhere;
      case LinkStep::kLink:
        break;
    }
    if (followed == kMaxLinkLevels) return LinkTarget::kNowhere;
    if (link.absolute) {
      current = std::move(link.text);
    } else {
      Owned<char> next = Beside(name, link.text.get());
      if (!next) return LinkTarget::kNoMemory;
      current = std::move(next);
    }
  }
}

#ifdef _WIN32

LinkStep ReadSymlinkReparseData(const unsigned char* d, size_t got, const char* path,
                                LinkText* link) {
  if (got < 4) return LinkStep::kUnreadable;
  if (Load32(d) != IO_REPARSE_TAG_SYMLINK) return LinkStep::kNotALink;
  if (got < kSymlinkHeader) return LinkStep::kUnreadable;
  // The substitute name is the one the system follows; its offset and length (in bytes) count
  // from the end of the header and must lie inside what was read.
  const size_t offset = Load16(d + 8), bytes = Load16(d + 10);
  if (offset % 2 != 0 || bytes % 2 != 0 || bytes == 0 || kSymlinkHeader + offset + bytes > got)
    return LinkStep::kUnreadable;
  const int count = static_cast<int>(bytes / 2);
  Owned<wchar_t> units = AllocOwned<wchar_t>(static_cast<size_t>(count));
  if (!units) return LinkStep::kNoMemory;
  std::memcpy(units.get(), d + kSymlinkHeader + offset, bytes);
  const wchar_t* u = units.get();
  if ((Load32(d + 16) & kSymlinkRelative) != 0) {
    // Relative to the link's directory, unless rooted ("\dir\file"): then on the link's drive.
    if (u[0] == L'\\' || u[0] == L'/') {
      const bool drive = path[0] != '\0' && path[1] == ':';
      const char head[3] = {drive ? path[0] : '\0', ':', '\0'};
      link->absolute = true;
      return Narrow(drive ? head : "", u, count, &link->text);
    }
    link->absolute = false;
    return Narrow("", u, count, &link->text);
  }
  // An absolute target is an NT name: "\??\C:\dir\file" is "C:\dir\file", "\??\UNC\host\share"
  // is "\\host\share", and any other device name keeps the "\\?\" form that reaches it.
  link->absolute = true;
  if (StartsWith(u, count, L"\\??\\UNC\\")) return Narrow("\\\\", u + 8, count - 8, &link->text);
  if (StartsWith(u, count, L"\\??\\")) {
    const bool drive = count >= 6 && u[5] == L':';
    return Narrow(drive ? "" : "\\\\?\\", u + 4, count - 4, &link->text);
  }
  return Narrow("", u, count, &link->text);
}

#endif  // _WIN32

ReplaceResult SaveTargetOf(const char* path, Owned<char>* real) {
  switch (FollowLinks(path, real)) {
    case LinkTarget::kFound:
      return ReplaceResult::kDone;
    case LinkTarget::kNoMemory:
      return ReplaceResult::kNoMemory;
    case LinkTarget::kNowhere:
      break;
  }
  return ReplaceResult::kCannotCreate;  // no file can be made for a link to nothing
}

}  // namespace novra
