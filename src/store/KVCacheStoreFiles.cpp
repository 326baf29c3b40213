// The store's life cycle and its file I/O: keying, locked reads and writes,
// descriptor release, damaged files and deletion.  The journal and the
// crash-safe rewrite are in KVCacheStoreJournal.cpp.
//
// Lock protocol between processes (flock, advisory, whole file): a plain
// read holds LOCK_SH while it reads; a read for update takes LOCK_EX and
// keeps it in the caller's KVCacheFileHold until the write through that
// hold (or closeKVCDocumentFileHandle) releases it.  Waits are bounded by the
// process-wide lock timeout, all those of one span of the store's
// LockDeadline together.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/Rc4Encryptor.h"
#include "support/ovu.h"

namespace {

constexpr unsigned kStoreFileMode = 0666;
constexpr size_t kMinimumStoreFileNameLength = 5;

const char* errorText(int error) { return kvc_platform::errorText(error); }

// Logs a failed lock: a bounded wait that ran out names the other holder.
void logLockFailure(const char* format, const std::string& path, int error) {
  if (error == EWOULDBLOCK && kvc_platform::lockTimeout() != 0) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Gave up waiting %u ms for the lock on the file:%s: another process holds its "
           "lock.",
           kvc_platform::lockTimeout(), path.c_str());
    return;
  }
  kvcLog(KVC_LOG_ERROR, format, path.c_str(), error, errorText(error));
}

// A path that ends in '/' names a folder, never the file before the slash:
// reads and writes by path open nothing through it.
bool namesAFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }

// A store file whose name is longer than its folder allows can never exist:
// its subdomain cannot be stored, which is the caller's argument's fault.
KVCacheStatus refuseLongName(const std::string& path) {
  kvcLog(KVC_LOG_ERROR,
         "ERROR:The cache doc file name %s is longer than its folder allows: the subdomain cannot "
         "be stored.",
         path.c_str());
  return KVC_STATUS_INVALID_ARGUMENT;
}

}  // namespace

void KVCacheStore::Folder::close() {
  if (fd >= 0) kvc_platform::closeFile(fd);
  fd = -1;
  longestName = 0;
}

void KVCacheStore::Folder::take(Folder& other) {
  close();
  fd = other.fd;
  longestName = other.longestName;
  path.swap(other.path);
  other.fd = -1;
  other.longestName = 0;
}

KVCacheStore::KVCacheStore() : m_cipher(nullptr), m_keyed(false) {}

KVCacheStore::~KVCacheStore() {
  forgetUpdate();
  delete[] m_cipher;
}

KVCacheStatus KVCacheStore::obtainStoreKey(std::string& key) {
  KVCacheKeyGenerator generator;
  return generator.getMachineKey(key);
}

KVCacheStatus KVCacheStore::initialize() {
  if (m_keyed) return KVC_STATUS_OK;
  std::string key;
  KVCacheStatus status = obtainStoreKey(key);
  if (status != KVC_STATUS_OK) return KVC_STATUS_KEY_UNAVAILABLE | (status & 0xFFu);

  // Two ciphers: the first keeps the state right after the key schedule,
  // which every seal restarts the second from (a copy, not the schedule).
  CRc4Encryptor* cipher = new (std::nothrow) CRc4Encryptor[2];
  if (cipher == nullptr) return KVC_STATUS_OBJECT_ALLOC_FAILED;
  bool keyed = key.size() <= static_cast<size_t>(INT32_MAX) &&
               cipher[0].SetKey(reinterpret_cast<const unsigned char*>(key.data()),
                                static_cast<int32_t>(key.size()));
  if (!keyed) {
    delete[] cipher;
    return KVC_STATUS_KEY_REFUSED;
  }
  delete[] m_cipher;
  m_cipher = cipher;
  m_keyed = true;
  return KVC_STATUS_OK;
}

void KVCacheStore::forgetUpdate() {
  if (m_update.reading.journalFd >= 0) kvc_platform::closeFile(m_update.reading.journalFd);
  m_update.fd = -1;
  m_update.folder.close();
  m_update.name.clear();
  m_update.path.clear();
  m_update.reading = Reading();
}

KVCacheStore::ReadResult KVCacheStore::read(const std::string& fileName, std::string& text,
                                            ReadMode mode, KVCacheFileHold* hold) {
  return readFrom(ReadFrom::Store, fileName, text, mode, hold);
}

KVCacheStore::ReadResult KVCacheStore::readListed(const std::string& fileName, std::string& text) {
  return readFrom(m_listing.fd < 0 ? ReadFrom::Store : ReadFrom::Listing, fileName, text,
                  ReadMode::Plain, nullptr);
}

KVCacheStore::ReadResult KVCacheStore::readAtPath(const std::string& path, std::string& text,
                                                  ReadMode mode, KVCacheFileHold* hold) {
  return readFrom(ReadFrom::Path, path, text, mode, hold);
}

KVCacheStore::ReadResult KVCacheStore::readFrom(ReadFrom from, const std::string& where,
                                                std::string& text, ReadMode mode,
                                                KVCacheFileHold* hold) {
  ReadResult result;
  if (where.empty()) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Empty CacheDocFileName passed to read the data.");
    result.status = KVC_STATUS_EMPTY_NAME_OR_TEXT;
    return result;
  }
  if (mode != ReadMode::Plain && hold == nullptr) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Invalid document reference passed to read for update.");
    result.status = KVC_STATUS_NULL_ARGUMENT;
    return result;
  }
  try {
    Folder opened;
    Folder* folder = &opened;
    std::string name = where;
    if (from == ReadFrom::Listing) {
      folder = &m_listing;
    } else if (from == ReadFrom::Path) {
      kvc_platform::splitParent(where, opened.path, name);
      const bool namesFolder = namesAFolder(where);
      if (!namesFolder) opened.fd = kvc_platform::openFolder(opened.path.c_str());
      if (opened.fd < 0) {
        int error = namesFolder ? ENOTDIR : errno;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't open cache doc reference:%s. errno:%d-%s.",
               where.c_str(), error, errorText(error));
        result.status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
        result.systemFailure = !namesFolder;
        return result;
      }
    } else {
      const bool create = mode == ReadMode::ForUpdateMayCreate;
      KVCacheStatus status = openFolder(opened, create);
      if (!create && status == KVC_STATUS_STORE_MISSING) {
        kvcLog(KVC_LOG_INFO, "No cache doc found with name:%s", where.c_str());
        result.status = KVC_STATUS_NO_STORE_FILE;
        return result;
      }
      if (status != KVC_STATUS_OK) {
        // The folder is there but cannot be used (logged): that is no
        // missing file.
        if (create) kvcLog(KVC_LOG_INFO, "Couldn't create the cache store");
        result.status = create ? status : KVCacheStatus{KVC_STATUS_OPEN_OR_LOCK_FAILED};
        result.systemFailure = !create;
        return result;
      }
    }
    readLocked(*folder, name, text, mode, hold, result);
  } catch (const std::exception&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Exception while reading the cache doc reference:%s",
           where.c_str());
    result = ReadResult();
    result.status = KVC_STATUS_UNUSABLE_CONTENT;
  }
  return result;
}

void KVCacheStore::readLocked(Folder& folder, const std::string& name, std::string& text,
                              ReadMode mode, KVCacheFileHold* hold, ReadResult& result) {
  const bool forUpdate = mode != ReadMode::Plain;
  const std::string path = folder.path + "/" + name;
  bool created = false;
  int fd = -1;
  kvc_platform::FileInfo knownInfo;  // under the lock for update, by the open for a plain read
  if (forUpdate) {
    // A read for update may create the file (the commit of a subdomain that
    // has none creates it here, so that concurrent first commits queue on
    // its lock), and replaces an entry that cannot be used.
    fd = openLockedForUpdate(folder, name, path, mode == ReadMode::ForUpdateMayCreate, &created,
                             result, &knownInfo);
    if (fd < 0) {
      if (result.status == KVC_STATUS_NO_STORE_FILE)
        kvcLog(KVC_LOG_INFO, "No cache doc found with name:%s", name.c_str());
      return;
    }
  } else {
    bool refused = false;
    fd = kvc_platform::openStoreFile(folder.fd, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0,
                                     &refused, nullptr, &knownInfo);
    if (fd < 0) {
      int error = errno;
      if (error == ENOENT) {
        kvcLog(KVC_LOG_INFO, "No cache doc found with name:%s", name.c_str());
        result.status = KVC_STATUS_NO_STORE_FILE;
        return;
      }
      if (error == ENAMETOOLONG) {
        result.status = refuseLongName(path);
        return;
      }
      kvc_platform::EntryProblem problem =
          kvc_platform::entryProblem(folder.fd, name.c_str(), error);
      // Only a file the access test refuses too is one this user may not
      // open; any other failure to open it is the system's.
      if (problem == kvc_platform::EntryProblem::NotPermitted && ovu_is_readable(path.c_str()))
        problem = kvc_platform::EntryProblem::None;
      if (error == EACCES && !ovu_is_readable(path.c_str())) {
        kvcLog(KVC_LOG_ERROR, "ERROR:Unreadable cache doc reference:%s", name.c_str());
        kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d-%s", error, errorText(error));
      } else {
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't open cache doc reference:%s. errno:%d-%s.",
               path.c_str(), error, errorText(error));
      }
      if (problem != kvc_platform::EntryProblem::None) {
        result.problem = problem;
        kvcLog(KVC_LOG_ERROR,
               "ERROR:The cache doc file %s cannot be used: it %s; the next commit of its "
               "subdomain %s.",
               path.c_str(), problemText(problem), remedyText(problem));
      }
      if (problem == kvc_platform::EntryProblem::NotPermitted) {
        result.status = KVC_STATUS_UNREADABLE;
        return;
      }
      result.systemFailure = problem == kvc_platform::EntryProblem::None;
      result.status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
      return;
    }
    if (kvc_platform::lockShared(fd, &m_lockDeadline) != 0) {
      int error = errno;
      result.systemFailure = !(error == EWOULDBLOCK && kvc_platform::lockTimeout() != 0);
      kvc_platform::closeFile(fd);
      logLockFailure("ERROR:Unable to acquire a lock on the file:%s. errno:%d-%s.", path, error);
      result.status = KVC_STATUS_OPEN_OR_LOCK_FAILED;
      return;
    }
  }
  // From here on the hold owns the locked descriptor, whatever happens.
  if (forUpdate) {
    forgetUpdate();
    hold->fileHandle = fd;
    m_update.fd = fd;
    m_update.name = name;
    m_update.path = path;
  }
  Reading local;
  Reading& reading = forUpdate ? m_update.reading : local;
  reading.created = created;
  reading.keepJournal = forUpdate;

  KVCacheStatus status = KVC_STATUS_OK;
  try {
    status = inspect(folder, name, path, fd, reading, &knownInfo, !forUpdate);
    // inspect fails only when a system call fails, or for a file too large
    // to be read.
    result.tooLarge = reading.tooLarge;
    result.systemFailure = status != KVC_STATUS_OK && !reading.tooLarge;
    if (status == KVC_STATUS_OK) {
      // Holding the lock proves that no writer is active: a journal that is
      // still there belongs to a write that did not finish.  It stands in
      // for the file only when the file is not whole.
      if (!reading.journalBytes.empty()) {
        kvcLog(KVC_LOG_INFO, "Read cache doc %s from its journal: its last write did not finish.",
               path.c_str());
        text = reading.journalText;
      } else if (reading.fileBytes.empty()) {
        // No file: a first commit creates its file empty and a power cut
        // may leave it so.  A file this read has just created is the start
        // of that commit; one found empty is removed by the commit that
        // finds it (abandonUpdate), unless it writes it.
        if (!created) {
          kvcLog(KVC_LOG_INFO,
                 "Found empty file:%s: it holds no subdomain; the next commit of its subdomain "
                 "removes or writes it.",
                 path.c_str());
          reading.foundEmpty = true;
        }
        status = KVC_STATUS_NO_STORE_FILE;
      } else if (!forUpdate) {
        // NUL bytes are kept: the signature covers every byte, and the
        // document ends, for the parser, at the first NUL.
        // A plain read keeps nothing: the bytes read become the text.
        status = unsealInPlace(reading.fileBytes, reading.fileChecked && reading.fileWhole);
        text.swap(reading.fileBytes);
      } else {
        status = validateAndRemoveSignature(reading.fileBytes.data(),
                                            static_cast<int32_t>(reading.fileBytes.size()), text);
      }
    }
  } catch (...) {
    if (!forUpdate) {
      kvc_platform::unlock(fd);
      kvc_platform::closeFile(fd);
    }
    throw;
  }
  if (forUpdate) {
    m_update.folder.take(folder);
    // The update keeps what it read only as long as it may need it to
    // restore the file; a plain read keeps nothing.
  } else {
    if (kvc_platform::unlock(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Unable to release flock on the file:%s. errno:%d-%s.",
             path.c_str(), error, errorText(error));
    }
    if (kvc_platform::closeFile(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Unable to close file fd:%s. errno:%d-%s.", path.c_str(), error,
             errorText(error));
    }
  }
  result.status = status;
}

KVCacheStatus KVCacheStore::inspect(const Folder& folder, const std::string& name,
                                    const std::string& path, int fd, Reading& reading,
                                    const kvc_platform::FileInfo* known, bool knownBeforeLock) {
  kvc_platform::FileInfo info;
  if (known != nullptr) {
    info = *known;
  } else if (kvc_platform::fileInfo(fd, info, kvc_platform::StatTimes::Skipped) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Unable to find the size of the file:%s. lseek errno:%d-%s.",
           path.c_str(), error, errorText(error));
    return KVC_STATUS_SIZE_UNKNOWN;
  }
  m_lastReadName = name;
  m_lastReadInfo = info;
  reading.fileInfo = info;
  reading.fileBytes.clear();
  reading.fileChecked = false;
  reading.fileWhole = false;
  auto tooLarge = [&](int64_t size) {
    reading.tooLarge = true;
    kvcLog(KVC_LOG_ERROR,
           "ERROR:The cache doc file %s holds %" PRId64 " bytes, more than the %" PRId64
           " a store file may hold: it is not read, no commit changes it, and deleting its "
           "subdomain removes it.",
           path.c_str(), size, kMaxStoreFileSize);
    reading.fileBytes.clear();
    return KVC_STATUS_READ_FAILED;
  };
  reading.tooLarge = false;
  if (info.size > kMaxStoreFileSize) return tooLarge(info.size);
  // The file is read to its end.  A size taken before the lock (by the
  // open) may be stale: a writer may have changed the file since.  One byte
  // more than that size shows, without another fstat, that the file grew;
  // it is then read on.  Bytes short of the size (a file that shrank, or a
  // short read) are read on until the end of the file.  The common case is
  // one read that gives exactly the size.
  size_t total = 0;
  const size_t expected = static_cast<size_t>(info.size);
  const bool sizeBeforeLock = known != nullptr && knownBeforeLock;
  try {
    reading.fileBytes.resize(expected + (sizeBeforeLock ? 1 : 0));
    while (!reading.fileBytes.empty()) {
      int64_t count =
          kvc_platform::readOnceAt(fd, &reading.fileBytes[total], reading.fileBytes.size() - total,
                                   static_cast<int64_t>(total));
      if (count < 0) {
        int error = errno;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't read data from cache doc reference:%s. errno:%d-%s.",
               path.c_str(), error, errorText(error));
        reading.fileBytes.clear();
        return KVC_STATUS_READ_FAILED;
      }
      total += static_cast<size_t>(count);
      if (count == 0 ||
          (total == expected && (!sizeBeforeLock || total < reading.fileBytes.size())))
        break;
      if (total < reading.fileBytes.size()) continue;
      if (total > static_cast<size_t>(kMaxStoreFileSize))
        return tooLarge(static_cast<int64_t>(total));
      reading.fileBytes.resize(std::min(2 * total, static_cast<size_t>(kMaxStoreFileSize) + 1));
    }
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Ran out of memory trying to read a cache doc file");
    reading.fileBytes.clear();
    return KVC_STATUS_READ_NO_MEMORY;
  }
  if (total == 0 && info.size > 0 && !sizeBeforeLock) {
    // A file found empty under the lock that had bytes by its size under
    // the same lock: the read failed.  (A file emptied before the lock is
    // an empty file, as a size taken under the lock would have found it.)
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't read data from cache doc reference:%s. errno:%d-%s.",
           path.c_str(), 0, errorText(0));
    reading.fileBytes.clear();
    return KVC_STATUS_READ_FAILED;
  }
  reading.fileBytes.resize(total);
  // The size of what was read under the lock, which a size taken before it
  // may not be.
  m_lastReadInfo.size = static_cast<int64_t>(total);

  // A plain read of a small file that verifies needs no journal: the reader
  // rule lets a journal stand in only for a file that does not verify, and
  // checking a small file's seal costs less than opening its journal.
  if (!reading.keepJournal && !reading.created && total > 0 && total <= kSealCheckedFirst &&
      fileIsWhole(reading)) {
    reading.journal = JournalState::Absent;
    reading.journalBytes.clear();
    reading.journalText.clear();
    return KVC_STATUS_OK;
  }
  return inspectJournal(folder, name, path, reading);
}

bool KVCacheStore::fileIsWhole(Reading& reading) {
  if (!reading.fileChecked) {
    reading.fileWhole = !reading.fileBytes.empty() && verifiesSealed(reading.fileBytes);
    reading.fileChecked = true;
  }
  return reading.fileWhole;
}

KVCacheStatus KVCacheStore::createCacheDocWithData(const std::string& fileName, std::string& text,
                                                   KVCacheFileHold* hold) {
  if (fileName.empty()) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid cache file name reference passed in, empty file name.");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  std::string path;
  try {
    // A read for update through this hold holds its folder open already.
    Folder folder;
    const bool updating = hold != nullptr && hold->fileHandle != -1 &&
                          hold->fileHandle == m_update.fd && m_update.folder.fd >= 0;
    if (!updating) {
      KVCacheStatus status = openFolder(folder, true);
      if (status != KVC_STATUS_OK) {
        kvcLog(KVC_LOG_INFO, "Couldn't create the cache store");
        return status;
      }
    }
    const std::string& folderPath = updating ? m_update.folder.path : folder.path;
    path = folderPath + "/" + fileName;
    if (!ovu_is_writable(folderPath.c_str())) {
      kvcLog(KVC_LOG_INFO, "Cache Store is not writable");
      return KVC_STATUS_STORE_NOT_WRITABLE;
    }
    unsigned char sealedDigest[16];
    KVCacheStatus status = embedSignature(text, sealedDigest);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed embed signature to the kvc doc.");
      return status;
    }
    return writeInFolder(folder, fileName, text, hold, sealedDigest);
  } catch (const std::exception&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Exception while creating the cache doc reference:%s",
           path.c_str());
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
}

KVCacheStatus KVCacheStore::writeCacheDocDataAtPath(const std::string& text,
                                                    const std::string& path,
                                                    KVCacheFileHold* hold) {
  if (text.empty()) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got empty string to create a document.");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  if (hold == nullptr) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Invalid document reference passed to write.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  Folder folder;
  std::string name;
  kvc_platform::splitParent(path, folder.path, name);
  const bool updating = hold->fileHandle != -1 && hold->fileHandle == m_update.fd;
  if (!updating && namesAFolder(path)) {
    errno = ENOTDIR;  // no file is opened through it
  } else if (!updating) {
    folder.fd = kvc_platform::openFolder(folder.path.c_str());
  }
  return writeInFolder(folder, name, text, hold);
}

KVCacheStatus KVCacheStore::writeInFolder(Folder& folder, const std::string& name,
                                          const std::string& text, KVCacheFileHold* hold,
                                          const unsigned char* sealedDigest) {
  // A read for update through this hold holds its folder and its path.
  const bool updating = hold->fileHandle != -1 && hold->fileHandle == m_update.fd && folder.fd < 0;
  const std::string path = updating ? m_update.path : folder.path + "/" + name;
  if (static_cast<int64_t>(text.size()) > kMaxStoreFileSize) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:The kvc document for %s would be %zu bytes, more than the %" PRId64
           " a store file may hold.",
           path.c_str(), text.size(), kMaxStoreFileSize);
    abandonUpdate(hold);
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (hold->fileHandle == -1 || hold->fileHandle != m_update.fd) {
    // No read for update came first: open, lock and read the file here.
    closeKVCDocumentFileHandle(&hold->fileHandle);
    forgetUpdate();
    bool created = false;
    int fd = folder.fd < 0 ? -1
                           : kvc_platform::openStoreFile(folder.fd, name.c_str(),
                                                         kvc_platform::OpenMode::ReadWriteCreate,
                                                         kStoreFileMode, nullptr, &created);
    if (fd < 0) {
      int error = errno;
      if (error == ENAMETOOLONG) return refuseLongName(path);
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed to open file for write %s, errno:%d-%s.", path.c_str(),
             error, errorText(error));
      return KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
    if (kvc_platform::lockExclusive(fd, &m_lockDeadline) != 0) {
      int error = errno;
      kvc_platform::closeFile(fd);
      logLockFailure("ERROR:Unable to acquire a LOCK_EX on the file::%s. errno:%d-%s.", path,
                     error);
      return KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
    hold->fileHandle = fd;
    m_update.fd = fd;
    m_update.name = name;
    m_update.path = path;
    m_update.reading.created = created;
    m_update.reading.keepJournal = true;
    KVCacheStatus status = inspect(folder, name, path, fd, m_update.reading);
    m_update.folder.take(folder);
    if (status != KVC_STATUS_OK && status != KVC_STATUS_DAMAGED_DOCUMENT) {
      abandonUpdate(hold);
      return status;
    }
  }
  return writeLocked(text, hold, sealedDigest);
}

KVCacheStatus KVCacheStore::closeKVCDocumentFileHandle(int* handle) {
  if (handle == nullptr || *handle == -1) return KVC_STATUS_OK;
  if (kvc_platform::unlock(*handle) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "Failed to flock file, errno:%d-%s.", error, errorText(error));
  }
  if (kvc_platform::closeFile(*handle) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "Failed to close file, errno:%d-%s.", error, errorText(error));
  }
  *handle = -1;
  return KVC_STATUS_OK;
}

void KVCacheStore::abandonUpdate(KVCacheFileHold* hold) {
  if (hold == nullptr) return;
  const int fd = hold->fileHandle;
  if (fd != -1 && fd == m_update.fd && (m_update.reading.created || m_update.reading.foundEmpty) &&
      m_update.folder.fd >= 0 && kvc_platform::fileSize(fd) == 0 &&
      kvc_platform::isFileAtName(m_update.folder.fd, m_update.name.c_str(), fd) == 1) {
    // No commit leaves an empty file behind: neither the one this commit
    // created, nor one it found (left by an interrupted first commit).  The
    // lock is still held, and the file is at its name and empty.
    if (kvc_platform::removeEntry(m_update.folder.fd, m_update.name.c_str()) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_INFO, "Couldn't remove the empty cache doc %s, errno:%d-%s.",
             m_update.path.c_str(), error, errorText(error));
    }
  }
  if (fd == m_update.fd) forgetUpdate();
  closeKVCDocumentFileHandle(&hold->fileHandle);
}

bool KVCacheStore::holdsText(int fd, int64_t size, const std::string& text) {
  if (size <= 0 || size > kMaxStoreFileSize) return false;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (kvc_platform::readAt(fd, &bytes[0], bytes.size(), 0) != size) return false;
  removeSignatureNode(bytes);
  return bytes == text;
}

bool KVCacheStore::handleCorruptedKVCFile(const std::string& fileName, const std::string& foundText,
                                          int lockedFd) {
  if (fileName.size() < kMinimumStoreFileNameLength) return false;
  try {
    // A read for update that holds the lock also holds its folder open.
    Folder opened;
    const bool ofUpdate = lockedFd != -1 && lockedFd == m_update.fd && m_update.folder.fd >= 0;
    if (!ofUpdate) openFolder(opened, false);
    const Folder& folder = ofUpdate ? m_update.folder : opened;
    const std::string path = folder.path + "/" + fileName;
    if (folder.fd < 0) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:%s",
             fileName.c_str());
      return false;
    }
    int fd = lockedFd;
    if (fd == -1) {
      fd = kvc_platform::openStoreFile(folder.fd, fileName.c_str(),
                                       kvc_platform::OpenMode::ReadOnly, 0, nullptr);
      if (fd >= 0 && kvc_platform::lockExclusive(fd, &m_lockDeadline) != 0) {
        int error = errno;
        kvc_platform::closeFile(fd);
        logLockFailure("ERROR:Unable to acquire a lock on the file:%s. errno:%d-%s.", path, error);
        return false;
      }
    }
    bool moved = false;
    kvc_platform::FileInfo info;
    if (fd < 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:%s", path.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d", error);
      return false;
    }
    // What stands at the name now must be the very text found damaged: the
    // same file, and under this lock the same bytes (a file rewritten with
    // a text of the same size is told apart by its bytes, not its times,
    // which reads do not look at).
    if (kvc_platform::fileInfo(fd, info, kvc_platform::StatTimes::Skipped) != 0 ||
        m_lastReadName != fileName || info.device != m_lastReadInfo.device ||
        info.inode != m_lastReadInfo.inode || info.size != m_lastReadInfo.size ||
        kvc_platform::isFileAtName(folder.fd, fileName.c_str(), fd) != 1 ||
        !holdsText(fd, info.size, foundText)) {
      // Another process replaced or rewrote the file since it was read:
      // what stands there now was never found damaged.
      kvcLog(KVC_LOG_INFO, "Left %s in place: it changed since it was found damaged.",
             path.c_str());
    } else {
      std::string aside;
      if (!moveAside(folder.fd, fileName, aside)) {
        int error = errno;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:%s", path.c_str());
        kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d", error);
      } else {
        kvcLog(KVC_LOG_INFO, "Moved corrupted doc reference:%s to %s", path.c_str(),
               (folder.path + "/" + aside).c_str());
        moved = true;
        m_lastReadName.clear();
      }
    }
    if (lockedFd == -1) {
      kvc_platform::unlock(fd);
      kvc_platform::closeFile(fd);
    }
    return moved;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
