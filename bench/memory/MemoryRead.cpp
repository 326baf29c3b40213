// The memory a cold read of one large value takes (see bench/memory/run).
//
//   kvcache_memory_read write FOLDER BYTES   makes FOLDER's store hold the
//                                            subdomain "big" with one key of
//                                            BYTES bytes (sealed as a commit
//                                            would write it)
//   kvcache_memory_read read FOLDER          a session reads that value and
//                                            closes; prints its length
//   kvcache_memory_read floor FOLDER         the same session asks for a key
//                                            the subdomain lacks: the read of
//                                            the file alone
//
// The script runs "read" under /usr/bin/time -v and compares the peak
// resident memory with the size of the store file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"
#include "support/ovu.h"

namespace {

int fail(const char* what, unsigned status) {
  std::fprintf(stderr, "kvcache_memory_read: %s failed (status 0x%X)\n", what, status);
  return 1;
}

int write(const std::string& folder, size_t bytes) {
  const std::string store = folder + "/Orlyn/KVCache";
  ::mkdir(folder.c_str(), 0777);
  ::mkdir((folder + "/Orlyn").c_str(), 0777);
  ::mkdir(store.c_str(), 0777);
  // A value of printable bytes with a markup character now and then, so that
  // the read decodes references as it would in real files.
  std::string value(bytes, 'v');
  for (size_t i = 97; i < bytes; i += 4096) value[i] = '&';
  std::string escaped;
  escaped.reserve(bytes + bytes / 1000);
  for (char c : value) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
  std::string text =
      "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
      "<key id=\"TimeStamp\">1</key></node><node id=\"big\"><key id=\"value\">" +
      escaped + "</key></node></KVCInfo>";
  KVCacheStore sealer;
  KVCacheStatus status = sealer.initialize();
  if (status != 0) return fail("keying the store", status);
  status = sealer.embedSignature(text);
  if (status != 0) return fail("sealing", status);
  std::string name;
  status = sealer.getCacheDocFileName("big", name);
  if (status != 0) return fail("naming", status);
  FILE* file = std::fopen((store + "/" + name).c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
      std::fclose(file) != 0)
    return fail("writing the store file", 0);
  std::printf("%zu\n", text.size());
  return 0;
}

int read(bool value) {
  KVCacheSessionRef session = nullptr;
  KVCacheStatus status = KVCacheCreateSession(1, &session);
  if (status != 0) return fail("KVCacheCreateSession", status);
  const char* text = nullptr;
  status = KVCacheGetValue(session, "big", value ? "value" : "absent", &text);
  if (status != (value ? 0u : 0x207u)) return fail("KVCacheGetValue", status);
  std::printf("%zu\n", value ? std::strlen(text) : size_t{0});
  KVCacheCloseSession(session, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) ovu_set_common_files_dir(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "write") == 0)
    return write(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read(true);
  if (argc == 3 && std::strcmp(argv[1], "floor") == 0) return read(false);
  std::fprintf(stderr,
               "usage: kvcache_memory_read write FOLDER BYTES | read FOLDER | floor FOLDER\n");
  return 2;
}
