/*
 * Finds, creates, reads and rewrites the id-carrying elements of a TinyXML tree. Removal uses the
 * same first-match scan as lookup, so among children sharing an id only the first is reached. A
 * write settles the text's printed form right after setting its value, because that choice depends
 * on both the new value and the node's existing CDATA flag.
 */
#include "document/KVCacheElementLookup.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

TiXmlElement* getChildElementWithID(TiXmlElement* parent, const char* id) {
  if (parent == nullptr || id == nullptr) return nullptr;
  for (TiXmlElement* child = parent->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* childID = child->Attribute("id");
    if (childID != nullptr && std::strcmp(childID, id) == 0) return child;
  }
  return nullptr;
}

TiXmlElement* getChildElement(TiXmlElement* parent, const char* /*name*/, const char* id) {
  return getChildElementWithID(parent, id);
}

bool deleteChildElement(TiXmlElement* parent, const char* id) {
  TiXmlElement* child = getChildElementWithID(parent, id);
  // A null parent gives a null child, so the short circuit keeps parent from being dereferenced.
  return child != nullptr && parent->RemoveChild(child);
}

TiXmlElement* newElementWithID(const char* name, const char* id) {
  if (name == nullptr || id == nullptr) return nullptr;
  TiXmlElement* element = nullptr;
  try {
    element = new TiXmlElement(name);
    element->SetAttribute("id", id);
  } catch (const std::bad_alloc&) {
    // When SetAttribute throws, this frees the new element; when the allocation itself threw,
    // element is still null and delete does nothing.
    delete element;
    return nullptr;
  }
  return element;
}

const char* getElementText(const TiXmlElement* element) {
  if (element == nullptr) return "";
  const TiXmlNode* first = element->FirstChild();
  const TiXmlText* text = first != nullptr ? first->ToText() : nullptr;
  return text != nullptr ? text->Value() : "";
}

void setElementText(TiXmlElement* element, const char* value) {
  TiXmlNode* first = element->FirstChild();
  if (TiXmlText* text = first != nullptr ? first->ToText() : nullptr) {
    text->SetValue(value);
    kvcChooseTextForm(text);
    return;
  }
  // Built before Clear, so running out of memory here throws while the old children are still in
  // place.
  std::unique_ptr<TiXmlText> text(new TiXmlText(value));
  kvcChooseTextForm(text.get());
  element->Clear();
  element->LinkEndChild(text.release());
}

bool kvcIsBlankValue(const char* value) {
  if (value == nullptr || *value == '\0') return false;
  for (const char* c = value; *c != '\0'; ++c) {
    if (std::strchr(" \t\n\v\f\r", *c) == nullptr) return false;
  }
  return true;
}

void kvcChooseTextForm(TiXmlText* text) {
  if (text == nullptr) return;
  const char* value = text->Value();
  // For example, "a]]>b" set on a CDATA node gives false || (true && false), hence plain text.
  text->SetCDATA(kvcIsBlankValue(value) || (text->CDATA() && std::strstr(value, "]]>") == nullptr));
}

void kvcEnsureXmlSettings() {
  static std::once_flag once;
  std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });
}
