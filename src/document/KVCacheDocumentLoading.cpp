// KVCacheDocument: building a document from stored text, the format-version
// upgrade and the meta node's time stamp.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredForm.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

constexpr size_t kNumberBufferSize = 64;
// TinyXML's own description of a text without any element.
const char kNoElementDescription[] = "Error document empty.";
// Why a text nested deeper than any stored document is not parsed at all:
// the parser's recursion would overflow the stack.
const char kTooDeepDescription[] = "Elements nested too deeply.";

}  // namespace

KVCacheStatus KVCacheDocument::parseText(const char* subdomain, const char* text,
                                         bool fromTemplate) {
  std::unique_ptr<TiXmlDocument> parsed;
  const StoredParse outcome = kvcParseStored(text, parsed);
  xmlDocument = parsed.release();
  if (outcome == StoredParse::TooDeep) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Failed to parse the kvc document data. Error Description:[%s]-[%s].", subdomain,
           kTooDeepDescription);
    return KVC_STATUS_DAMAGED_DOCUMENT;
  }
  if (outcome == StoredParse::OutOfMemory) {
    // Lack of memory says nothing about the text: it must not be taken for a
    // damaged file (which the store would delete).
    kvcLog(KVC_LOG_WARNING, "Warn:Failed to allocate memeory for new cahce document-[%s].",
           subdomain);
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  if (outcome == StoredParse::Threw) {
    if (fromTemplate) {
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Failed to parse the kvc document data to initialize, got exception.[%s]",
             subdomain);
    } else {
      kvcLog(KVC_LOG_ERROR, "ERROR:Got exception while parsing the kvc document data-[%s].",
             subdomain);
    }
    return KVC_STATUS_DAMAGED_DOCUMENT;
  }
  TiXmlElement* first = xmlDocument->Error() ? nullptr : xmlDocument->FirstChildElement();
  if (first == nullptr) {
    const char* description =
        xmlDocument->Error() ? xmlDocument->ErrorDesc() : kNoElementDescription;
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Failed to parse the kvc document data. Error Description:[%s]-[%s].", subdomain,
           description);
    return KVC_STATUS_DAMAGED_DOCUMENT;
  }
  rootElement = first;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::adoptNames(const char* subdomain, const char* fileName) {
  try {
    subDomainID = subdomain;
    cacheDocFileName = fileName;
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::initWithXMLString(const char* subdomain, const char* fileName,
                                                 const std::string& text) {
  if (subdomain == nullptr || fileName == nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid argument NULL Argument to KVCacheDoc.");
    return KVC_STATUS_BAD_DOCUMENT_ARGUMENT;
  }
  if (rootElement != nullptr || xmlDocument != nullptr) {
    kvcLog(KVC_LOG_WARNING, "Warn:Document is already initialized - [%s].", subdomain);
    return KVC_STATUS_ALREADY_INITIALIZED;
  }
  if (text.empty()) {
    kvcLog(KVC_LOG_WARNING, "Warn:Can't initialize KVCache empty xml string-[%s].", subdomain);
    return KVC_STATUS_BAD_DOCUMENT_ARGUMENT;
  }
  KVCacheStatus status = parseText(subdomain, text.c_str(), false);
  if (status == KVC_STATUS_DAMAGED_DOCUMENT) {
    // The parser reads the text as a C string, up to its first NUL byte:
    // a NUL after the document's end is not seen, one inside it cuts the
    // document short.  Such a text is no damaged text the store may set
    // aside and replace: it cannot be read, and stays as it is.
    const void* nul = std::memchr(text.data(), '\0', text.size());
    if (nul != nullptr) {
      kvcLog(KVC_LOG_ERROR,
             "ERROR:The cache doc file %s holds a NUL byte at offset %zu, inside the document of "
             "<%s>: it cannot be read, no commit changes it, and deleting its subdomain removes "
             "it.",
             fileName, static_cast<size_t>(static_cast<const char*>(nul) - text.data()), subdomain);
      return KVC_STATUS_READ_FAILED;
    }
  }
  if (status != KVC_STATUS_OK) return status;
  status = adoptNames(subdomain, fileName);
  if (status != KVC_STATUS_OK) return status;
  opCode = KVC_OpCode_Committed;

  status = upgradeDocumentToLatestVersion();
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to upgrade the kvc document <%s> to the latest verstion.",
           subdomain);
    return status;
  }
  status = getDocumentTime(documentTime);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get the kvc document <%s> Time stamp.", subdomain);
    return status;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::upgradeDocumentToLatestVersion() {
  int version = 0;
  KVCacheStatus status = getVersion(version);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to get the version number of the kvc document.");
    return status;
  }
  if (version != 1) return KVC_STATUS_OK;

  char number[kNumberBufferSize];
  ovu_snprintf(number, sizeof number, "%d", kKVCCurrentVersion);
  status = setValue(kKVCMetaNodeID, kKVCVersionKey, number);
  if (status != KVC_STATUS_OK) return status;
  status = resetDocumentTime();
  if (status != KVC_STATUS_OK) return status;
  return setValue(kKVCMetaNodeID, kKVCIsValidKey, "1");
}

KVCacheStatus KVCacheDocument::getVersion(int& version) {
  const char* value = nullptr;
  KVCacheStatus status = getValue(kKVCMetaNodeID, kKVCVersionKey, &value);
  if (status != KVC_STATUS_OK) return status;
  // Read as atoi does (leading blanks and a sign allowed, 0 without digits),
  // but clamped instead of wrapping, so no huge number passes for 1.
  long number = std::strtol(value, nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  version = static_cast<int>(number);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::getDocumentTime(long long& time) {
  time = 0;
  const char* value = nullptr;
  KVCacheStatus status = getValue(kKVCMetaNodeID, kKVCTimeStampKey, &value);
  if (status != KVC_STATUS_OK) return status;
  if (*value == '\0') {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got NULL/empty chars for the Time.");
    return KVC_STATUS_INVALID_STORED_VALUE;
  }
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      kvcLog(KVC_LOG_ERROR, "ERROR:Got invalid chars for the Time.");
      return KVC_STATUS_INVALID_STORED_VALUE;
    }
  }
  // Digits only; a value beyond the range of long long reads as LLONG_MAX.
  time = std::strtoll(value, nullptr, 10);
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheDocument::setDocumentTime(long long& time) {
  char stamp[kNumberBufferSize];
  ovu_snprintf(stamp, sizeof stamp, "%lld", time);
  return setValue(kKVCMetaNodeID, kKVCTimeStampKey, stamp);
}

KVCacheStatus KVCacheDocument::resetDocumentTime() {
  long long now = static_cast<long long>(std::time(nullptr));
  return setDocumentTime(now);
}
