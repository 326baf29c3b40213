// What only the kvcache tool needs of the library beyond the session
// interface (api/KVCacheSessionInterface.h): verify's inspection of the store
// folder, the store files a session's last listing could not read, the
// largest store file, the store's base folder and a path check, and the
// stored form's ids
// (document/KVCacheIds.h).  The tool includes no header of the layers below
// api: this one reaches them for it.  Nothing here changes the store.
//
// Threads: as the session interface; a StoreInspector is used by one thread.
#ifndef KVCACHE_API_KVCACHETOOLSUPPORT_H
#define KVCACHE_API_KVCACHETOOLSUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KVCache.h"
#include "KVCacheStatus.h"
#include "document/KVCacheIds.h"

class KVCacheStore;

namespace kvc_tool {

// The largest store file the store reads or writes, in bytes; no larger
// value can be stored.
extern const int64_t kMaxStoreFileSize;

// True when path names an existing entry (following links).
bool pathExists(const std::string& path);
// The base folder of the store as the library chooses it (the store root
// set for the process, else KVCACHE_STORE_ROOT, else the machine-wide
// folder); false when there is none.
bool storeBaseFolder(std::string& path);

// The store files that session's last listing of subdomains (or of
// features) could not read, by subdomain ("__kvc_features__" for the
// features document), with the status of the read; empty when it left none
// out.  session must be a live session handle; the list is the session's.
const std::vector<std::pair<std::string, KVCacheStatus>>& unreadSubdomains(
    KVCacheSessionRef session);

// Looks at the store folder and its entries without changing any and
// without waiting for a lock the caller does not bound: files are read
// through the store's plain read (a shared lock, released at once).
class StoreInspector {
 public:
  StoreInspector();
  ~StoreInspector();
  StoreInspector(const StoreInspector&) = delete;
  StoreInspector& operator=(const StoreInspector&) = delete;

  // Keys the store and opens its folder.  KVC_STATUS_OK; the store's status
  // when it cannot be keyed; KVC_STATUS_STORE_MISSING when the folder does
  // not exist.
  KVCacheStatus open();
  // The store folder's path (after open).
  const std::string& folder() const { return m_folder; }
  // The names of the folder's entries in byte-wise order (none when the
  // folder cannot be listed).
  std::vector<std::string> entryNames() const;
  // True, with subdomain set, when name is exactly the store's file name of
  // the subdomain it decodes to.
  bool decodeStoreName(const std::string& name, std::string& subdomain);
  // True when another process holds a lock on the entry that a shared lock
  // must wait for; asks without waiting.  False also when the entry cannot
  // be opened as a store file (the read says why).
  bool lockedByAnother(const std::string& name) const;
  // True for a journal (a regular file at name) that is empty or says that
  // nothing is to be applied.
  bool journalIsIdle(const std::string& name) const;
  // What the store's plain read of a file says.
  struct ReadOutcome {
    KVCacheStatus status = 0;  // with the unsealed text on KVC_STATUS_OK
    bool tooLarge = false;     // the file was too large to be read
    // What is wrong with the entry at the name ("is a symbolic link", ...)
    // and what the next commit of its subdomain does with it; both null
    // when the read did not fail because of the entry.
    const char* problem = nullptr;
    const char* remedy = nullptr;
  };
  ReadOutcome read(const std::string& name, std::string& text);
  // True when the entry name still exists in the folder.
  bool entryExists(const std::string& name) const;
  // The size in bytes of the entry name; false when it cannot be asked.
  bool entrySize(const std::string& name, int64_t& size) const;
  // Where the file name's first NUL byte is, counted in the file's bytes
  // (the unsealed text's offset tells less: the signature node before it was
  // taken out); fallback when there is none or the file cannot be read.
  size_t firstNulInFile(const std::string& name, size_t fallback) const;

 private:
  std::unique_ptr<KVCacheStore> m_store;
  std::string m_folder;
  int m_dir = -1;
};

// How text (an unsealed store file) parses as the library parses it: false
// when it does not (nested too deep, or not well formed); otherwise
// metaProblem is empty when the meta node is valid -- a node "__KVCMeta__"
// under the root with a decimal "VERSION" and, unless the version is 1,
// a decimal "TimeStamp" -- and else says what is wrong with it.  May throw
// std::bad_alloc.
bool parseStoredText(const std::string& text, std::string& metaProblem);

}  // namespace kvc_tool

#endif  // KVCACHE_API_KVCACHETOOLSUPPORT_H
