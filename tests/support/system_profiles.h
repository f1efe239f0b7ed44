// Finds the real ICC profiles installed on this machine (Debian's icc-profiles-free, colord-data
// and libgs-common) at run time, by searching the standard colour directories recursively; no path
// is fixed in code. Each file is described by an independent reading of its header and tag table,
// so tests can compare what the library says with what the file holds. Tests skip (GTEST_SKIP) when
// a profile they need is not installed.
#ifndef NOVRA_TESTS_SUPPORT_SYSTEM_PROFILES_H_
#define NOVRA_TESTS_SUPPORT_SYSTEM_PROFILES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace novra::testkit {

struct SystemProfile {
  std::string path;
  std::string file_name;  // as found, e.g. "default_cmyk.icc"
  uint32_t declared_size;
  uint32_t version;
  uint32_t device_class;
  uint32_t color_space;
  uint32_t pcs;
  // (tag signature, type signature at the start of its data), in table order.
  std::vector<std::pair<uint32_t, uint32_t>> tags;

  bool IsVersion2() const { return (version >> 24) == 2; }
  bool HasTag(uint32_t signature) const;
  uint32_t TypeOf(uint32_t signature) const;  // of the first entry; 0 when absent
};

// Every well-formed ICC file under /usr/share/color, /usr/share/ghostscript and
// /usr/local/share/color (searched once, sorted by path).
const std::vector<SystemProfile>& SystemProfiles();

// The first profile with that file name (case-insensitive), or null.
const SystemProfile* FindSystemProfile(const std::string& file_name);

// The path of the file of that name, matched by exact case first and then ignoring case, preferring
// a version-2 file within each; empty when none is installed.
std::string FindSystemProfilePath(const std::string& name);

// Version-2 profiles of that class and data colour space; 0 matches any.
std::vector<const SystemProfile*> FindSystemProfiles(uint32_t device_class, uint32_t color_space);

// The whole file.
std::vector<uint8_t> ReadWholeFile(const std::string& path);

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_SYSTEM_PROFILES_H_
