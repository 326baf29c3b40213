// The store key provider.
//
// Every process on one machine must arrive at the same key, and the key must
// not be the machine id itself (which other software reads and shows freely):
// the key is the MD5 digest, in 32 lower-case hexadecimal digits, of
// "Orlyn/KVCache/" followed by the machine id.  Neither the machine id nor
// the key is ever logged.
//
// The key is derived once per process and kept with the state (device,
// inode, size, modification and change times) of the machine-id files it
// came from; every later call compares that state with one fstatat per file
// tried and derives the key afresh when anything differs, so a machine id
// replaced or rewritten is noticed at the next session.  The state is taken
// right before and right after the read, and the key kept only when both
// agree.  A mutex guards the kept key; no system call runs under it.
#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/PlatformFile.h"
#include "store/KVCacheStore.h"
#include "support/Md5.h"

namespace {

constexpr const char* kKeyContext = "Orlyn/KVCache/";
constexpr KVCacheStatus kNoMachineIdentity = 1;

// The states of the machine-id files up to and including the one read.
struct Sources {
  int count = 0;  // files looked at
  bool present[kvc_platform::kMachineIdSources] = {};
  kvc_platform::FileInfo info[kvc_platform::kMachineIdSources];
};

bool observe(int upTo, Sources& out) {
  out.count = upTo + 1;
  for (int i = 0; i <= upTo; ++i) {
    out.present[i] = kvc_platform::machineIdSourceInfo(i, out.info[i]) == 0;
    if (!out.present[i] && errno != ENOENT) return false;
  }
  return true;
}

bool same(const Sources& a, const Sources& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    if (a.present[i] != b.present[i]) return false;
    if (a.present[i] && !kvc_platform::sameFileState(a.info[i], b.info[i])) return false;
  }
  return true;
}

struct KeptKey {
  bool valid = false;
  Sources sources;
  std::string key;
};

std::mutex g_keptMutex;
KeptKey g_kept;

}  // namespace

KVCacheStatus KVCacheKeyGenerator::getMachineKey(std::string& key) {
  try {
    KeptKey kept;
    {
      std::lock_guard<std::mutex> guard(g_keptMutex);
      kept = g_kept;
    }
    Sources now;
    if (kept.valid && observe(kept.sources.count - 1, now) && same(now, kept.sources)) {
      key = kept.key;
      return 0;
    }
    Sources before;
    const bool seenBefore = observe(kvc_platform::kMachineIdSources - 1, before);
    std::string machineId;
    int source = 0;
    if (!kvc_platform::readMachineId(machineId, &source)) return kNoMachineIdentity;
    std::string material = kKeyContext + machineId;

    std::string hex = md5Hex(material);
    Sources after;
    if (seenBefore && observe(source, after)) {
      before.count = source + 1;
      if (same(before, after)) {
        kept.valid = true;
        kept.sources = after;
        kept.key = hex;
        std::lock_guard<std::mutex> guard(g_keptMutex);
        std::swap(g_kept, kept);
      }
    }
    key.swap(hex);
    return 0;
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}
