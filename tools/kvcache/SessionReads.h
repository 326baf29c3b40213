// Reads through an open session that several commands share: the
// subdomain list, the key list of a subdomain, a value and the feature list
// of a subdomain, copied into owned containers (the library's lists are
// released before returning).  Each returns the library's status unchanged.
#ifndef KVCACHE_TOOLS_SESSIONREADS_H
#define KVCACHE_TOOLS_SESSIONREADS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"

namespace kvtool {

KVCacheStatus readSubdomains(KVCacheSessionRef session, std::vector<std::string>& subdomains);
KVCacheStatus readKeys(KVCacheSessionRef session, const std::string& subdomain,
                       std::vector<std::string>& keys);
KVCacheStatus readValue(KVCacheSessionRef session, const std::string& subdomain,
                        const std::string& key, std::string& value);
KVCacheStatus readFeatures(KVCacheSessionRef session, const std::string& subdomain,
                           std::vector<std::pair<std::string, int32_t>>& features);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_SESSIONREADS_H
