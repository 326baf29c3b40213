// The radava data record, stored under the key "__radava__" of the
// subdomain's node.
#include <cstdlib>
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "records/RadavaDataCodec.h"
#include "records/RecordKeyAccess.h"
#include "records/TypedRecords.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

// Assigned by position to the fields of KVCRecordWriteMessages. Unlike the installer record's
// table, both lookup lines print the status, and a missing key element is logged as a warning.
const KVCRecordWriteMessages kRadavaWriteMessages = {
    {KVC_LOG_INFO, "Failed to get Sub Domain Element %d."},
    {KVC_LOG_WARNING, "Warn:Failed to get New Sub Domain."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain."},
    {KVC_LOG_INFO, "Failed to get Sub Domain child %d."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain Element."},
    {KVC_LOG_WARNING, "Warn:Failed to create Sub Domain child."},
    {KVC_LOG_WARNING, "Warn:Got Null subDomain child Element."},
};

// Same positions and conversions as the installer record's read table; here a missing record or
// key element counts as a warning.
const KVCRecordReadMessages kRadavaReadMessages = {
    {KVC_LOG_INFO, "Failed to get SubDomain Element %d."},
    {KVC_LOG_INFO, "NO SubDomain with id <%s> found."},
    {KVC_LOG_INFO, "Failed to get Radava child record %d."},
    {KVC_LOG_WARNING, "Warn:NO 'radava' record found in SubDomain <%s>."},
    {KVC_LOG_WARNING, "Warn:Got Null subDomain child Element."},
};

}  // namespace

// Validates the arguments, then opens the key, encodes the record into its element and files the
// entries. The data is checked in full before the document is touched.
KVCacheStatus kvcSetRadavaData(KVCacheDocument& document, const char* subdomain,
                               const KVCRadavaData* data) {
  if (subdomain == nullptr || data == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or radava data is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain id is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // setRadavaDataToXML makes the same checks with the same status, but it runs after open().
  // Testing here rejects a bad record before any entries are created, and logs it as a warning.
  // The null test has to precede the empty test below, which goes on to use the four texts.
  if (data->serialNumber == nullptr || data->displaySerialNumber == nullptr ||
      data->language == nullptr || data->productVersion == nullptr) {
    kvcLog(KVC_LOG_WARNING,
           "Warn:Got Null value in radava data elements. Either "
           "serialNumber,displaySerialNumber, language or productVersion is null.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (ovu_isEmpty(data->serialNumber) || ovu_isEmpty(data->displaySerialNumber) ||
      ovu_isEmpty(data->language) || ovu_isEmpty(data->productVersion)) {
    kvcLog(KVC_LOG_WARNING,
           "Warn:Got empty string value in radava data elements. Either "
           "serialNumber,displaySerialNumber, language or productVersion is empty "
           "string.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }

  try {
    // Lives inside the try block so that a failed encoding or a bad_alloc destroys it, and with it
    // the entries it created, before the function returns.
    RecordKeyWriter writer(document, subdomain, kKVCRadavaKey);
    KVCacheStatus status = writer.open(kRadavaWriteMessages);
    if (status != KVC_STATUS_OK) return status;
    status = setRadavaDataToXML(writer.keyElement(), data);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "Failed to set radava child xml Elements.");
      return status;
    }
    // Must come after the encoding: finish() hands the new entries to the document, after which
    // the writer no longer discards them.
    return writer.finish();
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// Finds the record without creating entries, then decodes it. On success the caller owns the texts
// in outData and releases them with kvcFreeRadavaData. If the arguments are bad or the lookup
// fails, outData is left as it was, not cleared.
KVCacheStatus kvcGetRadavaData(KVCacheDocument& document, const char* subdomain,
                               KVCRadavaData* outData) {
  if (subdomain == nullptr || outData == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  try {
    TiXmlElement* keyElement = nullptr;
    KVCacheStatus status =
        findRecordKeyElement(document, subdomain, kKVCRadavaKey, kRadavaReadMessages, &keyElement);
    if (status != KVC_STATUS_OK) return status;
    // Overwrites outData without freeing texts it already holds, so a caller reusing a filled
    // record has to release it first.
    status = getRadavaDataFromXML(keyElement, outData);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_WARNING, "Warn:Failed to get radava data from xml Elements.");
      return status;
    }
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// Releases the four texts but neither the structure itself nor its numbers. The texts must be null
// or come from the malloc family, as those of kvcGetRadavaData do.
KVCacheStatus kvcFreeRadavaData(KVCRadavaData* data) {
  if (data == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument null radava passed.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  // Lists the text members by hand, separately from the codec's field table; a text field added
  // there has to be added here too or it leaks.
  char** texts[] = {&data->serialNumber, &data->displaySerialNumber, &data->productVersion,
                    &data->language};
  for (char** text : texts) {
    // Freeing null does nothing, and each pointer is nulled afterwards, so a second call on the
    // same record is harmless.
    std::free(*text);
    *text = nullptr;
  }
  return KVC_STATUS_OK;
}
