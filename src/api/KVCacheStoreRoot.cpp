// The process-wide choice of the store's base folder, and the count of open
// sessions that guards it.
#include <atomic>
#include <cstring>

#include "api/KVCacheCallReport.h"
#include "api/KVCacheOpenSessions.h"
#include "api/KVCacheSessionInterface.h"
#include "session/KVCacheSession.h"
#include "support/ovu.h"

namespace {

// What the store appends to the base folder for its own folder.
constexpr const char* kStoreFolderSuffix = "/Orlyn/KVCache";

std::atomic<long> g_openSessions{0};

}  // namespace

namespace kvc_api {

void noteSessionOpened() { g_openSessions.fetch_add(1, std::memory_order_relaxed); }
void noteSessionClosed() { g_openSessions.fetch_sub(1, std::memory_order_relaxed); }
bool anySessionOpen() { return g_openSessions.load(std::memory_order_relaxed) > 0; }

}  // namespace kvc_api

extern "C" KVCacheStatus KVCacheSetStoreRoot(const char* dir) {
  kvc_api::CallReport call("KVCacheSetStoreRoot", {kvc_api::optionalText("dir", dir)});
  if (kvc_api::anySessionOpen()) {
    KVCache::LogMsg(KVC_LOG_WARNING, "Warn:The store root cannot change while a session is open.");
    return call.finish(KVC_STATUS_INVALID_ARGUMENT);
  }
  if (dir != nullptr &&
      std::strlen(dir) + std::strlen(kStoreFolderSuffix) >= static_cast<size_t>(kOVU_PATH_MAX)) {
    KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument store root is too long.");
    return call.finish(KVC_STATUS_INVALID_ARGUMENT);
  }
  ovu_set_common_files_dir(dir);
  return KVC_STATUS_OK;
}
