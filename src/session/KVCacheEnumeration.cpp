// KVCache::getAllSubDomains: every subdomain of the store as this session
// sees it.  Ids come from the node elements inside the documents (store
// files, the features document, documents created in this session and not
// yet committed); file names are decoded only to recognise the store's own
// files and to match them against the document cache.
#include <tinyxml.h>

#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredForm.h"
#include "document/KVCacheStoredText.h"
#include "session/KVCacheSession.h"
#include "support/StringList.h"

namespace {

constexpr const char kStoreFileExtension[] = ".kvc";
constexpr size_t kStoreFileExtensionLength = sizeof kStoreFileExtension - 1;

// The statuses of a read that the system failed (rather than an entry that
// is no readable store file).
bool isSystemReadFailure(KVCacheStatus status) {
  return status == KVC_STATUS_OPEN_OR_LOCK_FAILED || status == KVC_STATUS_READ_FAILED ||
         status == KVC_STATUS_SIZE_UNKNOWN || status == KVC_STATUS_READ_NO_MEMORY;
}

// At least one character before ".kvc", and ".kvc" at the very end.
bool looksLikeStoreFile(const std::string& name) {
  return name.size() > kStoreFileExtensionLength &&
         name.compare(name.size() - kStoreFileExtensionLength, kStoreFileExtensionLength,
                      kStoreFileExtension) == 0;
}

}  // namespace

KVCacheStatus KVCache::getAllSubDomains(char*** outSubDomainStrList) {
  if (outSubDomainStrList == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  std::set<std::string> ids;
  m_unreadSubdomains.clear();
  try {
    std::vector<std::string> names;
    // The files are read through the folder that was listed.
    KVCacheStatus status = m_store.listForReading(names);
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_INFO, "Failed to get cache documents from kvstore.");
      return status;
    }

    // 1. The node ids inside every store file (read under a shared lock that
    //    is released before the next file is read).
    for (const std::string& name : names) {
      if (!looksLikeStoreFile(name)) continue;
      std::string subdomain;
      if (m_store.getSubdomainIDFromFileName(name, subdomain) != KVC_STATUS_OK) {
        LogMsg(KVC_LOG_WARNING, "Warn:Found a document which is not created by kvcache :%s",
               name.c_str());
        continue;
      }
      auto cached = m_documents.find(subdomain);
      if (cached != m_documents.end() && cached->second != nullptr &&
          cached->second->getOpCode() == KVC_OpCode_Removed)
        continue;                                        // deleted in this session
      if (subdomain == kKVCFeaturesSubDomain) continue;  // taken from the cache below

      std::string text;
      const KVCacheStore::ReadResult read = m_store.readListed(name, text);
      status = read.status;
      if (status == KVC_STATUS_NO_STORE_FILE) continue;  // gone, or empty: no subdomain
      if (status != KVC_STATUS_OK) {
        LogMsg(KVC_LOG_WARNING,
               "Warn:Found a document which couldn't be decoded by kvcache :%s - "
               "KVCacheStatus code:%d",
               name.c_str(), static_cast<int>(status));
        // A store file that the system failed to open, lock or read still
        // holds its subdomains: a list without them would be wrong, so the
        // enumeration fails.  Entries that cannot be used, files this user
        // may not read, files another process holds locked past the lock
        // timeout and damaged files are skipped and named in
        // unreadSubdomains(), as are files too large to be read.
        if (isSystemReadFailure(status) && read.systemFailure) {
          m_store.endListing();
          return status;
        }
        m_unreadSubdomains.emplace_back(subdomain, status);
        continue;
      }
      // The stored form gives its node ids without a tree; any other text
      // goes through the guarded parse.
      KVCacheStoredText scanned(std::move(text));
      if (readsWithoutTree() && scanned.scanNodeIds()) {
        scanned.addNodeIds(ids);
        continue;
      }
      std::unique_ptr<TiXmlDocument> parsed;
      const StoredParse outcome = kvcParseStored(scanned.text().c_str(), parsed);
      if (outcome == StoredParse::Threw || outcome == StoredParse::OutOfMemory) {
        LogMsg(KVC_LOG_WARNING, "Warn:Got exception file parsing the file content- ignoring:%s",
               name.c_str());
        m_unreadSubdomains.emplace_back(subdomain, KVC_STATUS_DAMAGED_DOCUMENT);
        continue;
      }
      if (outcome != StoredParse::Parsed) {
        // A damaged file, or one too deep to parse safely, is only skipped
        // here; reading a value removes it.  The parse ends at a NUL byte: a
        // text cut short by one is no damaged text, but one that cannot be
        // read (as a value's read reports it).
        LogMsg(KVC_LOG_WARNING, "Warn:Failed to parse the kvc document content:%s", name.c_str());
        const std::string& whole = scanned.text();
        const bool cutShort = whole.find('\0') != std::string::npos;
        if (cutShort)
          LogMsg(KVC_LOG_ERROR,
                 "ERROR:The cache doc file %s holds a NUL byte at offset %zu, inside its "
                 "document: it cannot be read.",
                 name.c_str(), whole.find('\0'));
        m_unreadSubdomains.emplace_back(
            subdomain, cutShort ? KVC_STATUS_READ_FAILED : KVC_STATUS_DAMAGED_DOCUMENT);
        continue;
      }
      if (KVCacheDocument::getSubDomainsFromRootElement(parsed->FirstChildElement(), ids) !=
          KVC_STATUS_OK)
        LogMsg(KVC_LOG_WARNING, "Warn:Failed to get sub domains from document:%s", name.c_str());
    }

    m_store.endListing();

    // 2. The features document, which names every subdomain with features.
    //    Looking it up caches it like any read of a value would.
    //    A features document that the system failed to read fails the
    //    enumeration, as any other store file does.
    KVCacheDocument* features = nullptr;
    StoredSubdomain* featuresText = nullptr;
    KVCacheStore::ReadResult featuresRead;
    status = getReadableSubdomain(kKVCFeaturesSubDomain, &features, &featuresText, &featuresRead);
    if (status == KVC_STATUS_OK) {
      // Values set in it without a tree may have added its own node: the
      // document then answers.
      if (featuresText != nullptr && featuresText->hasSetValues() &&
          getCachedKVCDocument(kKVCFeaturesSubDomain, &features) != KVC_STATUS_OK)
        features = nullptr;
      if (features != nullptr) {
        features->addAllSubDomainsToSet(ids);
      } else if (featuresText != nullptr) {
        featuresText->text->addNodeIds(ids);
      }
    } else if (isSystemReadFailure(status) && featuresRead.systemFailure) {
      return status;
    } else if (status != KVC_STATUS_NO_STORE_FILE) {
      m_unreadSubdomains.emplace_back(kKVCFeaturesSubDomain, status);
    }

    // 3. Documents created in this session and not committed yet.  Loaded
    //    documents contribute through their files above.
    for (auto& entry : m_documents) {
      KVCacheDocument* document = entry.second;
      if (document == nullptr) continue;
      KVC_OpCode opCode = document->getOpCode();
      if (opCode == KVC_OpCode_Added || opCode == KVC_OpCode_New)
        document->addAllSubDomainsToSet(ids);
    }
    ids.erase(kKVCMetaNodeID);
    ids.erase(kKVCSignatureNodeID);
  } catch (const std::bad_alloc&) {
    m_store.endListing();
    LogMsg(KVC_LOG_WARNING, "Warn:Failed to allocate memory for outSubDomainStrList");
    return KVC_STATUS_OUT_OF_MEMORY;
  }

  char** list = kvcNewStringList(ids);
  if (list == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Failed to allocate memory for outSubDomainStrList");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outSubDomainStrList = list;
  return KVC_STATUS_OK;
}
