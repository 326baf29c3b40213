// KVCacheChildIndex: finds the child elements of one parent by their "id"
// attribute without scanning the children again for every lookup.
//
// find() answers exactly what getChildElementWithID answers -- the first
// child in document order whose id matches -- provided that every change to
// the parent's children is reported: appended() after a child is linked as
// the last child, removing() before a child is unlinked.  The index is built
// by the first find().  When memory runs out while it is built or updated it
// forgets itself and the next find() scans again, so a failed allocation
// never changes an answer.
//
// Not thread-safe; owned by the document or record that owns the parent.
#ifndef KVCACHE_DOCUMENT_KVCACHECHILDINDEX_H
#define KVCACHE_DOCUMENT_KVCACHECHILDINDEX_H

#include <tinyxml.h>

#include <string>
#include <unordered_map>

class KVCacheChildIndex {
 public:
  KVCacheChildIndex() = default;
  KVCacheChildIndex(const KVCacheChildIndex&) = delete;
  KVCacheChildIndex& operator=(const KVCacheChildIndex&) = delete;

  // The first child of parent whose id equals id, or null.  parent must be
  // the same element on every call (until reset()).
  TiXmlElement* find(TiXmlElement* parent, const char* id);
  // child has just been linked as the last child of the parent.
  void appended(TiXmlElement* child);
  // child is about to be unlinked from the parent.
  void removing(TiXmlElement* child);
  // What deleteChildElement does, through the index: removes and destroys
  // the first child of parent with that id; false when there is none.
  bool removeChild(TiXmlElement* parent, const char* id);
  // Forgets everything; the next find() scans again.
  void reset();

 private:
  bool build(TiXmlElement* parent);

  std::unordered_map<std::string, TiXmlElement*> m_first;
  bool m_built = false;
  // Some id occurs more than once: removing the first occurrence needs a
  // rescan to find the next one, so the index is forgotten then.
  bool m_duplicates = false;
};

#endif  // KVCACHE_DOCUMENT_KVCACHECHILDINDEX_H
