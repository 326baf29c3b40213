// KVCache: life cycle, the document cache and the plain key/value
// operations of a session.  Enumeration is in KVCacheEnumeration.cpp, the
// commit in KVCacheCommit.cpp.
#include "session/KVCacheSession.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "KVCacheVersion.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheIds.h"
#include "platform/PlatformProcess.h"
#include "session/KVCacheDocumentAccess.h"
#include "support/StringList.h"
#include "support/ovu.h"

namespace {

constexpr int kVersionMajor = KVCACHE_VERSION_MAJOR;
constexpr int kVersionMinor = KVCACHE_VERSION_MINOR;
constexpr int kVersionMicro = KVCACHE_VERSION_PATCH;
constexpr const char kVersionBanner[] = KVCACHE_VERSION_BANNER;

// For an empty id, id[0] is the NUL and the && stops there, so id[1] is not read.
constexpr bool beginsWithTwoUnderscores(const char* id) { return id[0] == '_' && id[1] == '_'; }
// A reserved id without the prefix would slip through the early return of isReservedSubDomain and
// become writable, so the build stops instead.
static_assert(beginsWithTwoUnderscores(kKVCMetaNodeID) &&
                  beginsWithTwoUnderscores(kKVCSignatureNodeID) &&
                  beginsWithTwoUnderscores(kKVCFeaturesSubDomain),
              "isReservedSubDomain tells most ids apart by their first two bytes");

// The key list of a subdomain answered from its stored text, allocated and
// reported as the document's own list is.
KVCacheStatus keyListFromText(KVCacheStoredText& stored, const char* subdomain, char*** outList) {
  // These are views, not copies: the characters they point at must stay in place until the list
  // below has been built.
  std::vector<std::string_view> ids;
  try {
    if (!stored.keyIds(subdomain, ids)) return KVC_STATUS_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    KVCache::LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // Stands outside the try block because running out of memory shows here as a null list, not as
  // an exception.
  char** list = kvcNewStringList(ids);
  if (list == nullptr) {
    KVCache::LogMsg(KVC_LOG_WARNING, "Warn:Failed to allocate memory for stringRef list.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  *outList = list;
  return KVC_STATUS_OK;
}

}  // namespace

// One switch for all sessions of the process. While it is on, getReadableSubdomain may answer from
// a scanned text and setValue may record values beside it; while it is off, a subdomain without a
// kept text is loaded as a document.
std::atomic<bool> KVCache::s_readsWithoutTree{true};

// Switching off does not discard texts that sessions already hold: getReadableSubdomain looks for
// a kept text before it asks the switch, and getCachedKVCDocument can still build the document
// from one.
void KVCache::setReadsWithoutTree(bool enabled) { s_readsWithoutTree.store(enabled); }

// Relaxed order is enough because the flag guards no other data. One call may read it twice and
// see two values: setValue then gets a document instead of a text and carries on with the general
// write.
bool KVCache::readsWithoutTree() { return s_readsWithoutTree.load(std::memory_order_relaxed); }

KVCache::KVCache() : m_self(nullptr), m_sessiontype(0), m_documents(), m_storedTexts(), m_store() {}

KVCache::~KVCache() {
  // Nothing is written: changes that were not committed are dropped.
  for (auto& entry : m_documents) {
    // The map holds raw pointers but owns the documents, so they must be deleted by hand; deleting
    // a null entry does nothing. Values that getValue handed out from this session end here too.
    delete entry.second;
    entry.second = nullptr;
  }
  m_documents.clear();
  m_storedTexts.clear();
  m_committedTexts.clear();
}

KVCacheStatus KVCache::initKVCache(KVCacheType type) {
  KVCacheStatus status = m_store.initialize();
  // The type, the generation and m_self are set only once the store is ready; after a failure they
  // keep what they held before.
  if (status == KVC_STATUS_OK) {
    kvc_platform::watchForks();
    m_generation = kvc_platform::processGeneration();
    m_sessiontype = type;
    m_self = this;
  }
  return status;
}

// --- argument checks --------------------------------------------------------

bool KVCache::isReservedSubDomain(const char* subdomain) {
  // Every reserved id begins with "__": most ids are told apart by their
  // first byte.
  if (subdomain[0] != '_' || subdomain[1] != '_') return false;
  // Only an exact match is reserved: "__x" passes the prefix test, matches none of the three and
  // is allowed. The operations that change a subdomain ask here; getValue and
  // getAllKeysFromSubDomain do not, so reserved subdomains stay readable.
  for (const char* reserved : {kKVCMetaNodeID, kKVCSignatureNodeID, kKVCFeaturesSubDomain}) {
    if (std::strcmp(subdomain, reserved) == 0) {
      LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is reserved: %s", subdomain);
      return true;
    }
  }
  return false;
}

// --- document cache ---------------------------------------------------------

KVCacheStatus KVCache::getCachedKVCDocument(const char* subdomain, KVCacheDocument** outDocument,
                                            KVCacheStore::ReadResult* read) {
  *outDocument = nullptr;
  // Cleared first because the cached paths below return without touching a file; otherwise
  // writesAsNew or refusedFile could judge by the result of an earlier read.
  if (read != nullptr) *read = KVCacheStore::ReadResult();
  try {
    // A null entry counts as no document. A document marked removed is returned like any other, so
    // callers that read have to check its op code themselves.
    auto found = m_documents.find(subdomain);
    if (found != m_documents.end() && found->second != nullptr) {
      *outDocument = found->second;
      return KVC_STATUS_OK;
    }
    // A subdomain read so far without a tree: its document comes from the
    // text the session read, not from the file as it is now.
    auto stored = m_storedTexts.find(subdomain);
    if (stored != m_storedTexts.end() && !stored->second.parsed) {
      StoredSubdomain& entry = stored->second;
      // This also puts the document into m_documents. On failure the entry stays unparsed and
      // keeps its text and its set values.
      KVCacheStatus status =
          documentFromText(subdomain, entry.fileName, entry.text->text(), outDocument);
      if (status != KVC_STATUS_OK) return status;
      // From now on m_documents answers for this subdomain. The entry stays in m_storedTexts, and
      // refresh() drops the two together once the document counts as unchanged.
      entry.parsed = true;
      // The values set so far, in the order the session set them.
      for (const std::string& key : entry.setOrder) {
        // The find needs no check for end() because setValueWithoutTree keeps one entry in
        // setValues for each key in setOrder. Setting a=1, b=2, a=3 leaves the order a, b and the
        // values a=3, b=2, so a=3 is replayed first and b=2 second.
        status = (*outDocument)
                     ->setValue(subdomain, key.c_str(), entry.setValues.find(key)->second.c_str());
        if (status != KVC_STATUS_OK) {
          *outDocument = nullptr;
          return status;
        }
      }
      return KVC_STATUS_OK;
    }
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // Reached when neither map can answer, which includes a text marked parsed whose document is
  // gone: the file is then read afresh.
  return loadKVCDocument(subdomain, outDocument, read);
}

// Goes to the file without asking the caches. Call it only when m_documents holds no document for
// the subdomain, because caching the result overwrites the entry without destroying what it
// pointed to.
KVCacheStatus KVCache::loadKVCDocument(const char* subdomain, KVCacheDocument** outDocument,
                                       KVCacheStore::ReadResult* read) {
  *outDocument = nullptr;
  if (read != nullptr) *read = KVCacheStore::ReadResult();
  try {
    std::string fileName;
    std::string text;
    KVCacheStatus status = readSubdomainFile(subdomain, fileName, text, read);
    if (status != KVC_STATUS_OK) return status;
    return documentFromText(subdomain, fileName, text, outDocument);
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

KVCacheStatus KVCache::readSubdomainFile(const char* subdomain, std::string& fileName,
                                         std::string& text, KVCacheStore::ReadResult* read) {
  KVCacheStatus status = m_store.getCacheDocFileName(subdomain, fileName);
  if (status != KVC_STATUS_OK) {
    LogMsg(KVC_LOG_INFO, "Could not get encrypted cache doc file name <%s>.", subdomain);
    return status;
  }
  const KVCacheStore::ReadResult result =
      m_store.read(fileName, text, KVCacheStore::ReadMode::Plain);
  // Passed on for failures as well: the status alone does not tell an unusable entry from a failed
  // open, or a system failure from a file that was refused.
  if (read != nullptr) *read = result;
  // The status stays KVC_STATUS_DAMAGED_DOCUMENT after the store has dealt with the file, and
  // writesAsNew lets a following write start a new document on it.
  if (result.status == KVC_STATUS_DAMAGED_DOCUMENT) m_store.handleCorruptedKVCFile(fileName, text);
  return result.status;  // the store has logged the cause of a failure
}

KVCacheStatus KVCache::documentFromText(const char* subdomain, const std::string& fileName,
                                        const std::string& text, KVCacheDocument** outDocument) {
  *outDocument = nullptr;
  // Committed means unchanged since it was loaded, which is what allows refresh() to forget the
  // document. The nothrow form reports exhaustion as null, hence the check instead of a catch.
  KVCacheDocument* document = new (std::nothrow) KVCacheDocument(KVC_OpCode_Committed);
  if (document == nullptr) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // Owns the document until cacheDocument takes it over, so each early return below destroys it.
  std::unique_ptr<KVCacheDocument> loaded(document);
  KVCacheStatus status = document->initWithXMLString(subdomain, fileName.c_str(), text);
  if (status != KVC_STATUS_OK) {
    // Damage that reading the file did not reveal can still appear when the text is parsed; it is
    // handled as in readSubdomainFile.
    if (status == KVC_STATUS_DAMAGED_DOCUMENT) m_store.handleCorruptedKVCFile(fileName, text);
    return status;
  }
  status = cacheDocument(subdomain, loaded);
  // The raw pointer is still good here: cacheDocument emptied the unique_ptr but left the object
  // alive in the cache.
  if (status == KVC_STATUS_OK) *outDocument = document;
  return status;
}

KVCacheStatus KVCache::cacheDocument(const char* subdomain,
                                     std::unique_ptr<KVCacheDocument>& document) {
  try {
    // If the insertion throws, the caller's unique_ptr still owns the document. An existing
    // non-null entry would be overwritten and its document lost, so callers come here only after
    // finding none.
    m_documents[subdomain] = document.get();
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // Ownership moves only after the map holds the pointer. Releasing earlier would leak the
  // document when the insertion fails.
  document.release();
  return KVC_STATUS_OK;
}

KVCacheStatus KVCache::getReadableSubdomain(const char* subdomain, KVCacheDocument** outDocument,
                                            StoredSubdomain** outStored,
                                            KVCacheStore::ReadResult* read) {
  *outDocument = nullptr;
  *outStored = nullptr;
  // On KVC_STATUS_OK exactly one of *outDocument and *outStored is set, and callers branch on
  // which. The order is the cached document, then the kept text, then the file, so that the
  // session's own changes win over what is on disk.
  if (read != nullptr) *read = KVCacheStore::ReadResult();
  try {
    // The maps compare the view directly, so a hit builds no std::string. The view measures the
    // string, so subdomain must not be null.
    const std::string_view id(subdomain);
    auto found = m_documents.find(id);
    if (found != m_documents.end() && found->second != nullptr) {
      *outDocument = found->second;
      return KVC_STATUS_OK;
    }
    auto stored = m_storedTexts.find(id);
    if (stored != m_storedTexts.end() && !stored->second.parsed) {
      *outStored = &stored->second;
      return KVC_STATUS_OK;
    }
    // A kept text that was already parsed must not answer again, because its document may have
    // changed since; like a switched-off text path, it leads to the document.
    if (stored != m_storedTexts.end() || !readsWithoutTree())
      return getCachedKVCDocument(subdomain, outDocument, read);

    std::string fileName;
    std::string text;
    KVCacheStatus status = readSubdomainFile(subdomain, fileName, text, read);
    if (status != KVC_STATUS_OK) return status;

    // The text this session's commit wrote, still in the file, is scanned
    // already.
    std::unique_ptr<KVCacheStoredText> scanned = committedText(subdomain, fileName, text);
    if (!scanned) {
      // The content moves into the scanner, so the fallbacks below pass scanned->text() and no
      // longer the moved-from string.
      scanned = std::make_unique<KVCacheStoredText>(std::move(text));
      if (!scanned->scan())
        return documentFromText(subdomain, fileName, scanned->text(), outDocument);
    }
    // A text is kept without a tree only if it passes both scan() and this test. Otherwise the
    // caller gets a document, with the same status as for any load.
    if (!scanned->loadsUnchanged())
      return documentFromText(subdomain, fileName, scanned->text(), outDocument);
    StoredSubdomain entry;
    entry.fileName = std::move(fileName);
    entry.text = std::move(scanned);
    // No entry exists for the subdomain at this point, so the insertion takes place. The pointer
    // handed out refers to the element inside the map and ends when refresh() or the destructor
    // erases it.
    auto inserted = m_storedTexts.emplace(subdomain, std::move(entry));
    *outStored = &inserted.first->second;
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

std::unique_ptr<KVCacheStoredText> KVCache::committedText(const char* subdomain,
                                                          const std::string& fileName,
                                                          const std::string& text) {
  // Gives a text away at most once: the entry leaves m_committedTexts whether or not it matches
  // the file.
  auto found = m_committedTexts.find(subdomain);
  if (found == m_committedTexts.end()) return nullptr;
  // Moved out before the erase, which would otherwise destroy the text together with its map
  // entry.
  CommittedText kept = std::move(found->second);
  m_committedTexts.erase(found);
  // The whole text is compared, so if another session has committed since, the contents differ,
  // null is returned and the caller scans what it has just read.
  if (kept.fileName != fileName || kept.text->text() != text) return nullptr;
  // kept.text is a member and not a local variable, so the return does not move it by itself; a
  // unique_ptr cannot be copied.
  return std::move(kept.text);
}

bool KVCache::writesAsNew(KVCacheStatus status, const KVCacheStore::ReadResult& read) {
  // In both cases there is no content left that a new document could lose.
  if (status == KVC_STATUS_NO_STORE_FILE || status == KVC_STATUS_DAMAGED_DOCUMENT) return true;
  // These two statuses count only together with a problem of the entry itself.
  // KVC_STATUS_OPEN_OR_LOCK_FAILED with EntryProblem::None gives false, so the write returns that
  // status instead of starting an empty document over a file that may hold values.
  return (status == KVC_STATUS_OPEN_OR_LOCK_FAILED || status == KVC_STATUS_UNREADABLE) &&
         read.problem != kvc_platform::EntryProblem::None;
}

bool KVCache::refusedFile(KVCacheStatus status, const KVCacheStore::ReadResult& read) {
  // Kept apart from writesAsNew on purpose of effect: for such a file setValue returns
  // KVC_STATUS_READ_FAILED, while deleteSubDomain goes ahead and marks the subdomain removed.
  return status == KVC_STATUS_READ_FAILED && !read.systemFailure;
}

KVCacheStatus KVCache::newKVCDocument(const char* subdomain, KVCacheDocument** outDocument) {
  *outDocument = nullptr;
  // The document is handed over uncached and the caller owns it. That lets a write fail and
  // destroy it without the session ever having listed the subdomain.
  try {
    std::string fileName;
    KVCacheStatus status = m_store.getCacheDocFileName(subdomain, fileName);
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Could not get mangled cache doc file name <%s>.", subdomain);
      return status;
    }
    KVCacheDocument* document = new (std::nothrow) KVCacheDocument(KVC_OpCode_New);
    if (document == nullptr) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    status = document->initNewDocument(subdomain, fileName.c_str());
    if (status != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_ERROR, "ERROR:Could not initNewDocument SubDomain <%s>.", subdomain);
      // No smart pointer holds the document yet, so this path has to delete it.
      delete document;
      return status;
    }
    // Added, unlike New, counts as a change in refresh(), so the document survives there once it
    // is cached.
    document->setOpCode(KVC_OpCode_Added);
    *outDocument = document;
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_ERROR, "ERROR:Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
}

// --- plain values -----------------------------------------------------------

KVCacheStatus KVCache::setValue(const char* subdomain, const char* key, const char* value) {
  if (subdomain == nullptr || key == nullptr || value == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(key)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  // Comes after the null check because it reads the first bytes of the id.
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  // A subdomain not changed so far is written without a tree when its text
  // allows; an empty value, which the document refuses with its own log
  // line, and the meta node, which the commit stamps, take the document.
  auto cached = m_documents.find(subdomain);
  // Once a document is cached, values must go into it: getReadableSubdomain would return it
  // anyway, and a value recorded beside a text would not reach it.
  if (readsWithoutTree() && !ovu_isEmpty(value) && std::strcmp(subdomain, kKVCMetaNodeID) != 0 &&
      (cached == m_documents.end() || cached->second == nullptr)) {
    KVCacheDocument* document = nullptr;
    StoredSubdomain* stored = nullptr;
    KVCacheStore::ReadResult read;
    KVCacheStatus status = getReadableSubdomain(subdomain, &document, &stored, &read);
    if (status == KVC_STATUS_OK && stored != nullptr)
      return setValueWithoutTree(*stored, key, value);
    if (writesAsNew(status, read)) {
      // As any write to a subdomain without a file: a new document, cached
      // only when the write succeeded.
      status = newKVCDocument(subdomain, &document);
      if (status != KVC_STATUS_OK) return status;
      // Takes over the raw pointer at once, so a refused value destroys the document and leaves no
      // entry in m_documents.
      std::unique_ptr<KVCacheDocument> created(document);
      status = document->setValue(subdomain, key, value);
      if (status != KVC_STATUS_OK) return status;
      return cacheDocument(subdomain, created);
    }
    // With KVC_STATUS_OK, getReadableSubdomain has already built and cached a document here; the
    // general write below finds it in m_documents and does not read the file again.
    if (status != KVC_STATUS_OK) return status;
  }
  // The false leaves the op code as document.setValue left it.
  const KVCacheDocumentWrite how = {subdomain, KVC_LOG_INFO, "Got NULL kvcDocument-[%s]", false};
  return kvcWriteSessionDocument(
      *this, m_documents, how, subdomain,
      [&](KVCacheDocument& document) { return document.setValue(subdomain, key, value); });
}

KVCacheStatus KVCache::setValueWithoutTree(StoredSubdomain& stored, const char* key,
                                           const char* value) {
  try {
    // setOrder and setValues must name the same keys, each once, because getCachedKVCDocument
    // replays the values by walking the first and looking up in the second.
    auto found = stored.setValues.find(key);
    if (found == stored.setValues.end()) {
      stored.setOrder.emplace_back(key);
      try {
        stored.setValues.emplace(key, value);
      } catch (...) {
        // Takes the key back when its value could not be stored; the replay would otherwise look
        // up a key that is not there. The rethrow reaches the outer catch, which turns it into a
        // status.
        stored.setOrder.pop_back();
        throw;
      }
    } else {
      // The key keeps its place in setOrder. Assigning can move the string's buffer, so a pointer
      // that getValue returned for this key earlier may no longer be valid.
      found->second = value;
    }
  } catch (const std::bad_alloc&) {
    LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCache::getValue(const char* subdomain, const char* key, const char** outValue) {
  if (subdomain == nullptr || key == nullptr || outValue == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or outValue is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain) || ovu_isEmpty(key)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheDocument* document = nullptr;
  StoredSubdomain* stored = nullptr;
  KVCacheStatus status = getReadableSubdomain(subdomain, &document, &stored);
  if (status != KVC_STATUS_OK) return status;
  if (stored != nullptr) {
    // Values set in this session hide those of the text: with a=1 in the text and a=2 set since,
    // the answer is 2. The pointer is borrowed from the session, not a copy for the caller.
    if (stored->hasSetValues()) {
      auto set = stored->setValues.find(key);
      if (set != stored->setValues.end()) {
        *outValue = set->second.c_str();
        return KVC_STATUS_OK;
      }
    }
    try {
      // Any lookup result other than Found is reported as KVC_STATUS_NOT_FOUND.
      return stored->text->value(subdomain, key, outValue) == KVCacheStoredText::Lookup::Found
                 ? KVC_STATUS_OK
                 : KVC_STATUS_NOT_FOUND;
    } catch (const std::bad_alloc&) {
      LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
  }
  // No text was given, so the document is set. Its op code is checked because a deleted subdomain
  // stays cached until then and could still answer.
  if (document->getOpCode() == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  return document->getValue(subdomain, key, outValue);
}

KVCacheStatus KVCache::getAllKeysFromSubDomain(const char* subdomain, char*** outList) {
  if (subdomain == nullptr || outList == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or OutKeyList is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmpty(subdomain)) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  KVCacheDocument* document = nullptr;
  StoredSubdomain* stored = nullptr;
  KVCacheStatus status = getReadableSubdomain(subdomain, &document, &stored);
  if (status != KVC_STATUS_OK) return status;
  // With a in the text and b set since, the text alone would list only a. Such a subdomain gets
  // its document built below, and later calls then use that document.
  if (stored != nullptr && !stored->hasSetValues())
    return keyListFromText(*stored->text, subdomain, outList);
  // Keys set without a tree are listed by the document.
  if (stored != nullptr && (status = getCachedKVCDocument(subdomain, &document)) != KVC_STATUS_OK)
    return status;
  if (document->getOpCode() == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  return document->getAllKeysFromSubDomain(subdomain, outList);
}

KVCacheStatus KVCache::deleteSubDomain(const char* subdomain) {
  if (subdomain == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key or value is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) != kOVU_STR_IS_NOT_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is NULL or empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  KVCacheStore::ReadResult read;
  // Goes for the document even where a text is kept, because the removed state is an op code and a
  // text has none.
  KVCacheStatus status = getCachedKVCDocument(subdomain, &document, &read);
  if (((status == KVC_STATUS_OPEN_OR_LOCK_FAILED || status == KVC_STATUS_UNREADABLE) &&
       read.problem != kvc_platform::EntryProblem::None) ||
      refusedFile(status, read)) {
    // An entry that cannot be used, or a file that cannot be read, stands at
    // the subdomain's name: a document marked removed makes the commit
    // delete it.
    const bool unread = refusedFile(status, read);
    // Overwrites status, which is why the refused case was worked out beforehand.
    status = newKVCDocument(subdomain, &document);
    if (status != KVC_STATUS_OK) return status;
    std::unique_ptr<KVCacheDocument> created(document);
    // Replaces the Added state that newKVCDocument set.
    document->setOpCode(KVC_OpCode_Removed);
    try {
      // Only refused files are noted, not unusable entries. Noting comes before caching: if the
      // insertion throws, the new document is destroyed and the subdomain is not marked removed.
      if (unread) m_deletedUnreadFiles.insert(subdomain);
    } catch (const std::bad_alloc&) {
      LogMsg(KVC_LOG_INFO, "Failed to Allocate Memory");
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    return cacheDocument(subdomain, created);
  }
  // A subdomain without a file ends here with KVC_STATUS_NO_STORE_FILE; deleting it creates
  // nothing.
  if (status != KVC_STATUS_OK) return status;
  if (document == nullptr) {
    LogMsg(KVC_LOG_INFO, "Got NULL kvcDocument-[%s]", subdomain);
    return KVC_STATUS_MISSING_OBJECT;
  }
  // The document marks itself removed when the subdomain is its own; it
  // stays in the cache so that the commit deletes its file.
  return document->deleteSubDomain(subdomain);
}

KVCacheStatus KVCache::deleteKeyInSubDomain(const char* subdomain, const char* key) {
  if (subdomain == nullptr || key == nullptr) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain or key is null.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (ovu_isEmptyStr(subdomain) != kOVU_STR_IS_NOT_EMPTY ||
      ovu_isEmptyStr(key) != kOVU_STR_IS_NOT_EMPTY) {
    LogMsg(KVC_LOG_WARNING, "Warn:Invalid argument subdomain is empty.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isReservedSubDomain(subdomain)) return KVC_STATUS_INVALID_ARGUMENT;
  KVCacheDocument* document = nullptr;
  // A kept text can record values that were set but not keys that were deleted, so the document is
  // built first, including the values set so far.
  KVCacheStatus status = getCachedKVCDocument(subdomain, &document);
  if (status != KVC_STATUS_OK) {
    LogMsg(KVC_LOG_INFO, "Failed to generate cache document <%s>.", subdomain);
    return status;
  }
  if (document == nullptr) {
    LogMsg(KVC_LOG_INFO, "Got NULL kvcDocument");
    return KVC_STATUS_MISSING_OBJECT;
  }
  if (document->getOpCode() == KVC_OpCode_Removed) return KVC_STATUS_NOT_FOUND;
  return document->deleteKeyInSubDomain(subdomain, key);
}

// --- time stamps, validity, version -----------------------------------------

KVCacheStatus KVCache::resetCachedDocumentsTimeStamp() {
  // A failure is remembered but does not end the loops, so the remaining documents still get their
  // new time stamp.
  KVCacheStatus status = KVC_STATUS_OK;
  // Subdomains read without a tree are cached documents as well: each gets
  // its document (from the text read) so that its time stamp is reset too.
  for (auto& entry : m_storedTexts) {
    // A parsed entry already has its document in m_documents, where the second loop finds it.
    if (entry.second.parsed) continue;
    KVCacheDocument* document = nullptr;
    // Building the document adds to m_documents and only flags the entry here, so this iteration
    // over m_storedTexts stays valid.
    if (getCachedKVCDocument(entry.first.c_str(), &document) != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_WARNING, "Warn:Failed to update clock for the doucment-%s.",
             entry.first.c_str());
      status = KVC_STATUS_CLOCK_UPDATE_FAILED;
    }
  }
  // Has to run second, so that it also covers the documents that the first loop has just built.
  for (auto& entry : m_documents) {
    if (entry.second == nullptr) continue;
    if (entry.second->resetDocumentTime() != KVC_STATUS_OK) {
      LogMsg(KVC_LOG_WARNING, "Warn:Failed to update clock for the doucment-%s.",
             entry.first.c_str());
      status = KVC_STATUS_CLOCK_UPDATE_FAILED;
    }
  }
  return status;
}

KVCacheStatus KVCache::isValid(bool* outIsValid) {
  if (outIsValid == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  // The flag is written on failure too: any status other than KVC_STATUS_OK gives false, and the
  // status tells why.
  KVCacheStatus status = m_store.isValid();
  *outIsValid = status == KVC_STATUS_OK;
  return status;
}

KVCacheStatus KVCache::getVersion(int* major, int* minor, int* micro, const char** banner) {
  if (major != nullptr) *major = kVersionMajor;
  if (minor != nullptr) *minor = kVersionMinor;
  if (micro != nullptr) *micro = kVersionMicro;
  // Each output may be null if the caller does not want it. The banner is static storage of the
  // library, so the caller must not free it.
  if (banner != nullptr) *banner = kVersionBanner;
  return KVC_STATUS_OK;
}
