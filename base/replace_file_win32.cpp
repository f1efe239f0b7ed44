// File replacement on Windows: a sibling created exclusively, written whole, closed, then moved
// over the target with MoveFileExW, which replaces an existing file in one step (rename does not)
// and returns only once the move is on disk. Windows makes no unnamed files, so a writer killed
// mid-write leaves its sibling; the next save of the target removes it. Narrow paths are read in
// the process's code page, as the C runtime's fopen and _access read them, and widened for the W
// calls.
#ifdef _WIN32

#include <io.h>
#include <windows.h>

#include <cstring>

#include "base/alloc.h"
#include "base/link_target.h"
#include "base/replace_file.h"
#include "base/sibling_name.h"
#include "base/wide_path.h"

namespace novra {
namespace {

constexpr int kNameAttempts = 16;
constexpr DWORD kWriteChunk = DWORD{1} << 30;

// The new file while it is made: its handle is closed and the file deleted unless it took the
// target's place.
struct Staged {
  HANDLE handle = INVALID_HANDLE_VALUE;
  const wchar_t* name = nullptr;
  ~Staged() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    if (name != nullptr) ::DeleteFileW(name);
  }
  bool Close() {
    const HANDLE closing = handle;
    handle = INVALID_HANDLE_VALUE;
    return ::CloseHandle(closing) != 0;
  }
};

bool WriteAll(HANDLE handle, const unsigned char* p, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > kWriteChunk ? kWriteChunk : static_cast<DWORD>(size);
    DWORD written = 0;
    if (::WriteFile(handle, p, chunk, &written, nullptr) == 0 || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool MoveOver(const wchar_t* from, const wchar_t* to) {
  return ::MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Whether no process with this id runs any more. A process that cannot be opened for another
// reason (another user's) counts as running.
bool ProcessGone(unsigned long process) {
  const HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
  if (handle == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool exited = ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  ::CloseHandle(handle);
  return exited;
}

// A writer killed while writing leaves its sibling; the next save of the same target removes
// the siblings of processes that no longer exist (never this process's own: another of its
// threads may be writing). The A functions read names in the same code page as the C runtime.
// Housekeeping only: nothing is reported.
void SweepDeadSiblings(const char* path) {
  Owned<char> pattern = JoinName(path, ".~*");
  if (!pattern) return;
  const char* leaf = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') leaf = p + 1;
  }
  const auto directory_length = static_cast<size_t>(leaf - path);
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(pattern.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    unsigned long process = 0;
    if (!ParseSiblingName(found.cFileName, leaf, &process)) continue;
    if (process > 0xFFFFFFFFul || process == ::GetCurrentProcessId() || !ProcessGone(process))
      continue;
    const size_t name_length = std::strlen(found.cFileName);
    Owned<char> doomed(static_cast<char*>(Alloc(directory_length + name_length + 1)));
    if (!doomed) break;
    std::memcpy(doomed.get(), path, directory_length);
    std::memcpy(doomed.get() + directory_length, found.cFileName, name_length + 1);
    (void)::DeleteFileA(doomed.get());
  } while (::FindNextFileA(search, &found) != 0);
  ::FindClose(search);
}

// Keeps the file at `path` as path + ".bak": a second name for it where the file system has them
// (an older backup giving way first), else a copy made beside the backup and moved over it. The
// former file never leaves its own name.
ReplaceResult KeepFormer(const char* path, const wchar_t* wide_path) {
  Owned<char> backup = JoinName(path, ".bak");
  if (!backup) return ReplaceResult::kNoMemory;
  Owned<wchar_t> wide_backup = WidenPath(backup.get());
  if (!wide_backup) return ReplaceResult::kNoMemory;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::CreateHardLinkW(wide_backup.get(), wide_path, nullptr) != 0) return ReplaceResult::kDone;
    if (!NameTaken(::GetLastError())) break;
    if (::DeleteFileW(wide_backup.get()) == 0 && ::GetLastError() != ERROR_FILE_NOT_FOUND) break;
  }
  const size_t capacity = SiblingNameCapacity(std::strlen(backup.get()));
  Owned<char> name(static_cast<char*>(Alloc(capacity)));
  if (!name) return ReplaceResult::kNoMemory;
  Owned<wchar_t> wide_name;
  Staged staged;
  for (int attempt = 0; attempt < kNameAttempts && staged.name == nullptr; ++attempt) {
    FormatSiblingName(name.get(), capacity, backup.get(), ::GetCurrentProcessId());
    wide_name = WidenPath(name.get());
    if (!wide_name) return ReplaceResult::kNoMemory;
    if (::CopyFileW(wide_path, wide_name.get(), TRUE) != 0) {
      staged.name = wide_name.get();
    } else if (!NameTaken(::GetLastError())) {
      break;
    }
  }
  if (staged.name == nullptr) return ReplaceResult::kCannotBackUp;
  if (!MoveOver(wide_name.get(), wide_backup.get())) return ReplaceResult::kCannotBackUp;
  staged.name = nullptr;
  SweepDeadSiblings(backup.get());
  return ReplaceResult::kDone;
}

}  // namespace

ReplaceResult WriteFileReplacing(const char* path, const void* data, size_t size, Backup backup) {
  // An empty name is no file: refused before a new file is made in the working directory.
  if (path[0] == '\0') return ReplaceResult::kRefused;
  // Through a symbolic link, the file behind it is the one replaced, and everything below happens
  // in its directory: the move would otherwise replace the link itself.
  Owned<char> real;
  if (const ReplaceResult r = SaveTargetOf(path, &real); r != ReplaceResult::kDone) return r;
  const char* target = real ? real.get() : path;
  Owned<wchar_t> wide_path = WidenPath(target);
  if (!wide_path) return ReplaceResult::kNoMemory;
  const DWORD attributes = ::GetFileAttributesW(wide_path.get());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  // A read-only file would be replaced by the move all the same, bypassing its protection, and a
  // directory is never a saved file: both are refused before anything is made.
  if (replacing && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::_access(target, 2) != 0))
    return ReplaceResult::kRefused;
  if (replacing && backup == Backup::kKeepFormer) {
    const ReplaceResult kept = KeepFormer(target, wide_path.get());
    if (kept != ReplaceResult::kDone) return kept;
  }

  const size_t capacity = SiblingNameCapacity(std::strlen(target));
  Owned<char> name(static_cast<char*>(Alloc(capacity)));
  if (!name) return ReplaceResult::kNoMemory;
  Owned<wchar_t> wide_name;
  Staged staged;
  for (int attempt = 0; attempt < kNameAttempts && staged.handle == INVALID_HANDLE_VALUE;
       ++attempt) {
    FormatSiblingName(name.get(), capacity, target, ::GetCurrentProcessId());
    wide_name = WidenPath(name.get());
    if (!wide_name) return ReplaceResult::kNoMemory;
    // Not shared while written, and created only if the name is free: a leftover is never reused.
    staged.handle = ::CreateFileW(wide_name.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (staged.handle == INVALID_HANDLE_VALUE && !NameTaken(::GetLastError())) break;
  }
  if (staged.handle == INVALID_HANDLE_VALUE) return ReplaceResult::kCannotCreate;
  staged.name = wide_name.get();
  if (!WriteAll(staged.handle, static_cast<const unsigned char*>(data), size))
    return ReplaceResult::kShortWrite;
  if (!staged.Close()) return ReplaceResult::kShortWrite;
  if (!MoveOver(wide_name.get(), wide_path.get())) return ReplaceResult::kCannotRename;
  staged.name = nullptr;
  SweepDeadSiblings(target);
  return ReplaceResult::kDone;
}

}  // namespace novra

#endif  // _WIN32
