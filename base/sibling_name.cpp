#include "base/sibling_name.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace novra {
namespace {
std::atomic<unsigned> sibling_counter{0};

// Writes the decimal digits of `value` just before `end`; returns where they start.
char* PrependDecimal(char* end, unsigned long value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}
}  // namespace

// Written by hand rather than by the C runtime's formatted printing, whose Windows form would link
// a whole formatter (locale, wide characters, floating point) into novra.dll for two numbers. Cut
// short at `capacity` like snprintf.
void FormatSiblingName(char* name, size_t capacity, const char* path, unsigned long process) {
  if (capacity == 0) return;
  char suffix[48];  // ".~" + at most 20 digits + "." + at most 20 digits + NUL
  char* start = suffix + sizeof suffix;
  *--start = '\0';
  start = PrependDecimal(start, sibling_counter.fetch_add(1, std::memory_order_relaxed));
  *--start = '.';
  start = PrependDecimal(start, process);
  *--start = '~';
  *--start = '.';
  const size_t head = std::min(std::strlen(path), capacity - 1);
  const size_t tail = std::min(std::strlen(start), capacity - 1 - head);
  std::memcpy(name, path, head);
  std::memcpy(name + head, start, tail);
  name[head + tail] = '\0';
}

bool ParseSiblingName(const char* entry, const char* leaf, unsigned long* process) {
  const size_t leaf_length = std::strlen(leaf);
  if (std::strncmp(entry, leaf, leaf_length) != 0) return false;
  // The prefix matched in full, so p is at worst on the entry's terminator, and p[1] is read only
  // after a dot.
  const char* p = entry + leaf_length;
  if (p[0] != '.' || p[1] != '~') return false;
  p += 2;
  // At most ten digits: every process id fits, and the value cannot overflow.
  unsigned long id = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) {
    id = id * 10 + static_cast<unsigned long>(*p - '0');
    ++p;
  }
  // An eleventh digit stops the loop on a digit, not a dot, so a longer id fails here.
  if (p == digits || *p != '.') return false;
  digits = ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *p != '\0') return false;
  *process = id;
  return true;
}

Owned<char> JoinName(const char* path, const char* suffix) {
  const size_t head = std::strlen(path), tail = std::strlen(suffix);
  Owned<char> name(static_cast<char*>(Alloc(head + tail + 1)));
  if (!name) return nullptr;
  std::memcpy(name.get(), path, head);
  std::memcpy(name.get() + head, suffix, tail + 1);
  return name;
}

}  // namespace novra
