// What the suites do differently on Linux and Windows, behind one set of names: loading the built
// library as a client would, running a helper program, and making a path that exists but cannot
// be opened. Each suite calls these and never tests the platform itself.
#ifndef NOVRA_TESTS_SUPPORT_PLATFORM_H_
#define NOVRA_TESTS_SUPPORT_PLATFORM_H_

#include <string>
#include <vector>

namespace novra::testkit {

// The built shared library (libnovra.so.2 or novra.dll), opened as a client opens it.
class SharedLibrary {
 public:
  SharedLibrary();
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The address exported under `name`, or null.
  void* Find(const char* name) const;
  // Every name the library exports, sorted; empty where the platform gives no such list (ELF
  // libraries are checked through their version script instead).
  std::vector<std::string> ExportedNames() const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// A file name with non-ASCII letters ("café-ü"), in the narrow encoding the C runtime's fopen
// reads: UTF-8 on Linux, the process's ANSI code page on Windows. False when that code page has no
// such letters.
bool NonAsciiFileName(std::string* name);
// Whether a file of that narrow name exists when its name is spelt in UTF-16 (Windows) or as the
// same bytes (Linux): a name widened in any other encoding would be another file.
// `dir` is ASCII; `narrow_leaf` is the NonAsciiFileName followed by ASCII.
bool ExistsUnderWideName(const std::string& dir, const std::string& narrow_leaf);

// Runs `program` (a file name in the build's program folder, without extension) with `args` and
// answers its exit code, or -1 when it could not run or did not exit normally.
int RunBuiltProgram(const std::string& program, const std::vector<std::string>& args);

// A path that names something that exists, yet no file can be opened on it while this object
// lives: a bound socket on Linux, a file another handle holds without sharing on Windows.
class UnopenablePath {
 public:
  explicit UnopenablePath(const std::string& path);
  ~UnopenablePath();
  UnopenablePath(const UnopenablePath&) = delete;
  UnopenablePath& operator=(const UnopenablePath&) = delete;

  bool ready() const { return ready_; }

 private:
  std::string path_;
  bool ready_ = false;
  long long handle_ = -1;  // descriptor or HANDLE value
};

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_PLATFORM_H_
