// What a watcher remembers of the committed state of the store, and how two
// such states differ.
//
// A subdomain's snapshot is read from its own store file: the key elements
// of its node, printed, split into plain values and typed records
// ("__radava__", "__asn_prod_info__").  The features snapshot is read from
// the features document: the printed node of every subdomain that has one.
// Comparing printed elements tells any change of id, text or structure;
// the meta node (whose time stamp every commit changes) is not part of
// either.
//
// Files are read through the store's locked read (by name, in the store
// folder as the folder chain opens it), which waits while a
// commit holds the file's exclusive lock and takes a complete journal in
// place of a file whose write did not finish, so a snapshot is always a
// committed state.  Reading changes nothing in the store: a damaged file is
// left where it is and reads as no file.
#ifndef KVCACHE_WATCH_KVCACHEWATCHSNAPSHOT_H
#define KVCACHE_WATCH_KVCACHEWATCHSNAPSHOT_H

#include <cstdint>
#include <map>
#include <string>

#include "KVCacheStatus.h"

class KVCacheStore;

struct KVCacheWatchSnapshot {
  bool present = false;                        // the subdomain's file holds a document
  std::map<std::string, std::string> values;   // key id -> printed key element
  std::map<std::string, std::string> records;  // typed-record key id -> printed key element
};

// Subdomain id -> printed node of the features document.
using KVCacheFeaturesSnapshot = std::map<std::string, std::string>;

// Reads the store file fileName (of subdomain) through the store's plain
// read, which reaches the store folder through the folder chain as every
// session does.  0 with out set (present false when there is no store
// folder, no file, an empty one or a damaged one); any other status when
// the file could not be read now (it may be locked past the lock time out,
// be no plain file, or the chain may be refused): out is unchanged and the
// read is worth trying again.  May throw std::bad_alloc.
KVCacheStatus readSubdomainSnapshot(KVCacheStore& store, const std::string& subdomain,
                                    const std::string& fileName, KVCacheWatchSnapshot& out);
// The same for the features document, named fileName.
KVCacheStatus readFeaturesSnapshot(KVCacheStore& store, const std::string& fileName,
                                   KVCacheFeaturesSnapshot& out);

// The KVC_WATCH_* bits of what differs from before to after: deleted when
// the file went; values and records as their elements differ.  A file that
// appears reports values when it holds no typed record, so that a new,
// empty document is still reported.
uint32_t snapshotChanges(const KVCacheWatchSnapshot& before, const KVCacheWatchSnapshot& after);

#endif  // KVCACHE_WATCH_KVCACHEWATCHSNAPSHOT_H
