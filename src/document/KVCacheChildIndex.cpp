/*
 * Answers id lookups among one parent's children from a hash map filled on the first find(), and
 * falls back to a plain scan when memory runs out. appended() and removing() keep a built map in
 * step with the tree; on an unbuilt one they do nothing, because the next build reads the children
 * afresh.
 */
#include "document/KVCacheChildIndex.h"

#include <new>

#include "document/KVCacheElementLookup.h"

TiXmlElement* KVCacheChildIndex::find(TiXmlElement* parent, const char* id) {
  if (parent == nullptr || id == nullptr) return nullptr;
  if (!m_built && !build(parent)) return getChildElementWithID(parent, id);
  try {
    auto found = m_first.find(id);
    return found != m_first.end() ? found->second : nullptr;
  } catch (const std::bad_alloc&) {  // the key string for the lookup
    return getChildElementWithID(parent, id);
  }
}

bool KVCacheChildIndex::build(TiXmlElement* parent) {
  try {
    for (TiXmlElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      const char* childID = child->Attribute("id");
      if (childID == nullptr) continue;
      // try_emplace keeps the entry already there: ids a, b, a leave the first a in the map and
      // set the flag.
      if (!m_first.try_emplace(childID, child).second) m_duplicates = true;
    }
  } catch (const std::bad_alloc&) {
    reset();
    return false;
  }
  m_built = true;
  return true;
}

void KVCacheChildIndex::appended(TiXmlElement* child) {
  if (!m_built || child == nullptr) return;
  const char* childID = child->Attribute("id");
  if (childID == nullptr) return;
  try {
    // An earlier child with the same id stays the first one.
    if (!m_first.try_emplace(childID, child).second) m_duplicates = true;
  } catch (const std::bad_alloc&) {
    reset();
  }
}

void KVCacheChildIndex::removing(TiXmlElement* child) {
  if (!m_built || child == nullptr) return;
  const char* childID = child->Attribute("id");
  if (childID == nullptr) return;
  try {
    auto found = m_first.find(childID);
    if (found == m_first.end() || found->second != child) return;  // a later duplicate
    // The flag covers the whole parent, so removing a child with a unique id resets the index too.
    if (m_duplicates) {
      reset();
    } else {
      m_first.erase(found);
    }
  } catch (const std::bad_alloc&) {
    reset();
  }
}

bool KVCacheChildIndex::removeChild(TiXmlElement* parent, const char* id) {
  TiXmlElement* child = find(parent, id);
  if (child == nullptr) return false;
  // Must come before RemoveChild, which destroys the element whose id removing() reads.
  removing(child);
  return parent->RemoveChild(child);
}

void KVCacheChildIndex::reset() {
  m_first.clear();
  m_built = false;
  m_duplicates = false;
}
