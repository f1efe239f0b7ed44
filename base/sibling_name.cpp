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

Owned<char> JoinName(const char* path, const char* suffix) {
  const size_t head = std::strlen(path), tail = std::strlen(suffix);
  Owned<char> name(static_cast<char*>(Alloc(head + tail + 1)));
  if (!name) return nullptr;
  std::memcpy(name.get(), path, head);
  std::memcpy(name.get() + head, suffix, tail + 1);
  return name;
}

}  // namespace novra
