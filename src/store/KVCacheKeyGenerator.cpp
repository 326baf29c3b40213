// The store key provider.
//
// Every process on one machine must arrive at the same key, and the key must
// not be the machine id itself (which other software reads and shows freely):
// the key is the MD5 digest, in 32 lower-case hexadecimal digits, of
// "Orlyn/KVCache/" followed by the machine id.  Neither the machine id nor
// the key is ever logged.
#include <new>
#include <string>

#include "platform/PlatformFile.h"
#include "store/KVCacheStore.h"
#include "support/Md5.h"

namespace {

constexpr const char* kKeyContext = "Orlyn/KVCache/";
constexpr KVCacheStatus kNoMachineIdentity = 1;

}  // namespace

KVCacheStatus KVCacheKeyGenerator::getMachineKey(std::string& key) {
  static const char kHexDigits[] = "0123456789abcdef";
  try {
    std::string machineId;
    if (!kvc_platform::readMachineId(machineId)) return kNoMachineIdentity;
    std::string material = kKeyContext + machineId;

    MD5_CTX_N context;
    MD5Init_N(&context);
    MD5Process_N(&context, reinterpret_cast<const unsigned char*>(material.data()),
                 static_cast<uint32_t>(material.size()));
    unsigned char digest[16];
    MD5GetDigest_N(&context, digest);

    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
      hex += kHexDigits[byte >> 4];
      hex += kHexDigits[byte & 0x0F];
    }
    key.swap(hex);
    return 0;
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}
