/*
 * KVCache status codes, log levels, the session handle and the basic types
 * shared by every interface of the library.  Plain C; usable from C and C++.
 *
 * Every operation returns a KVCacheStatus: 0 is success, every other value
 * is one of the constants below.  Codes are grouped by their high byte:
 * small generic codes, 0x2xx lookups, 0x3xx file store, 0x4xx documents,
 * 0x5xx store key.
 */
#ifndef KVCACHE_STATUS_H
#define KVCACHE_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t KVCacheStatus;

/* Session type chosen by the client; stored and reported back, never read. */
typedef uint32_t KVCacheType;

enum {
  KVC_STATUS_OK = 0x0,
  KVC_STATUS_MISSING_OBJECT = 0x1, /* an internal object that must exist is missing */
  KVC_STATUS_UNUSABLE_CONTENT =
      0x2, /* content that cannot be used, or an exception in file handling */
  KVC_STATUS_OBJECT_ALLOC_FAILED = 0x3,  /* an internal object could not be allocated */
  KVC_STATUS_INVALID_ARGUMENT = 0x4,     /* bad handle, empty argument, unusable name or list */
  KVC_STATUS_NULL_ARGUMENT = 0x5,        /* a required pointer argument is null */
  KVC_STATUS_OUT_OF_MEMORY = 0x7,        /* memory could not be allocated */
  KVC_STATUS_NULL_LIST_ADDRESS = 0x8,    /* KVCacheFreeKVStringList got no list variable */
  KVC_STATUS_COMMIT_FAILED = 0xA,        /* a changed document could not be written or deleted */
  KVC_STATUS_INHERITED_SESSION = 0xB,    /* a session inherited across fork() */
  KVC_STATUS_SESSION_BUSY = 0xC,         /* the session is inside a call on this same thread */
  KVC_STATUS_NOT_FOUND = 0x207,          /* no such subdomain, key or record */
  KVC_STATUS_NO_STORE_FILE = 0x301,      /* the store has no (or an empty) file for the subdomain */
  KVC_STATUS_READ_FAILED = 0x302,        /* reading the file failed */
  KVC_STATUS_UNREADABLE = 0x304,         /* the file exists but is not readable */
  KVC_STATUS_EMPTY_NAME_OR_TEXT = 0x307, /* empty file name, or empty text to write */
  KVC_STATUS_SIZE_UNKNOWN = 0x309,       /* the size of the file could not be determined */
  KVC_STATUS_STORE_NOT_CREATED = 0x30A,  /* the store folder could not be created */
  KVC_STATUS_STORE_NOT_WRITABLE = 0x30B, /* the store folder is not writable */
  KVC_STATUS_OPEN_OR_LOCK_FAILED = 0x30C, /* the file could not be opened or locked */
  KVC_STATUS_CIPHER_FAILED = 0x30D,       /* the cipher failed while sealing */
  KVC_STATUS_DELETE_FAILED = 0x30F,       /* the file could not be deleted */
  KVC_STATUS_READ_NO_MEMORY = 0x310,      /* no memory for the file's content */
  KVC_STATUS_STORE_MISSING = 0x31B,       /* the store folder does not exist */
  KVC_STATUS_ALREADY_INITIALIZED = 0x401, /* the document is already initialised */
  KVC_STATUS_BAD_DOCUMENT_ARGUMENT =
      0x403,                       /* invalid argument to initialising or merging a document */
  KVC_STATUS_PRINT_FAILED = 0x404, /* the document could not be printed */
  KVC_STATUS_INVALID_STORED_VALUE = 0x405, /* a stored value is invalid */
  KVC_STATUS_DAMAGED_DOCUMENT = 0x406,     /* the text does not parse as XML */
  KVC_STATUS_CLOCK_UPDATE_FAILED = 0x408,  /* a cached document's time stamp could not be updated */
  KVC_STATUS_KEY_UNAVAILABLE = 0x500,      /* 0x500 | low byte of the key provider's status */
  KVC_STATUS_KEY_REFUSED = 0x550           /* the cipher rejected the store key */
};

/*
 * A session handle: points to an opaque session object.  Valid from a
 * successful create until the close of the session; never pass it again
 * after closing it.
 */
#ifdef __cplusplus
class KVCache;
#else
typedef struct KVCache KVCache;
#endif
typedef KVCache* KVCacheSessionRef;

/* Log levels; only these three are ever emitted. */
typedef enum KVCLogLevel {
  KVC_LOG_ERROR = 2,   /* text begins with "ERROR:" */
  KVC_LOG_WARNING = 3, /* text begins with "Warn:" */
  KVC_LOG_INFO = 4     /* information and diagnostics, no prefix */
} KVCLogLevel;

/*
 * Client logging callback.  Called synchronously on the thread that called
 * into the library (also while a commit holds a file lock).  The message is
 * valid only during the call.
 */
typedef void (*KVCLoggingFunction)(KVCLogLevel level, const char* message);

#ifdef __cplusplus
}
#endif

#endif /* KVCACHE_STATUS_H */
