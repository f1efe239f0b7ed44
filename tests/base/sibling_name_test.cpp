#include "base/sibling_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace novra {
namespace {

// The counter of the next name, read from one formed now.
unsigned NextCounter(const char* path) {
  char name[256];
  FormatSiblingName(name, sizeof name, path, 1);
  const char* dot = std::strrchr(name, '.');
  return static_cast<unsigned>(std::strtoul(dot + 1, nullptr, 10)) + 1;
}

// The names are path + ".~" + process + "." + counter, cut short at the capacity as snprintf
// would cut them, and read back by ParseSiblingName.
TEST(SiblingNameTest, FormsWhatSnprintfWouldAndParsesBack) {
  struct Case {
    const char* path;
    unsigned long process;
    size_t capacity;
  };
  const Case kCases[] = {
      {"dir/out.icc", 0, 64},
      {"dir/out.icc", 4242, 64},
      {"C:\\printer\\table.bin", ULONG_MAX, 64},
      {"", 7, 16},
      {"dir/out.icc", 4242, 1},   // room for the NUL only
      {"dir/out.icc", 4242, 5},   // cut inside the path
      {"dir/out.icc", 4242, 14},  // cut inside ".~"
      {"dir/out.icc", 4242, 16},  // cut inside the process id
      {"dir/out.icc", 4242, 19},  // cut inside the counter
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.process) + " " +
                 std::to_string(c.capacity));
    const unsigned counter = NextCounter(c.path);
    char formed[128], expected[128];
    std::memset(formed, 'x', sizeof formed);
    FormatSiblingName(formed, c.capacity, c.path, c.process);
    std::snprintf(expected, c.capacity, "%s.~%lu.%u", c.path, c.process, counter);
    EXPECT_STREQ(formed, expected);
    EXPECT_EQ(formed[c.capacity], 'x');  // nothing written past the capacity
    const std::string full =
        std::string(c.path) + ".~" + std::to_string(c.process) + "." + std::to_string(counter);
    // Whole names with a process id of up to ten digits (every system's) read back.
    if (full.size() < c.capacity && std::to_string(c.process).size() <= 10) {
      unsigned long process = 0;
      const char* slash = std::strrchr(c.path, '/');
      const char* leaf = slash != nullptr ? slash + 1 : c.path;
      EXPECT_TRUE(ParseSiblingName(formed + (leaf - c.path), leaf, &process));
      EXPECT_EQ(process, c.process);
    }
  }
}

// Two names formed one after the other differ, whatever the process.
TEST(SiblingNameTest, EachCallGivesANewName) {
  char a[64], b[64];
  FormatSiblingName(a, sizeof a, "out.icc", 12);
  FormatSiblingName(b, sizeof b, "out.icc", 12);
  EXPECT_STRNE(a, b);
}

}  // namespace
}  // namespace novra
