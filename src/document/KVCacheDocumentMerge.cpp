// KVCacheDocument: the merge of a session's recorded changes into the text
// stored now, and printing.
#include <cstring>
#include <new>

#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredForm.h"
#include "document/KVCacheSubDomain.h"
#include "support/KVCacheLog.h"

KVCacheStatus KVCacheDocument::initWithXMLStringAndMergeCachedDoc(
    const char* subdomain, const char* fileName, const std::string& text,
    KVCacheDocument* updatedCachedDoc) {
  if (subdomain == nullptr || fileName == nullptr || text.empty()) {
    kvcLog(KVC_LOG_INFO, "updatedCachedDoc invalid arguements.");
    return KVC_STATUS_BAD_DOCUMENT_ARGUMENT;
  }
  if (updatedCachedDoc == nullptr) {
    kvcLog(KVC_LOG_INFO, "updatedCachedDoc is NULL can't merge the documents.");
    return KVC_STATUS_BAD_DOCUMENT_ARGUMENT;
  }
  KVCacheStatus status = initWithXMLString(subdomain, fileName, text);
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_INFO, "Failed to init the document with xml string present in the disk.");
    return status;
  }

  // Loading made records (the meta node's, for the time stamp) that point at
  // elements the merge below may remove; they are made again on demand.
  for (auto& entry : subDomainRecords) delete entry.second;
  subDomainRecords.clear();

  for (const auto& entry : updatedCachedDoc->deletedSubDomains) {
    const char* id = entry.first.c_str();
    auto lastKeys = updatedCachedDoc->keysDeletedWithSubDomain.find(entry.first);
    bool found = lastKeys == updatedCachedDoc->keysDeletedWithSubDomain.end()
                     ? nodeIndex.removeChild(rootElement, id)
                     : removeKeysOfNode(id, lastKeys->second);
    if (!found) kvcLog(KVC_LOG_INFO, "%s: No subdomain found, assuming it is already deleted.", id);
  }

  for (const auto& entry : updatedCachedDoc->subDomainRecords) {
    const char* id = entry.first.c_str();
    KVCacheSubDomain* record = entry.second;
    if (record == nullptr) continue;
    TiXmlElement* node = nodeIndex.find(rootElement, id);
    switch (record->opCode) {
      case KVC_OpCode_Removed:
        if (node != nullptr) {
          nodeIndex.removing(node);
          rootElement->RemoveChild(node);
        } else {
          kvcLog(KVC_LOG_WARNING,
                 "Warn:\t\t\t %s: No subdomain found, assuming it is already deleted.", id);
        }
        break;
      case KVC_OpCode_New:
      case KVC_OpCode_Added:
      case KVC_OpCode_Updated: {
        const bool nodeIsNew = node == nullptr;
        if (nodeIsNew) {
          node = newElementWithID("node", id);
          if (node == nullptr) {
            kvcLog(KVC_LOG_WARNING, "Warn:Failed to Allocate Memory for new Subdomain.");
            return KVC_STATUS_OUT_OF_MEMORY;
          }
        }
        // A failure leaves an existing node with the changes made so far; a
        // new node is dropped.  Either way the merge goes on.
        if (record->applyChangesIntoXMLElement(node) == KVC_STATUS_OK) {
          if (nodeIsNew) {
            rootElement->LinkEndChild(node);
            nodeIndex.appended(node);
          }
        } else if (nodeIsNew) {
          delete node;
        }
        break;
      }
      default:  // Committed, and invalid states, contribute nothing
        break;
    }
  }

  status = resetDocumentTime();
  if (status != KVC_STATUS_OK) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Failed to reset the kvc document time for the modified document %s.", subdomain);
    return status;
  }
  return KVC_STATUS_OK;
}

bool KVCacheDocument::removeKeysOfNode(const char* id, const std::set<std::string>& keys) {
  TiXmlElement* node = nodeIndex.find(rootElement, id);
  if (node == nullptr) return false;
  KVCacheChildIndex nodeKeys;
  for (const std::string& key : keys) nodeKeys.removeChild(node, key.c_str());
  // Keys that others committed keep the node; without them it goes, as the
  // session's deletion of its last key asked.
  if (node->FirstChildElement() == nullptr) {
    nodeIndex.removing(node);
    rootElement->RemoveChild(node);
  }
  return true;
}

bool KVCacheDocument::holdsSubdomains() const {
  if (rootElement == nullptr) return false;
  for (const TiXmlElement* node = rootElement->FirstChildElement(); node != nullptr;
       node = node->NextSiblingElement()) {
    const char* id = node->Attribute("id");
    if (id == nullptr || std::strcmp(id, kKVCMetaNodeID) != 0) return true;
  }
  return false;
}

KVCacheStatus KVCacheDocument::printStored(std::string& text) {
  if (xmlDocument == nullptr) return KVC_STATUS_PRINT_FAILED;
  try {
    text = kvcPrintStored(*xmlDocument);
    return KVC_STATUS_OK;
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_PRINT_FAILED;
  }
}
