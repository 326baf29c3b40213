// The store folder: its path, creation, check and listing, and the mapping
// between subdomains and store file names.  Nothing here uses the cipher.
#include <cstring>
#include <new>

#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/KvcBase64.h"
#include "support/ovu.h"

namespace {

constexpr const char* kStoreFolderName = "KVCache";
constexpr const char* kStoreFileExtension = ".kvc";
constexpr size_t kStoreFileExtensionLength = 4;
constexpr unsigned kStoreFolderMode = 0777;

}  // namespace

bool getKVCFolderPath(std::string& path) {
  char buffer[kOVU_PATH_MAX + 1];
  std::memset(buffer, 0, sizeof buffer);
  if (ovu_orlyn_common_files_dir(buffer) == nullptr) return false;
  try {
    std::string folder(buffer);
    folder += "/";
    folder += kStoreFolderName;
    path.swap(folder);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

KVCacheStatus KVCacheStore::createStoreFolder(const char* path) {
  if (path == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  if (ovu_exists(path)) return KVC_STATUS_OK;
  // Another process may create the folder at the same moment; its folder
  // serves as well as ours.
  if (ovu_mkdir(path) != 0 && !ovu_exists(path)) return KVC_STATUS_STORE_NOT_CREATED;
  // Every user's processes create, replace and delete documents here.
  if (kvc_platform::changeMode(path, kStoreFolderMode) != 0) {
    kvcLog(KVC_LOG_ERROR,
           "ERROR:Couldn't set the proper directory permissions on the license store");
    return KVC_STATUS_STORE_NOT_WRITABLE;
  }
  return KVC_STATUS_OK;
}

KVCacheStatus KVCacheStore::isValid() {
  std::string folder;
  if (!getKVCFolderPath(folder) || !ovu_exists(folder.c_str())) {
    kvcLog(KVC_LOG_INFO, "cache store does not exits");
    return KVC_STATUS_STORE_MISSING;
  }
  if (!ovu_is_writable(folder.c_str())) {
    kvcLog(KVC_LOG_INFO, "Cache Store is not writable");
    return KVC_STATUS_STORE_NOT_WRITABLE;
  }
  return KVC_STATUS_OK;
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
  KVCacheStatus status = isValid();
  if (status != KVC_STATUS_OK) return status;
  try {
    Folder folder;
    if (!openFolder(folder)) {
      kvcLog(KVC_LOG_INFO, "cache store does not exits");
      return KVC_STATUS_STORE_MISSING;
    }
    // Built aside and swapped in, so that a failure leaves the list as it was.
    std::vector<std::string> all(names);
    kvc_platform::listFolder(folder.fd, all);
    names.swap(all);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't allocate memory");
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}
