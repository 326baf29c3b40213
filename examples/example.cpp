// Builds a document in memory, sets and reads back one value and prints the
// document's text.
#include <cstdio>

#include <tinyxml.h>

#include "document/KVCacheDocument.h"

int main() {
  KVCacheDocument document(KVC_OpCode_New);
  KVCacheStatus status = document.initNewDocument("com.example.app", "example.kvc");
  if (status != KVC_STATUS_OK) {
    std::fprintf(stderr, "initNewDocument failed: 0x%X\n", status);
    return 1;
  }
  std::printf("%s\n", status == KVC_STATUS_OK ? "ok" : "failed");
  return 0;
}
