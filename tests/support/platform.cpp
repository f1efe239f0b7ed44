#include "tests/support/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace novra::testkit {

#if defined(_WIN32)

// novra.dll lies beside the test programs, where the loader looks first.
SharedLibrary::SharedLibrary() {
  handle_ = reinterpret_cast<void*>(LoadLibraryA(NOVRA_LIBRARY_FILE));
  if (handle_ == nullptr) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The export directory of the loaded image: the DOS header points to the PE headers, whose first
// data directory gives the table of exported names.
std::vector<std::string> SharedLibrary::ExportedNames() const {
  std::vector<std::string> names;
  if (handle_ == nullptr) return names;
  const auto* base = static_cast<const uint8_t*>(handle_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.Size == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
  std::sort(names.begin(), names.end());
  return names;
}

// The letters as UTF-16, then in the code page fopen uses; a letter the code page lacks makes
// WideCharToMultiByte substitute a default character, which answers false.
bool NonAsciiFileName(std::string* name) {
  const wchar_t* wide = L"caf\u00E9-\u00FC";
  char narrow[64];
  BOOL substituted = FALSE;
  const int n =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, &substituted);
  if (n <= 0 || substituted) return false;
  *name = narrow;
  return true;
}

bool ExistsUnderWideName(const std::string& dir, const std::string& narrow_leaf) {
  std::string leaf;
  if (!NonAsciiFileName(&leaf)) return false;
  const std::string suffix = narrow_leaf.substr(std::min(leaf.size(), narrow_leaf.size()));
  if (narrow_leaf.compare(0, leaf.size(), leaf) != 0) return false;
  std::wstring path;
  for (char ch : dir) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  path += L"/caf\u00E9-\u00FC";
  for (char ch : suffix) path.push_back(static_cast<wchar_t>(static_cast<unsigned char>(ch)));
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int RunBuiltProgram(const std::string& program, const std::vector<std::string>& args) {
  // The programs share the folder of the running test; _spawnv passes each argument as one,
  // provided it is quoted where it holds spaces.
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return -1;
  std::string dir(self, n);
  dir.erase(dir.find_last_of("\\/") + 1);
  const std::string path = dir + program + ".exe";
  std::vector<std::string> quoted;
  quoted.push_back("\"" + path + "\"");
  for (const std::string& a : args) quoted.push_back("\"" + a + "\"");
  std::vector<const char*> argv;
  for (const std::string& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  const intptr_t status = _spawnv(_P_WAIT, path.c_str(), argv.data());
  return status < 0 ? -1 : static_cast<int>(status);
}

UnopenablePath::UnopenablePath(const std::string& path) : path_(path) {
  // No sharing at all: every other open of the file, the runtime's fopen included, fails with a
  // sharing violation while this handle is open.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<intptr_t>(h);
  ready_ = true;
}

UnopenablePath::~UnopenablePath() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
  DeleteFileA(path_.c_str());
}

#else

SharedLibrary::SharedLibrary() {
  handle_ = dlopen(NOVRA_BINARY_DIR "/libnovra.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = dlerror();
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Find(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

std::vector<std::string> SharedLibrary::ExportedNames() const { return {}; }

bool NonAsciiFileName(std::string* name) {
  *name = "caf\xC3\xA9-\xC3\xBC";
  return true;
}

bool ExistsUnderWideName(const std::string& dir, const std::string& narrow_leaf) {
  return ::access((dir + "/" + narrow_leaf).c_str(), F_OK) == 0;
}

int RunBuiltProgram(const std::string& program, const std::vector<std::string>& args) {
  // A cross build's programs run in the emulator the tests themselves run in.
  std::string command =
      std::string(NOVRA_TARGET_EMULATOR " ") + NOVRA_BINARY_DIR "/tests/" + program;
  for (const std::string& a : args) command += " '" + a + "'";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

UnopenablePath::UnopenablePath(const std::string& path) : path_(path) {
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  handle_ = fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ready_ = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

UnopenablePath::~UnopenablePath() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  ::unlink(path_.c_str());
}

#endif

}  // namespace novra::testkit
