// Helpers shared by the document tests: stored texts, loading, printing and
// reading the change states of a document.
#ifndef KVCACHE_TESTS_DOCUMENT_DOCUMENTTESTSUPPORT_H
#define KVCACHE_TESTS_DOCUMENT_DOCUMENTTESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheOpCode.h"

namespace kvcdoc {

// A version-2 stored text: the meta node with the given time stamp, then
// nodes (already printed XML).
std::string storedText(const std::string& nodes, const std::string& timeStamp = "100");

// The document printed as a commit stores it (no indent, no line breaks).
std::string print(KVCacheDocument& document);

// A document loaded from text in KVC_OpCode_Committed; the test fails when
// loading does.
std::unique_ptr<KVCacheDocument> load(const std::string& text, const char* subdomain = "sub");
// A new document from the template, as the session makes one.
std::unique_ptr<KVCacheDocument> fresh(const char* subdomain = "sub");

// The value, or "<status 0x...>" when getValue fails.
std::string valueOf(KVCacheDocument& document, const char* subdomain, const char* key);

// States of the filed records; -1 when no record is filed.
int subState(const KVCacheDocument& document, const std::string& subdomain);
int keyState(const KVCacheDocument& document, const std::string& subdomain, const std::string& key);

// The ids of a string list, which is then released as a client does (free
// each entry, then the array).
std::vector<std::string> takeList(char** list);
std::vector<std::string> keysOf(KVCacheDocument& document, const char* subdomain);

// Ids of the child elements of the element with that id below the root
// (the root itself for ""), in document order.
std::vector<std::string> childIds(KVCacheDocument& document, const char* subdomain);

}  // namespace kvcdoc

#endif  // KVCACHE_TESTS_DOCUMENT_DOCUMENTTESTSUPPORT_H
