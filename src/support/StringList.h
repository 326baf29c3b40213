// The string lists the session interface hands out (the keys of a
// subdomain, the subdomains of the store): a malloc'ed array of malloc'ed,
// NUL-terminated copies, ended by a null entry, which the receiver frees
// with KVCacheFreeKVStringList -- free() on every entry, then on the array.
// Every such list is made by kvcNewStringList and freed by
// kvcFreeStringList.
//
// Functions of their arguments; any thread.  They log nothing.
#ifndef KVCACHE_SUPPORT_STRINGLIST_H
#define KVCACHE_SUPPORT_STRINGLIST_H

#include <cstddef>
#include <string_view>

// An array of count + 1 null entries; null when memory runs out.
char** kvcAllocateStringList(size_t count);
// Makes list[index] a copy of text; false, leaving it null, when memory runs
// out.
bool kvcCopyIntoStringList(char** list, size_t index, std::string_view text);
// Frees every entry up to the first null one, then the array; null is
// ignored.
void kvcFreeStringList(char** list);

// A list of copies of items, in their order (each item converts to
// std::string_view: std::string, std::string_view, const char*); null, with
// nothing left allocated, when memory runs out.
template <class Items>
char** kvcNewStringList(const Items& items) {
  char** list = kvcAllocateStringList(items.size());
  if (list == nullptr) return nullptr;
  size_t index = 0;
  for (const auto& item : items) {
    if (!kvcCopyIntoStringList(list, index++, std::string_view(item))) {
      kvcFreeStringList(list);
      return nullptr;
    }
  }
  return list;
}

#endif  // KVCACHE_SUPPORT_STRINGLIST_H
