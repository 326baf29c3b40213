// Fuzz target: a session finds arbitrary bytes in a store file -- the file
// of its subdomain, or the features document -- and reads, sets, deletes,
// enumerates and commits.
//
// Input: one byte of choices, then the file's content.
//   bit 0: the bytes are the features document (else the subdomain's file)
//   bit 1: delete the first stored key of the subdomain
//   bit 2: delete the subdomain before setting the new key
//   bit 3: set a feature of the subdomain
//   bit 4: delete another subdomain named in the file
//
// Check beyond the sanitizers: when the commit reports success, a new
// session reads back the key (and feature) that the session set last,
// whatever the file held before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "api/KVCacheSessionInterface.h"

namespace {

constexpr const char* kSubdomain = "fuzz";
constexpr const char* kSubdomainFile = "ZnV6eg==.kvc";
constexpr const char* kFeaturesFile = "X19rdmNfZmVhdHVyZXNfXw==.kvc";

void freeList(KVCacheSessionRef session, char** list) {
  if (list != nullptr) KVCacheFreeKVStringList(session, &list);
}

// Reads everything the session offers about the subdomain.
void readAll(KVCacheSessionRef session) {
  const char* value = nullptr;
  KVCacheGetValue(session, kSubdomain, "key", &value);
  char** keys = nullptr;
  if (KVCacheGetAllKeysFromSubDomain(session, kSubdomain, &keys) == 0) {
    for (size_t k = 0; keys[k] != nullptr && k < 32; ++k)
      KVCacheGetValue(session, kSubdomain, keys[k], &value);
    freeList(session, keys);
  }
  char** subdomains = nullptr;
  if (KVCacheGetAllSubDomains(session, &subdomains) == 0) freeList(session, subdomains);
  KVCRadavaData radava = {};
  if (KVCacheGetRadavaData(session, kSubdomain, &radava) == 0)
    KVCacheFreeRadavaData(session, &radava);
  asnInst_InstallerProductInfo info = {};
  KVCacheGetASNRadavaData(session, kSubdomain, &info);
  KVCFeatures features = {nullptr};
  if (KVCacheGetFeatures(session, kSubdomain, &features) == 0)
    KVCacheFreeFeatures(session, &features);
  int32_t status = 0;
  KVCacheGetFeatureStatus(session, kSubdomain, "feature", &status);
}

// The first subdomain listed other than kSubdomain, or "".
std::string otherSubdomain(KVCacheSessionRef session) {
  std::string other;
  char** subdomains = nullptr;
  if (KVCacheGetAllSubDomains(session, &subdomains) != 0) return other;
  for (size_t i = 0; subdomains[i] != nullptr; ++i)
    if (std::strcmp(subdomains[i], kSubdomain) != 0) {
      other = subdomains[i];
      break;
    }
  freeList(session, subdomains);
  return other;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvcfuzz::setUpProcess();
  kvcfuzz::fuzzStoreFolder();
  kvcfuzz::requireSessions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choices = data[0];
  kvcfuzz::emptyStoreFolder();
  const std::string& folder = kvcfuzz::fuzzStoreFolder();
  kvcfuzz::writeWholeFile(folder + "/" + ((choices & 1) ? kFeaturesFile : kSubdomainFile), data + 1,
                          size - 1);

  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) std::abort();
  readAll(session);
  if (choices & 2) {
    char** keys = nullptr;
    if (KVCacheGetAllKeysFromSubDomain(session, kSubdomain, &keys) == 0) {
      if (keys[0] != nullptr) KVCacheDeleteKeyInSubDomain(session, kSubdomain, keys[0]);
      freeList(session, keys);
    }
  }
  if (choices & 16) {
    std::string other = otherSubdomain(session);
    if (!other.empty()) KVCacheDeleteSubDomain(session, other.c_str());
  }
  if (choices & 4) KVCacheDeleteSubDomain(session, kSubdomain);
  const bool setKey = KVCacheSetValue(session, kSubdomain, "fuzz-key", "fuzz value") == 0;
  const bool setFeature =
      (choices & 8) && KVCacheSetFeatureStatus(session, kSubdomain, "fuzz-feature", -5) == 0;
  readAll(session);
  KVCacheStatus committed = KVCacheCloseSession(session, true);

  if (committed == 0 && (setKey || setFeature)) {
    if (KVCacheCreateSession(1, &session) != 0) std::abort();
    const char* value = nullptr;
    if (setKey && (KVCacheGetValue(session, kSubdomain, "fuzz-key", &value) != 0 ||
                   std::strcmp(value, "fuzz value") != 0))
      std::abort();
    int32_t status = 0;
    if (setFeature && (KVCacheGetFeatureStatus(session, kSubdomain, "fuzz-feature", &status) != 0 ||
                       status != -5))
      std::abort();
    KVCacheCloseSession(session, false);
  }
  return 0;
}
