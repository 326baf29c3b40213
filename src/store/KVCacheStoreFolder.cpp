// The store folder: its path, creation, check and listing, and the mapping
// between subdomains and store file names.  Nothing here uses the cipher.
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/PlatformFile.h"
#include "platform/PlatformFolder.h"
#include "platform/PlatformKnownFolder.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/KvcBase64.h"
#include "support/ovu.h"

namespace {

constexpr const char* kStoreFileExtension = ".kvc";
constexpr size_t kStoreFileExtensionLength = 4;
constexpr unsigned kStoreFolderMode = 0777;

}  // namespace

bool getKVCFolderPath(std::string& path) {
  // Computed afresh on each call; nothing is created here (commits create
  // the folders, with their designed modes, through the folder chain).
  std::string base;
  if (!kvc_platform::commonFilesDirPath(base)) return false;
  try {
    std::string folder = base + "/" + kvc_platform::kMakerFolderName;
    // A path that cannot hold the store folder whole would name some other
    // folder once cut: refused.
    if (folder.size() + 1 > kOVU_PATH_MAX) return false;
    folder += "/";
    folder += kvc_platform::kStoreFolderName;
    path.swap(folder);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

KVCacheStatus KVCacheStore::openFolder(Folder& folder, bool create) {
  folder.close();
  std::string base;
  if (!kvc_platform::commonFilesDirPath(base) || !getKVCFolderPath(folder.path))
    return KVC_STATUS_STORE_MISSING;
  kvc_platform::StoreFolderError error;
  folder.fd = kvc_platform::openKnownStoreFolderWithNameLimit(
      base.c_str(),
      create ? kvc_platform::StoreFolderAccess::Create : kvc_platform::StoreFolderAccess::OpenOnly,
      &error, &folder.longestName);
  if (folder.fd >= 0) return KVC_STATUS_OK;
  // A missing folder, or a file where a folder should be, is no store yet.
  if (!create && (error.error == ENOENT || error.error == ENOTDIR)) return KVC_STATUS_STORE_MISSING;
  kvcLog(KVC_LOG_ERROR, "ERROR:The store folder %s cannot be used: %s %s. errno:%d-%s.",
         folder.path.c_str(), error.folder.c_str(), error.reason, error.error,
         kvc_platform::errorText(error.error));
  if (error.step == kvc_platform::StoreFolderStep::SetMode) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Couldn't set the proper directory permissions on the license store");
    return KVC_STATUS_STORE_NOT_WRITABLE;
  }
  if (create && (error.error == ENOENT || error.step == kvc_platform::StoreFolderStep::Create ||
                 error.step == kvc_platform::StoreFolderStep::Flush))
    return KVC_STATUS_STORE_NOT_CREATED;
  return KVC_STATUS_OPEN_OR_LOCK_FAILED;
}

KVCacheStatus KVCacheStore::createStoreFolder(const char* path) {
  if (path == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  // Another process may create the folder at the same moment; its folder
  // serves as well as ours.  Every user's processes create, replace and
  // delete documents here, so the mode is 0777 whatever the umask.
  bool existed = false;
  bool modeFailed = false;
  if (kvc_platform::createFolder(path, kStoreFolderMode, &existed, &modeFailed) == 0)
    return KVC_STATUS_OK;
  if (!modeFailed) return KVC_STATUS_STORE_NOT_CREATED;
  kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't set the proper directory permissions on the license store");
  return KVC_STATUS_STORE_NOT_WRITABLE;
}

KVCacheStatus KVCacheStore::openValidFolder(Folder& folder) {
  KVCacheStatus status = openFolder(folder, false);
  if (status == KVC_STATUS_STORE_MISSING) {
    kvcLog(KVC_LOG_INFO, "cache store does not exits");
    return KVC_STATUS_STORE_MISSING;
  }
  if (status != KVC_STATUS_OK) return status;
  if (!ovu_is_writable(folder.path.c_str())) {
    kvcLog(KVC_LOG_INFO, "Cache Store is not writable");
    return KVC_STATUS_STORE_NOT_WRITABLE;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::isValid() {
  Folder folder;
  return openValidFolder(folder);
}

KVCacheStatus KVCacheStore::getCacheDocFileName(const char* subdomain, std::string& fileName) {
  if (subdomain == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  if (*subdomain == '\0') return KVC_STATUS_INVALID_ARGUMENT;
  try {
    kvc::kvc_specific_base64_encode(reinterpret_cast<const unsigned char*>(subdomain),
                                    std::strlen(subdomain), fileName);
    fileName += kStoreFileExtension;
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  // A file name no file system takes: the subdomain can never be stored
  // (a folder that allows still shorter names refuses its open the same way).
  if (fileName.size() > kvc_platform::longestFileName()) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:The cache doc file name of a subdomain of %zu bytes would be %zu characters, "
           "longer than its folder allows: the subdomain cannot be stored.",
           std::strlen(subdomain), fileName.size());
    fileName.clear();
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::getSubdomainIDFromFileName(const std::string& fileName,
                                                       std::string& subdomain) {
  if (fileName.size() <= kStoreFileExtensionLength) return KVC_STATUS_INVALID_ARGUMENT;
  size_t stemLength = fileName.size() - kStoreFileExtensionLength;
  if (fileName.compare(stemLength, kStoreFileExtensionLength, kStoreFileExtension) != 0)
    return KVC_STATUS_INVALID_ARGUMENT;
  try {
    if (kvc::kvc_specific_base64_decode(fileName.data(), stemLength, subdomain) == 0) {
      kvcLog(KVC_LOG_INFO, "Failed to decode subdomain from file name:%s\n", fileName.c_str());
      subdomain.clear();
      return KVC_STATUS_INVALID_ARGUMENT;
    }
  } catch (const std::bad_alloc&) {
    subdomain.clear();
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::getAllKvCFileDocumentNames(std::vector<std::string>& names) {
  KVCacheStatus status = listForReading(names);
  endListing();
  return status;
}

void KVCacheStore::endListing() { m_listing.close(); }

KVCacheStatus KVCacheStore::listForReading(std::vector<std::string>& names) {
  endListing();
  try {
    // The folder is checked as isValid checks it, and listed through the
    // same descriptor, which the reads of the listed files then use.
    Folder& folder = m_listing;
    KVCacheStatus status = openValidFolder(folder);
    if (status != KVC_STATUS_OK) {
      endListing();
      return status;
    }
    // Built aside and swapped in, so that a failure leaves the list as it was.
    std::vector<std::string> all(names);
    if (kvc_platform::listFolder(folder.fd, all) != 0) {
      // An empty or partial list would pass for the store's content.
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't list the cache store %s, errno:%d-%s.",
             folder.path.c_str(), error, kvc_platform::errorText(error));
      endListing();
      return KVC_STATUS_READ_FAILED;
    }
    names.swap(all);
  } catch (const std::bad_alloc&) {
    endListing();
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't allocate memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}
