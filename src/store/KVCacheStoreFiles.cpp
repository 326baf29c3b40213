// The store's life cycle and its file I/O: keying, locked reads and writes,
// descriptor release, damaged files and deletion.
//
// Lock protocol between processes (flock, advisory, whole file, waiting
// without a time limit): a plain read holds LOCK_SH while it reads; a read
// for update takes LOCK_EX and keeps it in the document's handle until the
// document's write (or closeKVCDocumentFileHandle) releases it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include "document/KVCacheDocument.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/Rc4Encryptor.h"
#include "support/ovu.h"

namespace {

constexpr unsigned kStoreFileMode = 0666;
constexpr const char* kFeaturesSubdomain = "__kvc_features__";
constexpr const char* kDamagedSuffix = ".damaged";
constexpr size_t kMinimumStoreFileNameLength = 5;

// The full path of a store file; false when the store folder has no path.
bool storeFilePath(const std::string& fileName, std::string& path) {
  std::string folder;
  if (!getKVCFolderPath(folder)) return false;
  path = folder + "/" + fileName;
  return true;
}

const char* errorText(int error) { return kvc_platform::errorText(error); }

}  // namespace

KVCacheStore::KVCacheStore() : m_cipher(nullptr), m_keyed(false) {}

KVCacheStore::~KVCacheStore() { delete m_cipher; }

KVCacheStatus KVCacheStore::obtainStoreKey(std::string& key) {
  KVCacheKeyGenerator generator;
  return generator.getMachineKey(key);
}

KVCacheStatus KVCacheStore::initialize() {
  if (m_keyed) return KVC_STATUS_OK;
  std::string key;
  KVCacheStatus status = obtainStoreKey(key);
  if (status != KVC_STATUS_OK) return KVC_STATUS_KEY_UNAVAILABLE | (status & 0xFFu);

  CRc4Encryptor* cipher = new (std::nothrow) CRc4Encryptor();
  if (cipher == nullptr) return KVC_STATUS_OBJECT_ALLOC_FAILED;
  bool keyed = key.size() <= static_cast<size_t>(INT32_MAX) &&
               cipher->SetKey(reinterpret_cast<const unsigned char*>(key.data()),
                              static_cast<int32_t>(key.size()));
  if (!keyed) {
    delete cipher;
    return KVC_STATUS_KEY_REFUSED;
  }
  delete m_cipher;
  m_cipher = cipher;
  m_keyed = true;
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::getCacheDocData(const std::string& fileName, std::string& text,
                                            KVCacheDocument* document) {
  if (fileName.empty()) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Empty CacheDocFileName passed to read the data.");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  try {
    std::string path;
    if (!storeFilePath(fileName, path) || !ovu_exists(path.c_str())) {
      kvcLog(KVC_LOG_INFO, "No cache doc found with name:%s", fileName.c_str());
      return KVC_STATUS_NO_STORE_FILE;
    }
    if (!ovu_is_readable(path.c_str())) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Unreadable cache doc reference:%s", fileName.c_str());
      return KVC_STATUS_UNREADABLE;
    }
    return readCacheDocDataAtPath(path, text, document);
  } catch (const std::exception&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Exception while reading the cache doc reference:%s",
           fileName.c_str());
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
}

KVCacheStatus KVCacheStore::readCacheDocDataAtPath(const std::string& path, std::string& text,
                                                   KVCacheDocument* document) {
  const bool forUpdate = document != nullptr;
  // A read for update may create the file (the commit of a subdomain that
  // has none creates it here, so that concurrent first commits queue on its
  // lock).  Such a file must be writable by every user, like one the write
  // creates, so it gets exactly 0666 whatever the umask.
  int fd = kvc_platform::openStoreFile(
      path.c_str(),
      forUpdate ? kvc_platform::OpenMode::ReadWriteCreate : kvc_platform::OpenMode::ReadOnly,
      kStoreFileMode, nullptr);
  if (fd < 0) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't open cache doc reference:%s. errno:%d-%s.", path.c_str(),
           error, errorText(error));
    return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  }
  int locked = forUpdate ? kvc_platform::lockExclusive(fd) : kvc_platform::lockShared(fd);
  if (locked != 0) {
    int error = errno;
    kvc_platform::closeFile(fd);
    kvcLog(KVC_LOG_ERROR, "ERROR:Unable to acquire a lock on the file:%s. errno:%d-%s.",
           path.c_str(), error, errorText(error));
    return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  }
  // From here on the document owns the locked descriptor, whatever happens.
  if (forUpdate) document->documentFileHandle = fd;

  KVCacheStatus status = KVC_STATUS_OK;
  char* buffer = nullptr;
  try {
    // Holding the lock proves that no writer is active: a journal that is
    // still there belongs to a write that did not finish, and its complete
    // text replaces whatever that write left in the file.
    std::string recovered;
    int64_t size = 0;
    if (readJournal(path, recovered)) {
      kvcLog(KVC_LOG_INFO, "Read cache doc %s from its journal: its last write did not finish.",
             path.c_str());
      text.swap(recovered);
    } else if ((size = kvc_platform::fileSize(fd)) < 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Unable to find the size of the file:%s. lseek errno:%d-%s.",
             path.c_str(), error, errorText(error));
      status = KVC_STATUS_SIZE_UNKNOWN;
    } else if (size == 0) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Found empty file:%s.", path.c_str());
      status = KVC_STATUS_NO_STORE_FILE;
    } else if (size >= INT32_MAX || (buffer = static_cast<char*>(
                                         std::malloc(static_cast<size_t>(size) + 1))) == nullptr) {
      // Unsealing takes 32-bit lengths: a larger file cannot be held either.
      kvcLog(KVC_LOG_ERROR, "ERROR:Ran out of memory trying to read a cache doc file");
      status = KVC_STATUS_READ_NO_MEMORY;
    } else if (kvc_platform::seekToStart(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Unable to reset lseek on the file:%s. errno:%d-%s.",
             path.c_str(), error, errorText(error));
      status = KVC_STATUS_SIZE_UNKNOWN;
    } else {
      int64_t count = kvc_platform::readAll(fd, buffer, static_cast<size_t>(size));
      if (count <= 0) {
        int error = count < 0 ? errno : 0;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't read data from cache doc reference:%s. errno:%d-%s.",
               path.c_str(), error, errorText(error));
        status = KVC_STATUS_READ_FAILED;
      } else {
        buffer[count] = '\0';
        status = validateAndRemoveSignature(buffer, static_cast<int32_t>(count), text);
      }
    }
  } catch (...) {
    std::free(buffer);
    if (!forUpdate) {
      kvc_platform::unlock(fd);
      kvc_platform::closeFile(fd);
    }
    throw;
  }
  std::free(buffer);

  if (!forUpdate) {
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
  return status;
}

KVCacheStatus KVCacheStore::createCacheDocWithData(const std::string& fileName, std::string& text,
                                                   KVCacheDocument* document) {
  if (fileName.empty()) {
    kvcLog(KVC_LOG_WARNING, "Warn:Invalid cache file name reference passed in, empty file name.");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  std::string path;
  try {
    std::string folder;
    if (!getKVCFolderPath(folder)) {
      kvcLog(KVC_LOG_INFO, "Couldn't create the cache store");
      return KVC_STATUS_STORE_NOT_CREATED;
    }
    if (!ovu_exists(folder.c_str())) {
      KVCacheStatus status = createStoreFolder(folder.c_str());
      if (status != KVC_STATUS_OK) {
        kvcLog(KVC_LOG_INFO, "Couldn't create the cache store");
        return status;
      }
    }
    path = folder + "/" + fileName;
    if (!ovu_is_writable(folder.c_str())) {
      kvcLog(KVC_LOG_INFO, "Cache Store is not writable");
      return KVC_STATUS_STORE_NOT_WRITABLE;
    }
    KVCacheStatus status = embedSignature(text);
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed embed signature to the kvc doc.");
      return status;
    }
    return writeCacheDocDataAtPath(text, path, document);
  } catch (const std::exception&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got Exception while creating the cache doc reference:%s",
           path.c_str());
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
}

KVCacheStatus KVCacheStore::writeCacheDocDataAtPath(const std::string& text,
                                                    const std::string& path,
                                                    KVCacheDocument* document) {
  if (text.empty()) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Got empty string to create a document.");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  if (document == nullptr) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Invalid document reference passed to write.");
    return KVC_STATUS_NULL_ARGUMENT;
  }

  KVCacheStatus status = KVC_STATUS_OK;
  if (document->documentFileHandle == -1) {
    int fd = kvc_platform::openStoreFile(path.c_str(), kvc_platform::OpenMode::ReadWriteCreate,
                                         kStoreFileMode, nullptr);
    if (fd < 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed to open file for write %s, errno:%d-%s.", path.c_str(),
             error, errorText(error));
      return KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
    if (kvc_platform::lockExclusive(fd) != 0) {
      int error = errno;
      kvc_platform::closeFile(fd);
      kvcLog(KVC_LOG_ERROR, "ERROR:Unable to acquire a LOCK_EX on the file::%s. errno:%d-%s.",
             path.c_str(), error, errorText(error));
      return KVC_STATUS_OPEN_OR_LOCK_FAILED;
    }
    document->documentFileHandle = fd;
  }
  const int fd = document->documentFileHandle;

  // The complete text goes into the journal before the file is touched.  A
  // file that is no longer at its path (deleted, or deleted and created
  // anew, while this write waited for its lock) gets no journal: one would
  // speak for the wrong file.  Nor does a file whose name leaves no room
  // for the journal's: it is written in place as it always could be.
  bool journaled = false;
  if (!journalFits(path)) {
    kvcLog(KVC_LOG_INFO, "%s leaves no room for a journal name; writing it without.", path.c_str());
  } else if (kvc_platform::isFileAtPath(fd, path.c_str()) != 0) {
    status = writeJournal(path, text);
    if (status != KVC_STATUS_OK) {
      // The file is left as it was: without its journal, a write that
      // failed half way would damage it.
      closeKVCDocumentFileHandle(&document->documentFileHandle);
      return status;
    }
    journaled = true;
  } else {
    kvcLog(KVC_LOG_INFO, "%s is no longer in the store; writing it without journal.", path.c_str());
  }

  if (kvc_platform::seekToStart(fd) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Failed to reset the file position for write %s, errno:%d-%s.",
           path.c_str(), error, errorText(error));
    status = KVC_STATUS_UNUSABLE_CONTENT;
  } else if (kvc_platform::writeAll(fd, text.data(), text.size()) !=
             static_cast<int64_t>(text.size())) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s, errno:%d-%s.", path.c_str(),
           error, errorText(error));
    status = KVC_STATUS_UNUSABLE_CONTENT;
  } else {
    if (kvc_platform::truncateFile(fd, static_cast<int64_t>(text.size())) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_INFO, "ftruncate not succeded %s, errno:%d-%s.", path.c_str(), error,
             errorText(error));
      status = KVC_STATUS_UNUSABLE_CONTENT;
    }
    if (kvc_platform::syncFile(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_INFO, "fsync not succeded %s, errno:%d-%s.", path.c_str(), error,
             errorText(error));
      status = KVC_STATUS_UNUSABLE_CONTENT;
    }
    if (status == KVC_STATUS_OK && document->subDomainID != kFeaturesSubdomain &&
        kvc_platform::setHidden(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_INFO, "fchflags UF_HIDDEN not succeded %s, errno:%d-%s.", path.c_str(), error,
             errorText(error));
    }
  }
  // Only a file that holds exactly the new text may lose its journal; after
  // any failure above the journal is the one complete copy and stays.
  if (journaled && status == KVC_STATUS_OK) removeJournal(path);
  closeKVCDocumentFileHandle(&document->documentFileHandle);
  return status;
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

bool KVCacheStore::handleCorruptedKVCFile(const std::string& fileName) {
  if (fileName.size() < kMinimumStoreFileNameLength) return false;
  try {
    std::string path;
    if (!storeFilePath(fileName, path)) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:%s",
             fileName.c_str());
      return false;
    }
    std::string aside = path + kDamagedSuffix;
    if (kvc_platform::renameStoreFile(path.c_str(), aside.c_str()) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:%s", path.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d", error);
      return false;
    }
    kvcLog(KVC_LOG_INFO, "Moved corrupted doc reference:%s to %s", path.c_str(), aside.c_str());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

KVCacheStatus KVCacheStore::deleteCacheDoc(const std::string& fileName) {
  kvcLog(KVC_LOG_INFO, "\n Deleting Cache Document");
  if (fileName.empty()) {
    kvcLog(KVC_LOG_INFO, "No cache doc reference passed in");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  try {
    std::string path;
    if (!storeFilePath(fileName, path) || !ovu_exists(path.c_str())) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't find cache doc reference:%s", fileName.c_str());
      return KVC_STATUS_NO_STORE_FILE;
    }
    // The journal goes first: a journal without its file would bring back
    // the deleted content with the next write of the subdomain.
    removeJournal(path);
    if (ovu_unlink(path.c_str()) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d", error);
      return KVC_STATUS_DELETE_FAILED;
    }
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}
