// The session interface's string lists.  See StringList.h.
#include "support/StringList.h"

#include <cstdlib>
#include <cstring>

// Builds and frees null-terminated string arrays. calloc nulls the extra last slot too, so a
// partly filled list is already terminated and can be freed.
char** kvcAllocateStringList(size_t count) {
  return static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
}

bool kvcCopyIntoStringList(char** list, size_t index, std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return false;
  // An empty view may hold a null pointer, which memcpy must not get.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  list[index] = copy;
  return true;
}

void kvcFreeStringList(char** list) {
  if (list == nullptr) return;
  for (size_t i = 0; list[i] != nullptr; ++i) std::free(list[i]);
  std::free(list);
}
