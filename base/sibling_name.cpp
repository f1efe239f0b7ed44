/*
 * Makes the names of backup and temporary files beside a target, and recognises the temporary ones
 * again. FormatSiblingName and ParseSiblingName share one layout, so a change to either must be
 * made to both, or leftovers go unrecognised.
 */
#include "base/sibling_name.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace novra {
namespace {
std::atomic<unsigned> sibling_counter{0};
}  // namespace

void FormatSiblingName(char* name, size_t capacity, const char* path, unsigned long process) {
  std::snprintf(name, capacity, "%s.~%lu.%u", path, process,
                sibling_counter.fetch_add(1, std::memory_order_relaxed));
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
