// The change state of a document, a subdomain node's change entry or a key's.
#ifndef KVCACHE_DOCUMENT_KVCACHEOPCODE_H
#define KVCACHE_DOCUMENT_KVCACHEOPCODE_H

#include <cstdint>

enum KVC_OpCode : uint32_t {
  KVC_OpCode_Committed = 0,  // as read (or merged); nothing to write
  KVC_OpCode_New = 1,        // created, not yet attached / initialised
  KVC_OpCode_Added = 2,      // attached / created in this session
  KVC_OpCode_Updated = 3,    // existing, changed in this session
  KVC_OpCode_Removed = 4     // deleted in this session
};
// Values of 5 or more are invalid and behave like KVC_OpCode_Committed.

#endif  // KVCACHE_DOCUMENT_KVCACHEOPCODE_H
