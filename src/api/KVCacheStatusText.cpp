// Short texts for every status code.
#include "api/KVCacheSessionInterface.h"

// Each path returns a string literal, so the caller must not free or change the text. The result
// is never null: a code that nothing matches gives "unknown status".
extern "C" const char* KVCacheStatusText(KVCacheStatus status) {
  switch (status) {
    case KVC_STATUS_OK:
      return "success";
    case KVC_STATUS_MISSING_OBJECT:
      return "internal object missing";
    case KVC_STATUS_UNUSABLE_CONTENT:
      return "content cannot be used";
    case KVC_STATUS_OBJECT_ALLOC_FAILED:
      return "internal object could not be allocated";
    // One code covers a bad handle and a refused argument, such as a store root that is too long,
    // so the text names both.
    case KVC_STATUS_INVALID_ARGUMENT:
      return "invalid argument or session handle";
    case KVC_STATUS_NULL_ARGUMENT:
      return "null argument";
    case KVC_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case KVC_STATUS_NULL_LIST_ADDRESS:
      return "no list variable given";
    // KVCacheCloseSession can return this after it has destroyed the session, so the text does not
    // mean that the handle can still be used.
    case KVC_STATUS_COMMIT_FAILED:
      return "commit failed for at least one subdomain";
    case KVC_STATUS_INHERITED_SESSION:
      return "session belongs to another process (inherited across fork)";
    case KVC_STATUS_SESSION_BUSY:
      return "session is in use by a call on this thread";
    case KVC_STATUS_NOT_FOUND:
      return "not found";
    case KVC_STATUS_NO_STORE_FILE:
      return "no such subdomain in the store";
    case KVC_STATUS_READ_FAILED:
      return "store file cannot be read";
    case KVC_STATUS_UNREADABLE:
      return "store file is not readable";
    case KVC_STATUS_EMPTY_NAME_OR_TEXT:
      return "empty file name or text";
    case KVC_STATUS_SIZE_UNKNOWN:
      return "size of the store file unknown";
    case KVC_STATUS_STORE_NOT_CREATED:
      return "store folder cannot be created";
    case KVC_STATUS_STORE_NOT_WRITABLE:
      return "store folder is not writable";
    case KVC_STATUS_OPEN_OR_LOCK_FAILED:
      return "store file cannot be opened or locked";
    case KVC_STATUS_CIPHER_FAILED:
      return "signature encryption failed";
    case KVC_STATUS_DELETE_FAILED:
      return "store file cannot be deleted";
    case KVC_STATUS_READ_NO_MEMORY:
      return "out of memory reading a store file";
    case KVC_STATUS_STORE_MISSING:
      return "store folder does not exist";
    case KVC_STATUS_ALREADY_INITIALIZED:
      return "document already initialised";
    case KVC_STATUS_BAD_DOCUMENT_ARGUMENT:
      return "invalid document argument";
    case KVC_STATUS_PRINT_FAILED:
      return "document cannot be printed";
    case KVC_STATUS_INVALID_STORED_VALUE:
      return "invalid stored value";
    case KVC_STATUS_DAMAGED_DOCUMENT:
      return "damaged document";
    case KVC_STATUS_CLOCK_UPDATE_FAILED:
      return "time stamp could not be updated";
    case KVC_STATUS_KEY_REFUSED:
      return "store key refused by the cipher";
    // Leaves the switch rather than returning, because the key failures span a range of codes that
    // one case label cannot match.
    default:
      break;
  }
  // The mask clears the low byte, so KVC_STATUS_KEY_UNAVAILABLE plus any detail from 0x00 to 0xFF
  // gives this text; that needs a constant whose own low byte is zero. A code with its own case
  // above never gets here.
  if ((status & 0xFFFFFF00u) == KVC_STATUS_KEY_UNAVAILABLE) return "store key unavailable";
  return "unknown status";
}
