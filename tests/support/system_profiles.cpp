/*
 * Builds one process-wide list of profile descriptions and answers lookups from it. The first call
 * to SystemProfiles runs Scan, which walks the root directories, keeps the files that Describe
 * accepts and sorts them by path; later calls return the same list. The Find functions walk that
 * list in order, so ties go to the lowest path, and the pointers they return point into it. File
 * problems are not reported: what cannot be opened or parsed is left out.
 */
#include "tests/support/system_profiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace novra::testkit {
namespace {

// Needs `at + 3` inside `b`, which Describe establishes before its calls. The casts keep a top
// byte of 0x80 or more from being shifted into the sign of an int.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Reads a file's header and tag table; false unless it is a complete, consistent profile image.
bool Describe(const std::string& path, SystemProfile* out) {
  const std::vector<uint8_t> b = ReadWholeFile(path);
  if (b.size() < 132 || BE32(b, 36) != 0x61637370u) return false;  // `acsp`
  const uint32_t size = BE32(b, 0);
  const uint32_t n = BE32(b, 128);
  // The product needs 64 bits: n = 357913942 takes 4294967304 bytes, which would wrap to 8 in 32
  // bits and pass.
  if (size > b.size() || 132 + uint64_t{12} * n > size) return false;
  out->path = path;
  out->file_name = std::filesystem::path(path).filename().string();
  out->declared_size = size;
  out->version = BE32(b, 8);
  out->device_class = BE32(b, 12);
  out->color_space = BE32(b, 16);
  out->pcs = BE32(b, 20);
  out->tags.clear();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t sig = BE32(b, 132 + 12 * size_t{i});
    const uint32_t offset = BE32(b, 136 + 12 * size_t{i});
    const uint32_t tag_size = BE32(b, 140 + 12 * size_t{i});
    // At least 4 bytes inside the declared size keep the type read below in bounds. Returning
    // false here leaves `out` partly filled, and Scan drops it.
    if (uint64_t{offset} + tag_size > size || tag_size < 4) return false;
    out->tags.emplace_back(sig, BE32(b, offset));
  }
  return true;
}

std::vector<SystemProfile> Scan() {
  namespace fs = std::filesystem;
  std::vector<SystemProfile> found;
  for (const char* root :
       {"/usr/share/color", "/usr/share/ghostscript", "/usr/local/share/color"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end; it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      const std::string ext = Lower(it->path().extension().string());
      if (ext != ".icc" && ext != ".icm") continue;
      SystemProfile p;
      if (Describe(it->path().string(), &p)) found.push_back(std::move(p));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const SystemProfile& a, const SystemProfile& b) { return a.path < b.path; });
  return found;
}

}  // namespace

bool SystemProfile::HasTag(uint32_t signature) const { return TypeOf(signature) != 0; }

uint32_t SystemProfile::TypeOf(uint32_t signature) const {
  for (const auto& t : tags) {
    if (t.first == signature) return t.second;
  }
  return 0;
}

const std::vector<SystemProfile>& SystemProfiles() {
  // Never deleted, so pointers into the list stay valid until the process ends, static destructors
  // included.
  static const std::vector<SystemProfile>* all = new std::vector<SystemProfile>(Scan());
  return *all;
}

const SystemProfile* FindSystemProfile(const std::string& file_name) {
  const std::string want = Lower(file_name);
  for (const SystemProfile& p : SystemProfiles()) {
    if (Lower(p.file_name) == want) return &p;
  }
  return nullptr;
}

std::string FindSystemProfilePath(const std::string& name) {
  for (bool exact : {true, false}) {
    const SystemProfile* found = nullptr;
    for (const SystemProfile& p : SystemProfiles()) {
      const bool match = exact ? p.file_name == name : Lower(p.file_name) == Lower(name);
      if (!match) continue;
      // Once a version-2 file is held, nothing replaces it. An exact-case version-4 match still
      // beats a version-2 file whose name differs in case.
      if (found == nullptr || (p.IsVersion2() && !found->IsVersion2())) found = &p;
    }
    if (found != nullptr) return found->path;
  }
  return {};
}

std::vector<const SystemProfile*> FindSystemProfiles(uint32_t device_class, uint32_t color_space) {
  std::vector<const SystemProfile*> out;
  for (const SystemProfile& p : SystemProfiles()) {
    if (!p.IsVersion2()) continue;
    if (device_class != 0 && p.device_class != device_class) continue;
    if (color_space != 0 && p.color_space != color_space) continue;
    out.push_back(&p);
  }
  return out;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which Describe rejects by its length.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace novra::testkit
