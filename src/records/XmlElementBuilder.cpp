/*
 * Builds small XML elements, each holding one text child, and collects them in a list until they
 * are given a parent. The number builders print their value and go through the string builder, so
 * the failure handling sits in one place. Ownership moves from the builder to the list and then to
 * the parent, and a pointer must be given up at each step to avoid a double delete.
 */
#include "records/XmlElementBuilder.h"

#include <new>

#include "document/KVCacheElementLookup.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {
// The longest number printed, "-2147483648", needs 12 bytes with its terminator.
constexpr size_t kNumberBufferSize = 64;
}  // namespace

TiXmlElement* kvcNewElement(const char* name) {
  try {
    return new TiXmlElement(name);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TiXmlText* kvcNewText(const char* value) {
  try {
    TiXmlText* text = new TiXmlText(value);
    // A text of white space alone survives the parse only as CDATA.
    kvcChooseTextForm(text);
    return text;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

KVCacheStatus addChildElementWithNodeAndStringValue(KVCElementList& list, const char* name,
                                                    const char* id, const char* value) {
  // A null value would make the text node unconstructible; it is refused
  // like a null name.
  if (name == nullptr || value == nullptr) {
    kvcLog(KVC_LOG_INFO, "addChildElementWithNodeAndIntValue Null Arguments.");
    return KVC_STATUS_MISSING_OBJECT;
  }
  TiXmlElement* element = kvcNewElement(name);
  if (element == nullptr) {
    kvcLog(KVC_LOG_INFO, "Failed to allocate memory for nodeElement.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  TiXmlText* text = kvcNewText(value);
  if (text == nullptr) {
    kvcLog(KVC_LOG_INFO, "Failed to allocate memory for valueElement.");
    delete element;
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  try {
    if (id != nullptr) element->SetAttribute("id", id);
    element->LinkEndChild(text);
    // The element now owns the text and deletes it with itself. Without this reset, a failing
    // push_back would have the handler delete the text twice.
    text = nullptr;
    list.push_back(element);
  } catch (const std::bad_alloc&) {
    delete text;
    delete element;
    kvcLog(KVC_LOG_INFO, "Failed to allocate memory for nodeElement.");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus addChildElementWithNodeAndIntValue(KVCElementList& list, const char* name,
                                                 const char* id, int32_t value) {
  char buffer[kNumberBufferSize];
  ovu_snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
  return addChildElementWithNodeAndStringValue(list, name, id, buffer);
}

KVCacheStatus addChildElementWithNodeAndUnsignedIntValue(KVCElementList& list, const char* name,
                                                         const char* id, uint32_t value) {
  char buffer[kNumberBufferSize];
  // The cast makes the argument match "%lu" whatever the width of unsigned long.
  ovu_snprintf(buffer, sizeof buffer, "%lu", static_cast<unsigned long>(value));
  return addChildElementWithNodeAndStringValue(list, name, id, buffer);
}

void addElementListToParentElement(TiXmlElement* parent, KVCElementList& list) {
  if (parent == nullptr) return;  // the list stays with its holder
  for (TiXmlElement* element : list) parent->LinkEndChild(element);
  // Emptying the list matters: a later destroyElementList would otherwise delete elements the
  // parent owns.
  list.clear();
}

void destroyElementList(KVCElementList& list) {
  for (TiXmlElement* element : list) delete element;
  list.clear();
}
