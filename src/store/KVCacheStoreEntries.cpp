// Entries at a store file's name that are not this library's usable files,
// and damaged files: how a read for update opens (and creates) a file under
// the lock protocol, how an unusable entry is replaced, and where a damaged
// file or an entry that holds bytes goes.  The rules are in KVCacheStore.h.
//
// Locks: creating a store file and replacing an entry at a store file's
// name both happen under LOCK_EX of the store folder itself, so that two
// commits never both replace one entry, and never move aside a file that
// another commit has just created.  Writers of existing files never take it.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/Md5.h"
#include "support/ovu.h"

namespace {

using kvc_platform::EntryProblem;

constexpr unsigned kStoreFileMode = 0666;
constexpr const char* kDamagedSuffix = ".damaged";
// NAME.damaged and NAME.damaged.1 to .9.
constexpr int kDamagedSlots = 10;
// Room left after a damaged name's stem for ".damaged." and a unique text.
constexpr size_t kDamagedNameRoom = 64;
// A name that changes between its open and its lock at every try is given up.
constexpr int kOpenAttempts = 8;
// Unique names tried when planted folders hold every damaged name.
constexpr int kUniqueNameAttempts = 4;

const char* errorText(int error) { return kvc_platform::errorText(error); }

void logLockFailure(const char* what, const std::string& path, int error) {
  if (error == EWOULDBLOCK && kvc_platform::lockTimeout() != 0) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Gave up waiting %u ms for the lock on %s:%s: another process holds its lock.",
           kvc_platform::lockTimeout(), what, path.c_str());
    return;
  }
  kvcLog(KVC_LOG_ERROR, "ERROR:Unable to acquire a lock on %s:%s. errno:%d-%s.", what, path.c_str(),
         error, errorText(error));
}

// The stem of the damaged names of name: name itself, or, when the names
// would not fit the folder's limit, "kvcd-" and the MD5 of name in hex.
std::string damagedStem(int folder, const std::string& name) {
  if (name.size() + kDamagedNameRoom <= kvc_platform::maxFileNameLength(folder)) return name;
  return "kvcd-" + md5Hex(name);
}

std::string uniqueDamagedName(int folder, const std::string& name) {
  return damagedStem(folder, name) + kDamagedSuffix + "." + kvc_platform::uniqueText();
}

// The damaged names in the order they are tried: free ones, then ones that
// hold neither a folder nor a regular file (planted, holding no bytes), then
// regular files from the oldest.  Folders last: only a folder moves onto an
// empty one.
std::vector<std::string> slotsByPreference(int folder, const std::vector<std::string>& slots) {
  std::vector<std::string> free, junk, folders;
  std::vector<std::pair<int64_t, std::string>> files;
  for (const std::string& slot : slots) {
    kvc_platform::FileInfo info;
    // The times order the files already at these names, oldest first.
    if (kvc_platform::entryInfo(folder, slot.c_str(), info, kvc_platform::StatTimes::Wanted) != 0) {
      if (errno == ENOENT) free.push_back(slot);
      continue;
    }
    if (info.folder) {
      folders.push_back(slot);
    } else if (!info.regular) {
      junk.push_back(slot);
    } else {
      files.emplace_back(info.modifiedNs, slot);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> order(free);
  order.insert(order.end(), junk.begin(), junk.end());
  for (const auto& file : files) order.push_back(file.second);
  order.insert(order.end(), folders.begin(), folders.end());
  return order;
}

}  // namespace

const char* KVCacheStore::problemText(EntryProblem problem) {
  switch (problem) {
    case EntryProblem::None:
      return "is usable";
    case EntryProblem::SymbolicLink:
      return "is a symbolic link";
    case EntryProblem::EmptyFolder:
      return "is an empty folder";
    case EntryProblem::Folder:
      return "is a folder with entries in it";
    case EntryProblem::Special:
      return "is a FIFO, socket or device";
    case EntryProblem::Linked:
      return "has more than one link";
    case EntryProblem::Leased:
      return "is held under a lease by another process";
    case EntryProblem::NotPermitted:
      return "may not be opened by this user";
  }
  return "cannot be used";
}

const char* KVCacheStore::remedyText(EntryProblem problem) {
  return kvc_platform::entryHoldsBytes(problem) ? "moves it aside to a damaged name" : "removes it";
}

std::vector<std::string> KVCacheStore::damagedNames(int folder, const std::string& name) {
  const std::string stem = damagedStem(folder, name) + kDamagedSuffix;
  std::vector<std::string> names{stem};
  for (int n = 1; n < kDamagedSlots; ++n) names.push_back(stem + "." + std::to_string(n));
  return names;
}

bool KVCacheStore::moveAside(int folder, const std::string& name, std::string& aside) {
  int error = 0;
  for (const std::string& slot : slotsByPreference(folder, damagedNames(folder, name))) {
    if (kvc_platform::renameEntry(folder, name.c_str(), slot.c_str()) == 0) {
      aside = slot;
      return true;
    }
    error = errno;
    if (error == ENOENT) return false;  // nothing at name any more
  }
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    const std::string unique = uniqueDamagedName(folder, name);
    if (kvc_platform::renameEntry(folder, name.c_str(), unique.c_str()) == 0) {
      aside = unique;
      return true;
    }
    error = errno;
  }
  errno = error;
  return false;
}

KVCacheStatus KVCacheStore::replaceUnusableEntry(Folder& folder, const std::string& name,
                                                 const std::string& path) {
  if (kvc_platform::lockExclusive(folder.fd, &m_lockDeadline) != 0) {
    logLockFailure("the store folder", folder.path, errno);
    return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  }
  KVCacheStatus status = KVC_STATUS_OK;
  // Judged again under the lock: another commit may have replaced it.
  int fd = kvc_platform::openStoreFile(folder.fd, name.c_str(), kvc_platform::OpenMode::ReadWrite,
                                       0, nullptr);
  const int error = errno;
  const EntryProblem problem =
      fd >= 0 ? EntryProblem::None : kvc_platform::entryProblem(folder.fd, name.c_str(), error);
  if (fd >= 0) {
    kvc_platform::closeFile(fd);
  } else if (problem == EntryProblem::None) {
    if (error != ENOENT) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't open cache doc reference:%s. errno:%d-%s.",
             path.c_str(), error, errorText(error));
      status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
  } else if (!kvc_platform::entryHoldsBytes(problem)) {
    if (kvc_platform::removeEntry(folder.fd, name.c_str()) == 0) {
      kvcLog(KVC_LOG_INFO, "Removed %s, which %s, to write the cache doc there.", path.c_str(),
             problemText(problem));
    } else if (errno != ENOENT) {
      int removeError = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't remove %s, which %s. errno:%d-%s.", path.c_str(),
             problemText(problem), removeError, errorText(removeError));
      status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
  } else {
    std::string aside;
    if (moveAside(folder.fd, name, aside)) {
      kvcLog(KVC_LOG_INFO, "Moved %s, which %s, to %s/%s to write the cache doc there.",
             path.c_str(), problemText(problem), folder.path.c_str(), aside.c_str());
    } else if (errno != ENOENT) {
      int moveError = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move %s, which %s, aside. errno:%d-%s.", path.c_str(),
             problemText(problem), moveError, errorText(moveError));
      status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
  }
  // The entry's removal needs no flush of its own: the file created in its
  // place flushes the folder with its first write.
  kvc_platform::unlock(folder.fd);
  return status;
}

int KVCacheStore::openLockedForUpdate(Folder& folder, const std::string& name,
                                      const std::string& path, bool mayCreate, bool* created,
                                      ReadResult& result, kvc_platform::FileInfo* info) {
  *created = false;
  result.problem = EntryProblem::None;
  result.status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
  bool replaced = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    *created = false;
    int fd = kvc_platform::openStoreFile(folder.fd, name.c_str(), kvc_platform::OpenMode::ReadWrite,
                                         0, nullptr);
    if (fd < 0 && errno == ENOENT) {
      if (!mayCreate) {
        result.status = KVC_STATUS_NO_STORE_FILE;
        errno = ENOENT;
        return -1;
      }
      // Created only under the folder's lock (see above).
      if (kvc_platform::lockExclusive(folder.fd, &m_lockDeadline) != 0) {
        int error = errno;
        logLockFailure("the store folder", folder.path, error);
        errno = error;
        return -1;
      }
      fd = kvc_platform::openStoreFile(folder.fd, name.c_str(),
                                       kvc_platform::OpenMode::ReadWriteCreate, kStoreFileMode,
                                       nullptr, created);
      const int error = errno;
      kvc_platform::unlock(folder.fd);
      errno = error;
    }
    if (fd < 0) {
      const int error = errno;
      result.problem = kvc_platform::entryProblem(folder.fd, name.c_str(), error);
      // Only a file the access test refuses too is one this user may not
      // open; any other failure to open it is the system's.
      if (result.problem == EntryProblem::NotPermitted && ovu_is_readable(path.c_str()) &&
          ovu_is_writable(path.c_str()))
        result.problem = EntryProblem::None;
      if (result.problem == EntryProblem::None || replaced) {
        // Not the entry's fault, or still unusable after its replacement.
        if (result.problem == EntryProblem::None) result.systemFailure = true;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't open cache doc reference:%s. errno:%d-%s.",
               path.c_str(), error, errorText(error));
        errno = error;
        return -1;
      }
      kvcLog(KVC_LOG_WARNING, "Warn:The cache doc file %s %s; this commit %s.", path.c_str(),
             problemText(result.problem), remedyText(result.problem));
      if ((result.status = replaceUnusableEntry(folder, name, path)) != KVC_STATUS_OK) return -1;
      result.status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
      result.problem = EntryProblem::None;
      replaced = true;
      continue;
    }
    if (kvc_platform::lockExclusive(fd, &m_lockDeadline) != 0) {
      int error = errno;
      result.systemFailure = !(error == EWOULDBLOCK && kvc_platform::lockTimeout() != 0);
      kvc_platform::closeFile(fd);
      logLockFailure("the file", path, error);
      errno = error;
      return -1;
    }
    // The lock is of the file at the name only when the name still holds it.
    // The descriptor's fstat, taken under the lock, also gives the size the
    // read goes by.
    kvc_platform::FileInfo named;
    int at = -1;
    if (kvc_platform::fileInfo(fd, *info, kvc_platform::StatTimes::Skipped) == 0) {
      if (kvc_platform::entryInfo(folder.fd, name.c_str(), named,
                                  kvc_platform::StatTimes::Skipped) == 0)
        at = named.device == info->device && named.inode == info->inode ? 1 : 0;
      else if (errno == ENOENT)
        at = 0;
    }
    if (at == 1) {
      result.status = KVC_STATUS_OK;
      return fd;
    }
    int error = errno;
    kvc_platform::unlock(fd);
    kvc_platform::closeFile(fd);
    if (at < 0) {
      result.systemFailure = true;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't look at cache doc reference:%s. errno:%d-%s.",
             path.c_str(), error, errorText(error));
      errno = error;
      return -1;
    }
    kvcLog(KVC_LOG_INFO, "%s was replaced while this commit waited for its lock; opening it again.",
           path.c_str());
  }
  kvcLog(KVC_LOG_ERROR, "ERROR:%s changed at every attempt to open and lock it.", path.c_str());
  errno = EAGAIN;
  return -1;
}

KVCacheStatus KVCacheStore::keepDamagedCopy(KVCacheFileHold* hold) {
  if (hold == nullptr || hold->fileHandle == -1 || hold->fileHandle != m_update.fd ||
      m_update.folder.fd < 0)
    return KVC_STATUS_NULL_ARGUMENT;
  const int folder = m_update.folder.fd;
  const std::string& name = m_update.name;
  const std::string& bytes = m_update.reading.fileBytes;
  kvc_platform::FileInfo info;
  if (kvc_platform::fileInfo(m_update.fd, info, kvc_platform::StatTimes::Skipped) != 0 ||
      bytes.empty() || static_cast<int64_t>(bytes.size()) != info.size) {
    kvcLog(KVC_LOG_ERROR, "ERROR:The damaged cache doc %s was not read whole; it is left as it is.",
           m_update.path.c_str());
    return KVC_STATUS_DAMAGED_DOCUMENT;
  }
  // Written under a name of its own first, so that a failure leaves every
  // damaged name as it was; readable by no one the file was not readable to.
  std::string copy;
  int fd = -1;
  for (int attempt = 0; attempt < kUniqueNameAttempts && fd < 0; ++attempt) {
    copy = uniqueDamagedName(folder, name);
    bool created = false;
    fd = kvc_platform::openStoreFile(folder, copy.c_str(), kvc_platform::OpenMode::ReadWriteCreate,
                                     info.permissions & kStoreFileMode, nullptr, &created);
    if (fd >= 0 && !created) {
      kvc_platform::closeFile(fd);
      fd = -1;
    }
  }
  const bool written = fd >= 0 &&
                       kvc_platform::writeAt(fd, bytes.data(), bytes.size(), 0) ==
                           static_cast<int64_t>(bytes.size()) &&
                       kvc_platform::syncFile(fd) == 0;
  int error = errno;
  if (fd >= 0) kvc_platform::closeFile(fd);
  if (!written) {
    if (fd >= 0) kvc_platform::removeEntry(folder, copy.c_str());
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't keep a copy of the damaged cache doc %s. errno:%d-%s.",
           m_update.path.c_str(), error, errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  std::string kept = copy;
  for (const std::string& slot : slotsByPreference(folder, damagedNames(folder, name))) {
    kvc_platform::FileInfo taken;
    if (kvc_platform::entryInfo(folder, slot.c_str(), taken, kvc_platform::StatTimes::Skipped) ==
            0 &&
        taken.folder)
      continue;
    if (kvc_platform::renameEntry(folder, copy.c_str(), slot.c_str()) == 0) {
      kept = slot;
      break;
    }
  }
  if (kvc_platform::syncFolder(folder) != 0) {
    error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:fsync of the store folder not succeded %s, errno:%d-%s.",
           m_update.folder.path.c_str(), error, errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  kvcLog(KVC_LOG_INFO, "Kept the damaged cache doc %s as %s/%s.", m_update.path.c_str(),
         m_update.folder.path.c_str(), kept.c_str());
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::deleteStoreEntry(const std::string& fileName) {
  if (fileName.empty()) return deleteCacheDoc(fileName);
  try {
    Folder folder;
    if (openFolder(folder, false) == KVC_STATUS_OK &&
        kvc_platform::entryProblem(folder.fd, fileName.c_str(), 0) == EntryProblem::Folder) {
      const std::string path = folder.path + "/" + fileName;
      if (kvc_platform::lockExclusive(folder.fd, &m_lockDeadline) != 0) {
        logLockFailure("the store folder", folder.path, errno);
        return KVC_STATUS_DELETE_FAILED;
      }
      std::string aside;
      const bool moved =
          kvc_platform::entryProblem(folder.fd, fileName.c_str(), 0) != EntryProblem::Folder ||
          moveAside(folder.fd, fileName, aside);
      const int error = errno;
      kvc_platform::unlock(folder.fd);
      if (!moved) {
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move %s, which %s, aside. errno:%d-%s.", path.c_str(),
               problemText(EntryProblem::Folder), error, errorText(error));
        return KVC_STATUS_DELETE_FAILED;
      }
      if (!aside.empty()) {
        kvcLog(KVC_LOG_INFO, "Moved %s, which %s, to %s/%s to delete its subdomain.", path.c_str(),
               problemText(EntryProblem::Folder), folder.path.c_str(), aside.c_str());
        if (kvc_platform::syncFolder(folder.fd) != 0) {
          int syncError = errno;
          kvcLog(KVC_LOG_ERROR, "ERROR:fsync of the store folder not succeded %s, errno:%d-%s.",
                 folder.path.c_str(), syncError, errorText(syncError));
          return KVC_STATUS_DELETE_FAILED;
        }
        return KVC_STATUS_OK;
      }
    }
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return deleteCacheDoc(fileName);
}
