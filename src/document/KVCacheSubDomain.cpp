#include "document/KVCacheSubDomain.h"

#include <memory>
#include <new>
#include <vector>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheSubDomainChild.h"
#include "support/KVCacheLog.h"

KVCacheSubDomain::KVCacheSubDomain(TiXmlElement* nodeElement, KVC_OpCode opCode)
    : opCode(opCode), nodeElement(nodeElement) {}

KVCacheSubDomain::~KVCacheSubDomain() {
  for (auto& entry : children) delete entry.second;
  for (auto& entry : deletedKeys) delete entry.second;
  children.clear();
  deletedKeys.clear();
  opCode = KVC_OpCode_Committed;
  nodeElement = nullptr;
}

KVCacheSubDomainChild* KVCacheSubDomain::getChild(const char* key) {
  if (key == nullptr) return nullptr;
  auto found = children.find(key);
  return found != children.end() ? found->second : nullptr;
}

KVCacheStatus KVCacheSubDomain::addChild(const char* key, KVCacheSubDomainChild* record) {
  if (key == nullptr || record == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  try {
    auto slot = children.try_emplace(key, nullptr).first;
    if (slot->second != record) delete slot->second;
    slot->second = record;
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

bool KVCacheSubDomain::deleteChildKey(const char* key) {
  if (key == nullptr) return false;
  try {
    deletedKeys.try_emplace(key, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto found = children.find(key);  // no allocation: transparent lookup
  if (found != children.end()) {
    delete found->second;
    children.erase(found);
  }
  return true;
}

bool KVCacheSubDomain::deleteAllKeys() {
  for (auto& entry : children) delete entry.second;
  for (auto& entry : deletedKeys) delete entry.second;
  children.clear();
  deletedKeys.clear();
  opCode = KVC_OpCode_Removed;
  return true;
}

KVCacheStatus KVCacheSubDomain::setCommitted() {
  opCode = KVC_OpCode_Committed;
  for (auto& entry : deletedKeys) delete entry.second;
  deletedKeys.clear();
  for (auto& entry : children)
    if (entry.second != nullptr) entry.second->opCode = KVC_OpCode_Committed;
  return KVC_STATUS_OK;
}

namespace {

// A deep copy of node that, unlike TiXmlNode::Clone, leaves nothing behind
// when memory runs out part-way (it throws std::bad_alloc then).  Null only
// for a document node, which is never a child.
std::unique_ptr<TiXmlNode> copyNode(const TiXmlNode& node) {
  if (const TiXmlText* text = node.ToText()) {
    auto copy = std::make_unique<TiXmlText>(text->Value());
    copy->SetCDATA(text->CDATA());
    return copy;
  }
  if (const TiXmlComment* comment = node.ToComment()) {
    auto copy = std::make_unique<TiXmlComment>();
    copy->SetValue(comment->Value());
    return copy;
  }
  if (const TiXmlUnknown* unknown = node.ToUnknown()) {
    auto copy = std::make_unique<TiXmlUnknown>();
    copy->SetValue(unknown->Value());
    return copy;
  }
  if (const TiXmlDeclaration* declaration = node.ToDeclaration()) {
    return std::make_unique<TiXmlDeclaration>(declaration->Version(), declaration->Encoding(),
                                              declaration->Standalone());
  }
  const TiXmlElement* element = node.ToElement();
  if (element == nullptr) return nullptr;  // a document is never a child
  auto copy = std::make_unique<TiXmlElement>(element->Value());
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next())
    copy->SetAttribute(attribute->Name(), attribute->Value());
  for (const TiXmlNode* child = element->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    std::unique_ptr<TiXmlNode> childCopy = copyNode(*child);
    if (childCopy != nullptr) copy->LinkEndChild(childCopy.release());
  }
  return copy;
}

// Gives targetKey deep copies of sourceKey's child elements in place of all
// its children.  The copies are made first, so a failure leaves targetKey as
// it was.
KVCacheStatus replaceChildElements(const TiXmlElement* sourceKey, TiXmlElement* targetKey) {
  std::vector<std::unique_ptr<TiXmlNode>> copies;
  try {
    for (const TiXmlElement* child = sourceKey->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
      copies.push_back(copyNode(*child));
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_WARNING, "Warn:Failed to create a clone of sudomain child's child.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  targetKey->Clear();
  for (auto& copy : copies) targetKey->LinkEndChild(copy.release());
  return KVC_STATUS_OK;
}

// Gives targetKey the text: in its first child when that is a text node,
// otherwise in a new text node appended as its last child.
KVCacheStatus storeText(TiXmlElement* targetKey, const char* text) {
  TiXmlNode* first = targetKey->FirstChild();
  TiXmlText* textNode = first != nullptr ? first->ToText() : nullptr;
  try {
    if (textNode == nullptr) {
      textNode = new TiXmlText(text);
      targetKey->LinkEndChild(textNode);
    } else {
      textNode->SetValue(text);
    }
    kvcChooseTextForm(textNode);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_WARNING, "Warn:Failed to create TiXmlText.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

}  // namespace

KVCacheStatus KVCacheSubDomain::applyChangesIntoXMLElement(TiXmlElement* targetNode) {
  if (targetNode == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  // One index of the target's keys serves every change below, so the merge
  // costs no more than linear time in the keys of the node.
  KVCacheChildIndex targetKeys;
  for (const auto& entry : deletedKeys) targetKeys.removeChild(targetNode, entry.first.c_str());

  for (const auto& entry : children) {
    const char* key = entry.first.c_str();
    const KVCacheSubDomainChild* record = entry.second;
    if (record == nullptr) continue;
    TiXmlElement* targetKey = targetKeys.find(targetNode, key);
    switch (record->opCode) {
      case KVC_OpCode_Removed:
        if (targetKey != nullptr) {
          targetKeys.removing(targetKey);
          targetNode->RemoveChild(targetKey);
        } else {
          kvcLog(KVC_LOG_WARNING,
                 "Warn:\t\t\t %s: No subdomain found, assuming it is already deleted.", key);
        }
        break;
      case KVC_OpCode_New:
      case KVC_OpCode_Added:
      case KVC_OpCode_Updated: {
        if (targetKey == nullptr) {
          targetKey = newElementWithID("key", key);
          if (targetKey == nullptr) {
            kvcLog(KVC_LOG_INFO, "Failed to Allocate Memory for new Subdomain.");
            return KVC_STATUS_OUT_OF_MEMORY;
          }
          targetNode->LinkEndChild(targetKey);
          targetKeys.appended(targetKey);
        }
        const TiXmlElement* cachedKey = record->keyElement;
        const char* text = getElementText(cachedKey);
        KVCacheStatus status = KVC_STATUS_OK;
        if (cachedKey != nullptr && cachedKey->FirstChildElement() != nullptr) {
          status = replaceChildElements(cachedKey, targetKey);
          if (status != KVC_STATUS_OK) return status;
          status = storeText(targetKey, text);
        } else {
          // A plain value: the key gets it as a value write gives it, also
          // when the stored key held a typed record.
          try {
            setElementText(targetKey, text);
          } catch (const std::bad_alloc&) {
            kvcLog(KVC_LOG_WARNING, "Warn:Failed to create TiXmlText.");
            status = KVC_STATUS_OUT_OF_MEMORY;
          }
        }
        if (status != KVC_STATUS_OK) return status;
        break;
      }
      default:  // Committed, and invalid states, contribute nothing
        break;
    }
  }
  return KVC_STATUS_OK;
}
