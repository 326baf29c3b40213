// The installer product info record, stored under the key
// "__asn_prod_info__" of the subdomain's node.
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "records/InstallerProductInfoCodec.h"
#include "records/RecordKeyAccess.h"
#include "records/TypedRecords.h"
#include "support/KVCacheLog.h"

namespace {

// The entries fill KVCRecordWriteMessages by position, so their order must follow its fields. The
// two lookup lines, first and fourth, have no %d here. RecordKeyWriter passes the status anyway,
// and a printf-style format ignores a surplus argument, so the number just does not appear in the
// log.
const KVCRecordWriteMessages kInstallerWriteMessages = {
    {KVC_LOG_INFO, "Failed to get Sub Domain Element."},
    {KVC_LOG_WARNING, "Warn:Failed to get New Sub Domain."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain."},
    {KVC_LOG_INFO, "Failed to get Sub Domain child."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain Element."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain child."},
    {KVC_LOG_INFO, "Got Null subDomain child Element."},
};

// Filled by position as well. The first and third formats receive the lookup status as %d, the
// second and fourth the subdomain as %s, so exchanging two lines would pair a format with an
// argument of the wrong type.
const KVCRecordReadMessages kInstallerReadMessages = {
    {KVC_LOG_INFO, "Failed to get SubDomain Element %d."},
    {KVC_LOG_INFO, "NO SubDomain with id <%s> found."},
    {KVC_LOG_INFO, "Failed to get Radava child record %d."},
    {KVC_LOG_INFO, "NO 'radava' record found in SubDomain <%s>."},
    {KVC_LOG_INFO, "Got Null subDomain child Element."},
};

}  // namespace

// Works in the fixed order open, encode, finish. Both argument checks come first, so a bad call
// returns before any entry is looked up or created.
KVCacheStatus kvcSetInstallerProductInfo(KVCacheDocument& document, const char* subdomain,
                                         asnInst_InstallerProductInfo* info) {
  if (subdomain == nullptr || info == nullptr) {
    kvcLog(KVC_LOG_WARNING,
           "Warn:Invalid argument subdomain or Inslater product (ASN Radava) data is "
           "null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (subdomain[0] == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    // Declared inside the try block so that its destructor runs on early returns and before the
    // catch handler, discarding entries that finish() has not filed.
    RecordKeyWriter writer(document, subdomain, kKVCInstallerProductInfoKey);
    KVCacheStatus status = writer.open(kInstallerWriteMessages);
    if (status != KVC_STATUS_OK) return status;
    status = setInstallerProductInfoToXML(writer.keyElement(), info);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to radava child xml Elements.");
      return status;
    }
    return writer.finish();
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// Looks up the key element without creating anything, then decodes it. When the lookup fails,
// outInfo is not written at all; a decoding failure can leave it partly filled.
KVCacheStatus kvcGetInstallerProductInfo(KVCacheDocument& document, const char* subdomain,
                                         asnInst_InstallerProductInfo* outInfo) {
  if (subdomain == nullptr || outInfo == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (subdomain[0] == '\0') {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    TiXmlElement* keyElement = nullptr;
    KVCacheStatus status = findRecordKeyElement(document, subdomain, kKVCInstallerProductInfoKey,
                                                kInstallerReadMessages, &keyElement);
    if (status != KVC_STATUS_OK) return status;
    status = getInstallerProductInfoFromXML(keyElement, outInfo);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to get radava data from xml Elements.");
      return status;
    }
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}
