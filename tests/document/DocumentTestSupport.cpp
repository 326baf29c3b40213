/*
 * Builds stored XML texts, creates or loads documents, and turns their output and change states
 * into plain strings and numbers that a test can compare. The caller owns the document that load
 * or fresh returns, and a failed setup is reported by a non-fatal EXPECT, so the test still
 * receives the object and runs on. The two state readers look straight into the filed records and
 * childIds walks the XML tree, so none of them goes through the document's getters. keysOf hands
 * the list it obtains to takeList, which frees it.
 */
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"

namespace kvcdoc {

// Both arguments are pasted in unescaped, so nodes must already be well-formed XML. With empty
// nodes the result holds the meta node alone.
std::string storedText(const std::string& nodes, const std::string& timeStamp) {
  return "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
         "<key id=\"TimeStamp\">" +
         timeStamp + "</key></node>" + nodes + "</KVCInfo>";
}

std::string print(KVCacheDocument& document) {
  std::string text;
  if (document.printStored(text) != KVC_STATUS_OK) return "<print failed>";
  return text;
}

std::unique_ptr<KVCacheDocument> load(const std::string& text, const char* subdomain) {
  auto document = std::make_unique<KVCacheDocument>(KVC_OpCode_Committed);
  KVCacheStatus status = document->initWithXMLString(subdomain, "file.kvc", text);
  EXPECT_EQ(status, KVC_STATUS_OK) << "loading " << text;
  return document;
}

std::unique_ptr<KVCacheDocument> fresh(const char* subdomain) {
  auto document = std::make_unique<KVCacheDocument>(KVC_OpCode_New);
  EXPECT_EQ(document->initNewDocument(subdomain, "file.kvc"), KVC_STATUS_OK);
  return document;
}

std::string valueOf(KVCacheDocument& document, const char* subdomain, const char* key) {
  const char* value = nullptr;
  KVCacheStatus status = document.getValue(subdomain, key, &value);
  // A failure becomes text, so one string comparison covers both outcomes: status 0x207 reads as
  // "<status 0x207>".
  if (status != KVC_STATUS_OK) {
    char text[32];
    std::snprintf(text, sizeof text, "<status 0x%X>", status);
    return text;
  }
  return value;
}

int subState(const KVCacheDocument& document, const std::string& subdomain) {
  auto found = document.subDomainRecords.find(subdomain);
  // find is used because it files nothing; a missing record and a null one both give -1.
  if (found == document.subDomainRecords.end() || found->second == nullptr) return -1;
  return static_cast<int>(found->second->opCode);
}

int keyState(const KVCacheDocument& document, const std::string& subdomain,
             const std::string& key) {
  auto found = document.subDomainRecords.find(subdomain);
  if (found == document.subDomainRecords.end() || found->second == nullptr) return -1;
  auto child = found->second->children.find(key);
  if (child == found->second->children.end() || child->second == nullptr) return -1;
  return static_cast<int>(child->second->opCode);
}

std::vector<std::string> takeList(char** list) {
  std::vector<std::string> ids;
  if (list == nullptr) return ids;
  for (char** entry = list; *entry != nullptr; ++entry) {
    // The string is copied before its entry is freed, so the returned ids don't depend on the
    // list's memory.
    ids.push_back(*entry);
    std::free(*entry);
  }
  std::free(list);
  return ids;
}

std::vector<std::string> keysOf(KVCacheDocument& document, const char* subdomain) {
  // Starting from null keeps takeList harmless when the listing fails without setting the list.
  char** list = nullptr;
  KVCacheStatus status = document.getAllKeysFromSubDomain(subdomain, &list);
  EXPECT_EQ(status, KVC_STATUS_OK) << "listing keys of " << subdomain;
  return takeList(list);
}

std::vector<std::string> childIds(KVCacheDocument& document, const char* subdomain) {
  std::vector<std::string> ids;
  TiXmlElement* parent = *subdomain == '\0'
                             ? document.rootElement
                             : getChildElementWithID(document.rootElement, subdomain);
  if (parent == nullptr) return ids;
  for (TiXmlElement* child = parent->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* id = child->Attribute("id");
    // A child without an id keeps its place in the result, so positions still match the document
    // order.
    ids.push_back(id != nullptr ? id : "<no id>");
  }
  return ids;
}

}  // namespace kvcdoc
