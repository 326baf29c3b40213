// KVCacheDocument: the in-memory form of one store file -- a TinyXML tree
// plus change entries saying, per subdomain node and per key, what this
// session created, changed or deleted (KVCacheSubDomain, KVCacheSubDomainChild;
// not to be confused with the typed records of src/records, which are values
// stored in the tree).
//
// Owns xmlDocument (and through it every attached element) and its change
// entries.  Entries point at elements and never own an attached one.
// documentFileHandle is opened, locked and closed by the store only (during
// a commit); the document never touches the descriptor.
//
// A document is initialised once (initNewDocument or initWithXMLString); one
// whose initialisation failed must only be destroyed.  Every operation
// reports through its status; none throws.  Allocation failures give
// KVC_STATUS_OUT_OF_MEMORY (KVC_STATUS_OBJECT_ALLOC_FAILED for a lazily made
// entry) and leave the tree and the filed entries as they were.
//
// Values handed out by getValue point into the tree and stay valid until the
// key is set again or deleted, its subdomain is deleted, or the document is
// destroyed.  One thread at a time.
#ifndef KVCACHE_DOCUMENT_KVCACHEDOCUMENT_H
#define KVCACHE_DOCUMENT_KVCACHEDOCUMENT_H

#include <tinyxml.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KVCacheStatus.h"
#include "document/KVCacheChildIndex.h"
#include "document/KVCacheOpCode.h"

class KVCacheSubDomain;
class KVCacheSubDomainChild;

class KVCacheDocument {
 public:
  explicit KVCacheDocument(KVC_OpCode opCode);
  ~KVCacheDocument();
  KVCacheDocument(const KVCacheDocument&) = delete;
  KVCacheDocument& operator=(const KVCacheDocument&) = delete;

  KVC_OpCode getOpCode() const { return opCode; }
  void setOpCode(KVC_OpCode code) { opCode = code; }
  KVCacheStatus setDocumentFileHandle(int* handle);

  // --- creation and loading -----------------------------------------------
  KVCacheStatus initNewDocument(const char* subdomain, const char* fileName);
  // The text is parsed as far as its first NUL byte, if it holds one: bytes
  // after a whole document are not read.  KVC_STATUS_DAMAGED_DOCUMENT for a
  // text that does not parse; but KVC_STATUS_READ_FAILED (logged, naming the
  // file and the NUL's offset) for one that holds a NUL byte and does not
  // parse -- its file is not damaged in the store's sense but cannot be
  // read, and no caller sets it aside or replaces it.
  KVCacheStatus initWithXMLString(const char* subdomain, const char* fileName,
                                  const std::string& text);
  KVCacheStatus upgradeDocumentToLatestVersion();
  KVCacheStatus getVersion(int& version);
  KVCacheStatus getDocumentTime(long long& time);
  KVCacheStatus setDocumentTime(long long& time);
  KVCacheStatus resetDocumentTime();

  // --- values -------------------------------------------------------------
  KVCacheStatus getValue(const char* subdomain, const char* key, const char** outValue);
  KVCacheStatus setValue(const char* subdomain, const char* key, const char* value);
  // A string list (malloc'ed array of malloc'ed ids) in document order.
  KVCacheStatus getAllKeysFromSubDomain(const char* subdomain, char*** outList);
  KVCacheStatus addAllSubDomainsToSet(std::set<std::string>& ids);
  static KVCacheStatus getSubDomainsFromRootElement(TiXmlElement* root, std::set<std::string>& ids);

  // --- deletion -----------------------------------------------------------
  KVCacheStatus deleteSubDomain(const char* subdomain);
  KVCacheStatus deleteKeyInSubDomain(const char* subdomain, const char* key);
  KVCacheStatus updateOpCodesWhileDeleting(const char* subdomain, KVCacheSubDomain* record,
                                           const char* key, KVCacheSubDomainChild* keyRecord);

  // --- merge and printing -------------------------------------------------
  // On a freshly constructed document: loads the stored text and applies
  // updatedCachedDoc's recorded changes, then stamps the current time.
  KVCacheStatus initWithXMLStringAndMergeCachedDoc(const char* subdomain, const char* fileName,
                                                   const std::string& text,
                                                   KVCacheDocument* updatedCachedDoc);
  // The whole document in the stored form (document/KVCacheStoredForm.h).
  // KVC_STATUS_OK with text; KVC_STATUS_PRINT_FAILED, text untouched, when
  // the document is not initialised or memory runs out.
  KVCacheStatus printStored(std::string& text);
  // True when the root holds any element besides the meta node.
  bool holdsSubdomains() const;

  // --- change entries and elements ----------------------------------------
  // Change-entry lookups (named ...Record for history).  A missing node or
  // key is not an error: the out entry is null and the status KVC_STATUS_OK.
  // Entries are made lazily in KVC_OpCode_Committed and filed; they stay
  // owned by the document.  A document without a root element gives
  // KVC_STATUS_UNUSABLE_CONTENT.
  KVCacheStatus getSubDomainRecord(const char* subdomain, KVCacheSubDomain** outRecord);
  // New entries (KVC_OpCode_New) with a new, unattached element; neither is
  // filed anywhere.  The caller owns both until updateOpcodesWhileSetting
  // attaches and files them, and discards entry and element otherwise.
  KVCacheStatus getNewSubDomainRecord(const char* subdomain, KVCacheSubDomain** outRecord);
  KVCacheStatus getSubDomainChildRecord(KVCacheSubDomain* record, const char* key,
                                        KVCacheSubDomainChild** outRecord);
  KVCacheStatus getNewSubDomainChildRecord(const char* key, KVCacheSubDomainChild** outRecord);
  KVCacheStatus newElementWithNameAndID(const char* name, const char* id,
                                        TiXmlElement** outElement);
  // After a value or typed record was stored in keyRecord's element: attaches
  // and files New entries and moves the states of the document, the node's
  // entry and the key's.  On failure (KVC_STATUS_OUT_OF_MEMORY, or
  // KVC_STATUS_NULL_ARGUMENT / KVC_STATUS_UNUSABLE_CONTENT for bad arguments)
  // nothing changed and New entries are still the caller's.
  KVCacheStatus updateOpcodesWhileSetting(const char* subdomain, KVCacheSubDomain* record,
                                          const char* key, KVCacheSubDomainChild* keyRecord);
  TiXmlElement* getSubDomainElement(const char* subdomain);
  TiXmlElement* getSubDomainChildElement(TiXmlElement* node, const char* key);

  // --- fields (declaration order is part of the design) -------------------
  std::string subDomainID;
  std::string cacheDocFileName;
  int documentFileHandle;
  TiXmlDocument* xmlDocument;
  TiXmlElement* rootElement;
  // Ordered byte-wise by id; std::less<> lets lookups by const char* run
  // without making a string (and so without allocating).
  std::map<std::string, KVCacheSubDomain*, std::less<>> subDomainRecords;
  std::map<std::string, KVCacheSubDomain*, std::less<>> deletedSubDomains;  // values always null
  KVC_OpCode opCode;
  long long documentTime;
  // The node elements of rootElement by id; every change to rootElement's
  // children (writes, deletions, the merge) keeps it current.
  KVCacheChildIndex nodeIndex;
  // Subdomains that went because the session deleted their last key, with
  // every key the session deleted from them.  The merge removes only those
  // keys from the stored node (and the node once no key is left), so keys
  // that other sessions committed meanwhile survive.  An explicit deletion
  // of the subdomain drops its entry: then the whole node goes.
  std::map<std::string, std::set<std::string>, std::less<>> keysDeletedWithSubDomain;
  // True when the document is Removed only because its own subdomain lost
  // its last key: the commit then merges instead of deleting the file.
  bool removedWithLastKey() const;

 private:
  // Copies the document's subdomain id and store file name: 0, or 7.
  KVCacheStatus adoptNames(const char* subdomain, const char* fileName);
  // deleteSubDomain without touching keysDeletedWithSubDomain.
  KVCacheStatus deleteSubDomainNode(const char* subdomain);
  void noteKeysDeletedWithSubDomain(const char* subdomain, const KVCacheSubDomain& record);
  // The merge's part of a deletion of a last key: removes keys from the
  // stored node id, and the node when none is left; false without the node.
  bool removeKeysOfNode(const char* id, const std::set<std::string>& keys);
  // Makes xmlDocument and parses text into it; rootElement becomes its
  // first element.  KVC_STATUS_OK, KVC_STATUS_OUT_OF_MEMORY or
  // KVC_STATUS_DAMAGED_DOCUMENT (damaged, no element at all, or nested deeper
  // than kKvcMaxXmlNesting, which is never parsed);
  // fromTemplate picks the message for a parser exception.
  KVCacheStatus parseText(const char* subdomain, const char* text, bool fromTemplate);
};

#endif  // KVCACHE_DOCUMENT_KVCACHEDOCUMENT_H
