// KVCache::syncToFile: the commit.  Every changed document is merged into
// what its file holds at that moment, under the file's exclusive lock, and
// written back; a document whose own subdomain was deleted has its file
// removed.  The document cache is emptied afterwards, whatever happened.
//
// Locks: at most one store file is locked at a time, from its re-read to the
// end of its write (or until the document is given up).
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredText.h"
#include "session/KVCacheSession.h"

namespace {

// The hold through which the commit reads and writes document's file: the
// descriptor is kept in the document's documentFileHandle.
KVCacheFileHold holdOf(KVCacheDocument* document) {
  return {document->documentFileHandle, document->subDomainID};
}

// Re-reads the file fileName for update: on return the file is locked
// exclusively through hold whenever it could be opened.  KVC_STATUS_OK with
// the current text; KVC_STATUS_NO_STORE_FILE when the file is missing or
// empty.
//
// When the file is missing the store opens nothing, so two sessions that
// both create the subdomain would each write a document of their own and
// the later would replace the earlier.  To prevent that, the file is then
// opened (and created empty) through the locked path-level read: commits of
// a new subdomain queue on its lock like commits of an existing one, and a
// commit that waited merges into what the one before it wrote.  A file that
// cannot be opened this way either fails the document, as any other read.
KVCacheStatus readForUpdate(KVCacheStore& store, const std::string& fileName, KVCacheFileHold hold,
                            std::string& text) {
  KVCacheStatus status =
      store.read(fileName, text, KVCacheStore::ReadMode::ForUpdate, &hold).status;
  if (status != KVC_STATUS_NO_STORE_FILE || hold.fileHandle != -1) return status;

  return store.read(fileName, text, KVCacheStore::ReadMode::ForUpdateMayCreate, &hold).status;
}

// Prints source in the stored form and writes it as document's file, through
// the descriptor the document holds when it holds one.  A document that
// cannot be printed whole writes nothing.
KVCacheStatus writePrinted(KVCacheStore& store, KVCacheDocument* document,
                           KVCacheDocument& source) {
  std::string text;
  KVCacheStatus status = source.printStored(text);
  if (status != KVC_STATUS_OK) return status;
  KVCacheFileHold hold = holdOf(document);
  return store.createCacheDocWithData(document->cacheDocFileName, text, &hold);
}

// A merge document, or null (logged) when it cannot be allocated.
std::unique_ptr<KVCacheDocument> newMergeDocument() {
  std::unique_ptr<KVCacheDocument> merged(new (std::nothrow) KVCacheDocument(KVC_OpCode_Committed));
  if (!merged) KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Failed to Allocate Memory in syncToFile.");
  return merged;
}

// A damaged file is replaced under the lock the commit holds, never after
// letting it go: the store keeps a durable copy of its bytes, and the
// session's own view (what it read before the damage, with its changes) is
// written over it in place, as the text nothing else can be merged with.
// Commits waiting for the lock then merge into that text.  When no copy can
// be kept, nothing is written.
KVCacheStatus replaceDamaged(KVCacheStore& store, KVCacheDocument* document) {
  KVCache::LogMsg(KVC_LOG_WARNING,
                  "Warn:Document in the store is corrupted <%s>. Writing the cached doc into "
                  "the store.",
                  document->subDomainID.c_str());
  KVCacheFileHold hold = holdOf(document);
  KVCacheStatus status = store.keepDamagedCopy(&hold);
  if (status != KVC_STATUS_OK) return status;
  return writePrinted(store, document, *document);
}

// The merge and write of one added or updated document, after its file was
// read for update with status (diskText holding what was read).
KVCacheStatus mergeAndWrite(KVCacheStore& store, KVCacheDocument* document, std::string& diskText,
                            KVCacheStatus status) {
  const char* subdomain = document->subDomainID.c_str();
  if (status == KVC_STATUS_NO_STORE_FILE) {
    diskText = kKVCDocumentTemplate;
  } else if (status == KVC_STATUS_DAMAGED_DOCUMENT && document->documentFileHandle != -1) {
    return replaceDamaged(store, document);
  } else if (status != KVC_STATUS_OK) {
    KVCache::LogMsg(KVC_LOG_WARNING,
                    "Warn:Could not load and get data from KVCDocument with SubDomain <%s>.",
                    subdomain);
    return status;
  }

  std::unique_ptr<KVCacheDocument> merged = newMergeDocument();
  if (!merged) return KVC_STATUS_OBJECT_ALLOC_FAILED;

  status = merged->initWithXMLStringAndMergeCachedDoc(subdomain, document->cacheDocFileName.c_str(),
                                                      diskText, document);
  if (status == KVC_STATUS_OK) return writePrinted(store, document, *merged);
  if (status == KVC_STATUS_DAMAGED_DOCUMENT) return replaceDamaged(store, document);
  KVCache::LogMsg(KVC_LOG_WARNING,
                  "Warn:Could not initWithXMLStringAndMergeCachedDoc SubDomain <%s>.", subdomain);
  return status;
}

// The rewrite of one added or updated document; the caller releases the
// document's file handle afterwards.
KVCacheStatus rewriteDocument(KVCacheStore& store, KVCacheDocument* document) {
  KVCache::LogMsg(KVC_LOG_INFO, "kvc document found with status Added/Updated - [%s].",
                  document->subDomainID.c_str());
  std::string diskText;
  KVCacheStatus status =
      readForUpdate(store, document->cacheDocFileName, holdOf(document), diskText);
  return mergeAndWrite(store, document, diskText, status);
}

// A document whose own subdomain went with its last key: the keys the session
// deleted leave the stored node, and the file goes only when that leaves it
// without subdomains.  Keys other sessions committed since this one read the
// file therefore survive.  The file stays locked from the read to the end.
// A missing file gives KVC_STATUS_NO_STORE_FILE, as deleting it would.
KVCacheStatus removeDeletedKeys(KVCacheStore& store, KVCacheDocument* document) {
  const char* subdomain = document->subDomainID.c_str();
  std::string diskText;
  KVCacheFileHold hold = holdOf(document);
  KVCacheStatus status =
      store.read(document->cacheDocFileName, diskText, KVCacheStore::ReadMode::ForUpdate, &hold)
          .status;
  if (status == KVC_STATUS_NO_STORE_FILE && document->documentFileHandle != -1)
    return store.deleteCacheDoc(document->cacheDocFileName);  // an empty file
  if (status == KVC_STATUS_DAMAGED_DOCUMENT && document->documentFileHandle != -1) {
    store.handleCorruptedKVCFile(document->cacheDocFileName, diskText,
                                 document->documentFileHandle);
    return KVC_STATUS_OK;
  }
  if (status != KVC_STATUS_OK) return status;

  std::unique_ptr<KVCacheDocument> merged = newMergeDocument();
  if (!merged) return KVC_STATUS_OBJECT_ALLOC_FAILED;
  status = merged->initWithXMLStringAndMergeCachedDoc(subdomain, document->cacheDocFileName.c_str(),
                                                      diskText, document);
  if (status == KVC_STATUS_DAMAGED_DOCUMENT) {
    // Deleting would have destroyed the damaged file; it is moved aside.
    store.handleCorruptedKVCFile(document->cacheDocFileName, diskText,
                                 document->documentFileHandle);
    return KVC_STATUS_OK;
  }
  if (status != KVC_STATUS_OK) {
    KVCache::LogMsg(KVC_LOG_WARNING,
                    "Warn:Could not initWithXMLStringAndMergeCachedDoc SubDomain <%s>.", subdomain);
    return status;
  }
  if (!merged->holdsSubdomains()) return store.deleteCacheDoc(document->cacheDocFileName);
  return writePrinted(store, document, *merged);
}

}  // namespace

KVCacheStatus KVCache::commitWithoutTree(const std::string& subdomain, StoredSubdomain& stored) {
  LogMsg(KVC_LOG_INFO, "kvc document found with status Added/Updated - [%s].", subdomain.c_str());
  // The locked descriptor, until a document takes it over.
  int heldFile = -1;
  KVCacheFileHold hold{heldFile, subdomain};
  std::string diskText;
  const KVCacheStatus read = readForUpdate(m_store, stored.fileName, hold, diskText);
  if (read == KVC_STATUS_OK || read == KVC_STATUS_NO_STORE_FILE) {
    // The merge on the text itself: no parse when the file still holds what
    // the session read, one scan when it holds another text.
    std::unique_ptr<KVCacheStoredText> other;
    KVCacheStoredText* scanned = stored.text.get();
    const std::string& current =
        read == KVC_STATUS_OK ? diskText : std::string(kKVCDocumentTemplate);
    if (current != scanned->text()) {
      other = std::make_unique<KVCacheStoredText>(current);
      scanned = other->scan() ? other.get() : nullptr;
    }
    std::string merged;
    std::unique_ptr<KVCacheStoredText> written;
    if (scanned != nullptr &&
        scanned->mergedWith(subdomain.c_str(), stored.setValues,
                            static_cast<long long>(std::time(nullptr)), merged, &written)) {
      KVCacheStatus status = m_store.createCacheDocWithData(stored.fileName, merged, &hold);
      m_store.abandonUpdate(&hold);
      // The next read of the subdomain finds this text in the file unless
      // another process wrote since: its scan is kept for that read.
      if (status == KVC_STATUS_OK && written)
        m_committedTexts[subdomain] = {stored.fileName, std::move(written)};
      return status;
    }
  }
  // Otherwise the session's document, built from its snapshot with the
  // values replayed, merges into the text already read, as any document.
  KVCacheDocument* document = nullptr;
  KVCacheStatus status = getCachedKVCDocument(subdomain.c_str(), &document);
  if (status != KVC_STATUS_OK) {
    m_store.abandonUpdate(&hold);
    return status;
  }
  document->documentFileHandle = heldFile;
  heldFile = -1;
  status = mergeAndWrite(m_store, document, diskText, read);
  KVCacheFileHold documentHold = holdOf(document);
  m_store.abandonUpdate(&documentHold);
  return status;
}

KVCacheStatus KVCache::syncToFile() {
  KVCacheStatus overall = KVC_STATUS_OK;
  m_committedTexts.clear();  // what an earlier commit wrote
  // Subdomains with values set without a tree take their turn among the
  // documents, in ascending order of subdomain.
  std::vector<std::pair<const std::string*, StoredSubdomain*>> pending;
  for (auto& entry : m_storedTexts)
    if (!entry.second.parsed && entry.second.hasSetValues())
      pending.emplace_back(&entry.first, &entry.second);
  auto next = pending.begin();
  auto commitPending = [&](const std::string& before) {
    for (; next != pending.end() && (before.empty() || *next->first < before); ++next) {
      KVCacheStatus status = KVC_STATUS_OK;
      try {
        status = commitWithoutTree(*next->first, *next->second);
      } catch (const std::bad_alloc&) {
        LogMsg(KVC_LOG_WARNING, "Warn:Failed to Allocate Memory in syncToFile.");
        status = KVC_STATUS_OUT_OF_MEMORY;
      }
      if (status != KVC_STATUS_OK) overall = KVC_STATUS_COMMIT_FAILED;
    }
  };
  for (auto& entry : m_documents) {
    commitPending(entry.first);
    KVCacheDocument* document = entry.second;
    if (document == nullptr) continue;
    KVCacheStatus status = KVC_STATUS_OK;
    try {
      const KVC_OpCode opCode = document->getOpCode();
      switch (opCode) {
        case KVC_OpCode_Committed:
        case KVC_OpCode_New:
          break;
        case KVC_OpCode_Added:
        case KVC_OpCode_Updated:
          if (m_deletedUnreadFiles.count(entry.first) != 0) {
            // Deleted unread, then written again: the deletion goes first.
            status = m_store.deleteStoreEntry(document->cacheDocFileName);
            if (status == KVC_STATUS_NO_STORE_FILE) status = KVC_STATUS_OK;
          }
          if (status == KVC_STATUS_OK) status = rewriteDocument(m_store, document);
          break;
        case KVC_OpCode_Removed:
          LogMsg(KVC_LOG_INFO, "KVC DOCUMENT WITH STATUS 'Remove'-(%s).",
                 document->subDomainID.c_str());
          status = document->removedWithLastKey()
                       ? removeDeletedKeys(m_store, document)
                       : m_store.deleteStoreEntry(document->cacheDocFileName);
          LogMsg(KVC_LOG_INFO, "Remove status:%d.", static_cast<int>(status));
          break;
        default:
          LogMsg(KVC_LOG_WARNING, "Warn:Ignoring kvc document (%s) with Invalid STATUS:%d.",
                 entry.first.c_str(), static_cast<int>(opCode));
          break;
      }
    } catch (const std::bad_alloc&) {
      LogMsg(KVC_LOG_WARNING, "Warn:Failed to Allocate Memory in syncToFile.");
      status = KVC_STATUS_OUT_OF_MEMORY;
    }
    // Never leave a file locked: other processes' reads and commits wait on
    // it; nor an empty file that a failed first commit created.
    KVCacheFileHold hold = holdOf(document);
    m_store.abandonUpdate(&hold);
    if (status != KVC_STATUS_OK) overall = KVC_STATUS_COMMIT_FAILED;
  }
  commitPending(std::string());
  for (auto& entry : m_documents) {
    delete entry.second;
    entry.second = nullptr;
  }
  m_documents.clear();
  m_storedTexts.clear();
  m_deletedUnreadFiles.clear();
  return overall;
}
