// The list behind an opaque handle family: a handle is the address of an entry, entries stay in
// creation order, and a handle is looked up by address before it is used. Trivially destructible,
// so it can live as a plain process-wide variable. It takes no lock itself: its owner holds one
// around every call when the list is shared between threads.
#ifndef NOVRA_BASE_HANDLE_LIST_H_
#define NOVRA_BASE_HANDLE_LIST_H_

#include <cstddef>

#include "base/alloc.h"

namespace novra {

template <class T>
struct HandleList {
  struct Entry {
    T* item;
    Entry* next;
  };
  Entry* head;
  Entry* tail;  // spares the walk on insertion

  // A new entry at the tail holding `item`, or null when memory runs out (the item is not taken).
  Entry* Append(T* item) {
    auto* entry = static_cast<Entry*>(Alloc(sizeof(Entry)));
    if (entry == nullptr) return nullptr;
    entry->item = item;
    entry->next = nullptr;
    if (tail == nullptr) {
      head = entry;
    } else {
      tail->next = entry;
    }
    tail = entry;
    return entry;
  }

  // The entry at that address, or null when it is not in the list.
  Entry* Find(const void* handle) const {
    for (Entry* e = head; e != nullptr; e = e->next) {
      if (e == handle) return e;
    }
    return nullptr;
  }

  // Unlinks and frees the entry at that address, handing back its item; null when not found.
  T* Remove(const void* handle) {
    Entry* prev = nullptr;
    for (Entry* e = head; e != nullptr; prev = e, e = e->next) {
      if (e != handle) continue;
      if (prev == nullptr) {
        head = e->next;
      } else {
        prev->next = e->next;
      }
      if (tail == e) tail = prev;
      T* item = e->item;
      Free(e);
      return item;
    }
    return nullptr;
  }

  size_t Count() const {
    size_t n = 0;
    for (Entry* e = head; e != nullptr; e = e->next) ++n;
    return n;
  }
};

}  // namespace novra

#endif  // NOVRA_BASE_HANDLE_LIST_H_
