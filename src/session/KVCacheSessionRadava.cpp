// KVCache: the radava data record of a subdomain, kept in the subdomain's
// own document.
#include "document/KVCacheDocument.h"
#include "records/RecordKeyAccess.h"
#include "records/TypedRecords.h"
#include "session/KVCacheDocumentAccess.h"
#include "session/KVCacheSession.h"
#include "support/ovu.h"

namespace {
// Reads and writes one radava record per subdomain, where the subdomain names both the document
// and the record's owner in it. Arguments are checked first, then the getter looks the document up
// and the setter passes a callback to the shared write helper. Both use this log line when there
// is no document.
const KVCRecordLogLine kNoDocument = {KVC_LOG_INFO, "Got NULL kvcDocument-[%s]"};
}  // namespace

KVCacheStatus KVCache::getRadavaData(const char* subdomain, KVCRadavaData* outData) {
  if (subdomain == nullptr || outData == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) == kOVU_STR_IS_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheDocument* document = nullptr;
  // subdomain is passed twice on purpose: the first selects the document, the second fills the %s
  // of the log line.
  KVCacheStatus status = kvcFindSessionDocument(*this, subdomain, kNoDocument.level,
                                                kNoDocument.format, subdomain, &document);
  if (status != KVC_STATUS_OK) return status;
  return kvcGetRadavaData(*document, subdomain, outData);
}

KVCacheStatus KVCache::setRadavaData(const char* subdomain, const KVCRadavaData* data) {
  if (subdomain == nullptr || data == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or radava data is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) == kOVU_STR_IS_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  const KVCacheDocumentWrite how = {subdomain, kNoDocument.level, kNoDocument.format, true};
  // The callback holds references to subdomain and data, so both must outlive this call; the
  // record is set only once the helper supplies a document.
  return kvcWriteSessionDocument(
      *this, m_documents, how, subdomain,
      [&](KVCacheDocument& document) { return kvcSetRadavaData(document, subdomain, data); });
}

// Uses no session state and no document; the pointer goes on unchecked to kvcFreeRadavaData.
KVCacheStatus KVCache::freeRadavaData(KVCRadavaData* data) { return kvcFreeRadavaData(data); }
