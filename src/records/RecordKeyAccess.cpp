/*
 * Resolves a subdomain and a key to the XML element that holds a record, in two steps: first the
 * subdomain's entry, then the key's entry under it. Both paths treat an entry marked as removed
 * like a missing one. The read path then reports that nothing was found, while RecordKeyWriter
 * asks the document for a new entry and remembers that it did. A write calls open(), fills
 * keyElement() and calls finish(); if it ends before finish() succeeds, the destructor discards
 * the new entries.
 */
#include "records/RecordKeyAccess.h"

#include "document/KVCacheDocument.h"
#include "document/KVCacheSubDomain.h"
#include "document/KVCacheSubDomainChild.h"
#include "support/KVCacheLog.h"

namespace {

bool isRemoved(KVC_OpCode code) { return code == KVC_OpCode_Removed; }

// Destroys a record made in this write that was never attached, with its
// element.  An element that has a parent belongs to the tree and stays.
template <typename Record>
void discardUnattached(Record*& record, TiXmlElement* element) {
  // An entry whose op code has moved on from New is left alone, as is a null one.
  if (record == nullptr || record->opCode != KVC_OpCode_New) return;
  if (element != nullptr && element->Parent() == nullptr) delete element;
  delete record;
  record = nullptr;
}

}  // namespace

// The caller's element pointer is set on success alone; on the other paths it keeps its earlier
// value.
KVCacheStatus findRecordKeyElement(KVCacheDocument& document, const char* subdomain,
                                   const char* key, const KVCRecordReadMessages& messages,
                                   TiXmlElement** outKeyElement) {
  KVCacheSubDomain* node = nullptr;
  KVCacheStatus status = document.getSubDomainRecord(subdomain, &node);
  if (status != KVC_STATUS_OK) {
    kvcLog(messages.nodeLookupFailed.level, messages.nodeLookupFailed.format,
           static_cast<int>(status));
    return status;
  }
  if (node == nullptr || isRemoved(node->opCode)) {
    kvcLog(messages.noNode.level, messages.noNode.format, subdomain);
    return KVC_STATUS_NOT_FOUND;
  }
  KVCacheSubDomainChild* keyRecord = nullptr;
  status = document.getSubDomainChildRecord(node, key, &keyRecord);
  if (status != KVC_STATUS_OK) {
    kvcLog(messages.keyLookupFailed.level, messages.keyLookupFailed.format,
           static_cast<int>(status));
    return status;
  }
  if (keyRecord == nullptr || isRemoved(keyRecord->opCode)) {
    kvcLog(messages.noKey.level, messages.noKey.format, subdomain);
    return KVC_STATUS_NOT_FOUND;
  }
  if (keyRecord->keyElement == nullptr) {
    kvcLog(messages.noKeyElement.level, "%s", messages.noKeyElement.format);
    return KVC_STATUS_MISSING_OBJECT;
  }
  *outKeyElement = keyRecord->keyElement;
  return KVC_STATUS_OK;
}

// Keeps the two string pointers and the document reference without copying, so all three must
// outlive the writer.
RecordKeyWriter::RecordKeyWriter(KVCacheDocument& document, const char* subdomain, const char* key)
    : m_document(document), m_subdomain(subdomain), m_key(key) {}

RecordKeyWriter::~RecordKeyWriter() {
  // The created flags are needed besides the op code test: an entry found by lookup may itself
  // still be New from an earlier write, and that one must not be deleted.
  if (m_createdKey) discardUnattached(m_keyRecord, m_keyRecord ? m_keyRecord->keyElement : nullptr);
  if (m_createdNode) discardUnattached(m_node, m_node ? m_node->nodeElement : nullptr);
}

// Passes the status whether or not the format has a %d, which lets a record leave the number out
// of its text.
void RecordKeyWriter::logLine(const KVCRecordLogLine& line, KVCacheStatus status) const {
  kvcLog(line.level, line.format, static_cast<int>(status));
}

KVCacheStatus RecordKeyWriter::open(const KVCRecordWriteMessages& messages) {
  KVCacheStatus status = m_document.getSubDomainRecord(m_subdomain, &m_node);
  if (status != KVC_STATUS_OK) {
    m_node = nullptr;
    logLine(messages.nodeLookupFailed, status);
    return status;
  }
  if (m_node == nullptr || isRemoved(m_node->opCode)) {
    // Drops the removed entry first, so that a non-null pointer after the next call can only be a
    // newly created one.
    m_node = nullptr;
    status = m_document.getNewSubDomainRecord(m_subdomain, &m_node);
    // Set before the status is examined, so that an entry returned together with a failure status
    // is still discarded.
    m_createdNode = m_node != nullptr;
    if (status != KVC_STATUS_OK) {
      kvcLog(messages.nodeCreateFailed.level, "%s", messages.nodeCreateFailed.format);
      return status;
    }
    if (m_node == nullptr) {
      kvcLog(messages.nodeMissing.level, "%s", messages.nodeMissing.format);
      return KVC_STATUS_MISSING_OBJECT;
    }
  }

  // Runs for a newly created node too, so both cases share the code below.
  status = m_document.getSubDomainChildRecord(m_node, m_key, &m_keyRecord);
  if (status != KVC_STATUS_OK) {
    m_keyRecord = nullptr;
    logLine(messages.keyLookupFailed, status);
    return status;
  }
  if (m_keyRecord == nullptr || isRemoved(m_keyRecord->opCode)) {
    // Same handling as for the node: forget the removed entry, create a new one and note that this
    // writer made it.
    m_keyRecord = nullptr;
    status = m_document.getNewSubDomainChildRecord(m_key, &m_keyRecord);
    m_createdKey = m_keyRecord != nullptr;
    if (status != KVC_STATUS_OK) {
      kvcLog(messages.keyCreateFailed.level, "%s", messages.keyCreateFailed.format);
      return status;
    }
    if (m_keyRecord == nullptr) {
      kvcLog(messages.keyMissing.level, "%s", messages.keyMissing.format);
      return KVC_STATUS_MISSING_OBJECT;
    }
  }
  if (m_keyRecord->keyElement == nullptr) {
    kvcLog(messages.noKeyElement.level, "%s", messages.noKeyElement.format);
    return KVC_STATUS_MISSING_OBJECT;
  }
  return KVC_STATUS_OK;
}

// Null before open() has found or created the key entry.
TiXmlElement* RecordKeyWriter::keyElement() const {
  return m_keyRecord != nullptr ? m_keyRecord->keyElement : nullptr;
}

KVCacheStatus RecordKeyWriter::finish() {
  // When the records cannot be filed nothing was attached: the write fails
  // and the destructor discards the new records, instead of reporting a
  // record that the document does not hold.
  KVCacheStatus status =
      m_document.updateOpcodesWhileSetting(m_subdomain, m_node, m_key, m_keyRecord);
  // Returning with the flags still set is what makes the destructor discard the new entries;
  // clearing them below marks the document as their owner.
  if (status != KVC_STATUS_OK) return status;
  m_createdNode = false;
  m_createdKey = false;
  return KVC_STATUS_OK;
}
