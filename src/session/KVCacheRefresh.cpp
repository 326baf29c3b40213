// KVCache::refresh: a long-lived session catches up with what other
// sessions committed, without committing or losing its own changes.
//
// A subdomain the session only read is forgotten: its document (or stored
// text) is destroyed, so the next call that touches the subdomain loads the
// file again.  A subdomain the session changed -- a document in state added,
// updated or removed, or a stored text with values set -- keeps its whole
// snapshot, so that its pending changes still commit by the merge of every
// commit, and values borrowed from it stay valid.
#include "document/KVCacheDocument.h"
#include "session/KVCacheSession.h"

namespace {

bool isChanged(const KVCacheDocument* document) {
  if (document == nullptr) return false;
  const KVC_OpCode opCode = document->getOpCode();
  return opCode != KVC_OpCode_Committed && opCode != KVC_OpCode_New;
}

}  // namespace

KVCacheStatus KVCache::refresh() {
  for (auto entry = m_documents.begin(); entry != m_documents.end();) {
    if (isChanged(entry->second)) {
      ++entry;
      continue;
    }
    // A stored text whose document was built goes with the document.
    auto stored = m_storedTexts.find(entry->first);
    if (stored != m_storedTexts.end() && stored->second.parsed) m_storedTexts.erase(stored);
    delete entry->second;
    entry = m_documents.erase(entry);
  }
  for (auto entry = m_storedTexts.begin(); entry != m_storedTexts.end();) {
    // A text parsed into a changed document stays with it; one with values
    // set holds changes itself.
    if (entry->second.parsed || entry->second.hasSetValues())
      ++entry;
    else
      entry = m_storedTexts.erase(entry);
  }
  return KVC_STATUS_OK;
}
