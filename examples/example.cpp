// A document in memory: made from the template, one value set and read back,
// and the text that a commit would store (no white space between elements).
#include <cstdio>
#include <string>

#include "document/KVCacheDocument.h"

int main() {
  const char* subdomain = "com.example.app";
  KVCacheDocument document(KVC_OpCode_New);
  KVCacheStatus status = document.initNewDocument(subdomain, "example.kvc");
  if (status != KVC_STATUS_OK) {
    std::fprintf(stderr, "initNewDocument failed: 0x%X\n", status);
    return 1;
  }
  status = document.setValue(subdomain, "greeting", "Hello, <world> & all");
  if (status != KVC_STATUS_OK) {
    std::fprintf(stderr, "setValue failed: 0x%X\n", status);
    return 1;
  }
  const char* value = nullptr;
  status = document.getValue(subdomain, "greeting", &value);
  if (status != KVC_STATUS_OK) {
    std::fprintf(stderr, "getValue failed: 0x%X\n", status);
    return 1;
  }
  std::printf("greeting = %s\n", value);

  std::string text;
  if (document.printStored(text) != KVC_STATUS_OK) {
    std::fprintf(stderr, "printing failed\n");
    return 1;
  }
  std::printf("%s\n", text.c_str());
  return 0;
}
