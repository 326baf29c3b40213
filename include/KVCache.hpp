// KVCache for C++17: a header-only layer over the C functions of KVCache.h
// (link libKVCache, CMake target KVCache::KVCache).
//
//   kvcache::Session session;                      // closes itself
//   session.set("app", "color", "blue");
//   session.commit();                              // or the change is dropped
//   std::optional<std::string> color = session.get("app", "color");
//
// Rules:
//  - Arguments are std::string_view; a text holding a NUL byte is refused
//    (kvcache::Error with status 4, naming the argument), since the store's
//    names and values end at the first NUL.
//  - Results are copies the caller owns: no borrowed pointer and no library
//    memory leaves this layer.
//  - Absence is a value, not an error: get() and the record readers return
//    std::nullopt for a missing subdomain, key or record (0x301, 0x207);
//    the erase functions return false.  Every other failure throws
//    kvcache::Error, which carries the status and, in what(), the words of
//    what failed: the C function, subdomain, key, file and system error.
//  - A Session is a snapshot: reads answer from what it loaded until it
//    commits or refresh() drops the subdomains it has not changed.
//  - A Session is not copyable but movable; its destructor closes it
//    without committing (uncommitted changes are dropped) and never throws.
//    Call commit() or close(true) to write.
//  - Threads: the library runs the calls of one session one at a time, so
//    the const methods are safe for concurrent readers of one Session, and
//    a Session may be shared by threads that also change it.  Moving,
//    closing or destroying it while another thread uses it is not.
//  - A Session belongs to the process that opened it: in a child of fork()
//    every method throws Error 0xB (nothing is committed twice).
#ifndef KVCACHE_HPP
#define KVCACHE_HPP

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KVCache.h"

namespace kvcache {

using Status = KVCacheStatus;

// The text of a status (static, never null).
inline const char* statusText(Status status) { return KVCacheStatusText(status); }

// A failure of the library.  what() is "<operation>: <detail>", where the
// detail says what failed: for a failed C call the library's text
// (KVCacheLastError: the C function, subdomain and key, the status, and the
// file and system error it logged), for an argument this layer refuses
// "status 0x4 (<text>): <argument> holds a NUL byte", and otherwise
// "status 0x<hex> (<text>)".
class Error : public std::runtime_error {
 public:
  Error(Status status, const std::string& operation) : Error(status, operation, std::string()) {}
  Error(Status status, const std::string& operation, const std::string& detail)
      : std::runtime_error(operation + ": " + (detail.empty() ? statusPart(status) : detail)),
        m_status(status),
        m_detail(detail.empty() ? statusPart(status) : detail) {}
  Status status() const noexcept { return m_status; }
  const char* statusText() const noexcept { return KVCacheStatusText(m_status); }
  // what() without the operation.
  const std::string& detail() const noexcept { return m_detail; }

  // "status 0x<hex> (<text>)".
  static std::string statusPart(Status status) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (Status rest = status; rest != 0 || hex.empty(); rest >>= 4)
      hex.insert(hex.begin(), kDigits[rest & 0xF]);
    return "status 0x" + hex + " (" + KVCacheStatusText(status) + ")";
  }

 private:
  Status m_status;
  std::string m_detail;
};

namespace detail {

// Throws for a failed C call, with the text the call left for this thread.
inline void check(Status status, const char* operation) {
  if (status != KVC_STATUS_OK) throw Error(status, operation, KVCacheLastError(nullptr));
}

// An argument this layer refuses before any C call (status 4).
[[noreturn]] inline void refuse(const char* operation, const std::string& words) {
  throw Error(KVC_STATUS_INVALID_ARGUMENT, operation,
              Error::statusPart(KVC_STATUS_INVALID_ARGUMENT) + ": " + words);
}

inline bool isAbsence(Status status) {
  return status == KVC_STATUS_NOT_FOUND || status == KVC_STATUS_NO_STORE_FILE;
}

// A NUL-terminated copy of text (the argument called name); a text with a
// NUL inside is refused.
inline std::string terminated(std::string_view text, const char* operation, const char* name) {
  const size_t at = text.find('\0');
  if (at != std::string_view::npos)
    refuse(operation, std::string(name) + " holds a NUL byte at offset " + std::to_string(at));
  return std::string(text);
}

// Copies a string list into strings and releases it.
inline std::vector<std::string> takeList(KVCacheSessionRef session, char** list) {
  std::vector<std::string> strings;
  try {
    for (char** entry = list; *entry != nullptr; ++entry) strings.emplace_back(*entry);
  } catch (...) {
    KVCacheFreeKVStringList(session, &list);
    throw;
  }
  KVCacheFreeKVStringList(session, &list);
  return strings;
}

inline char* mutableText(std::string& text) { return text.empty() ? &text[0] : text.data(); }

}  // namespace detail

// Chooses the base folder of the store for the process (the store folder
// becomes DIR/Orlyn/KVCache); an empty dir restores the default (the folder
// KVCACHE_STORE_ROOT names, else the machine's folder).  Call before the
// first session: throws Error(4) while a session is open.
inline void setStoreRoot(std::string_view dir) {
  std::string copy = detail::terminated(dir, "setStoreRoot", "dir");
  detail::check(KVCacheSetStoreRoot(copy.c_str()), "setStoreRoot");
}

// Bounds the lock waits of the process: 30000 ms by default, all the waits
// of one call together (0 waits without a limit); a call that runs out
// throws Error 0x30C.
inline void setLockTimeout(uint32_t milliseconds) { KVCacheSetLockTimeout(milliseconds); }

// Installs the process-wide logging callback (nullptr switches it off).
inline void setLogger(KVCLoggingFunction callback) { KVCacheSetLoggingMethod(callback); }

// One feature of a subdomain.
struct Feature {
  std::string id;
  int32_t status = 0;
  bool operator==(const Feature& other) const { return id == other.id && status == other.status; }
  bool operator!=(const Feature& other) const { return !(*this == other); }
};
using Features = std::vector<Feature>;

// Radava data as a C++ value (the fields of KVCRadavaData).  The four texts
// must be non-empty to be stored.
struct RadavaData {
  int32_t productID = 0;
  std::string serialNumber;
  std::string displaySerialNumber;
  int32_t scenarioKey = 0;
  std::string productVersion;
  int32_t platform = 0;
  std::string language;
  int32_t isEducationProduct = 0;
  int32_t isPreReleaseProduct = 0;
  int32_t isPointProduct = 0;
  int32_t isTryAndBuy = 0;
  int32_t isVolumeLicensed = 0;
  uint32_t customerID = 0;

  bool operator==(const RadavaData& o) const {
    return productID == o.productID && serialNumber == o.serialNumber &&
           displaySerialNumber == o.displaySerialNumber && scenarioKey == o.scenarioKey &&
           productVersion == o.productVersion && platform == o.platform && language == o.language &&
           isEducationProduct == o.isEducationProduct &&
           isPreReleaseProduct == o.isPreReleaseProduct && isPointProduct == o.isPointProduct &&
           isTryAndBuy == o.isTryAndBuy && isVolumeLicensed == o.isVolumeLicensed &&
           customerID == o.customerID;
  }
  bool operator!=(const RadavaData& o) const { return !(*this == o); }
};

// Installer product info is already a plain value (no pointers).
using InstallerProductInfo = asnInst_InstallerProductInfo;

struct Version {
  int major = 0;
  int minor = 0;
  int micro = 0;
  std::string banner;
};

class Session {
 public:
  // Opens a session of the given (client-defined) type; throws Error.
  explicit Session(KVCacheType type = 1) {
    detail::check(KVCacheCreateSession(type, &m_handle), "create session");
  }
  ~Session() {
    if (m_handle != nullptr) KVCacheCloseSession(m_handle, false);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      if (m_handle != nullptr) KVCacheCloseSession(m_handle, false);
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }

  // True until close().
  bool isOpen() const noexcept { return m_handle != nullptr; }
  // The C handle, for functions this layer does not wrap; stays owned here.
  KVCacheSessionRef handle() const noexcept { return m_handle; }

  // Closes the session, committing first when asked.  The session is closed
  // afterwards even when the commit fails (Error 0xA).
  void close(bool commit = false) {
    KVCacheSessionRef handle = std::exchange(m_handle, nullptr);
    if (handle == nullptr) return;
    detail::check(KVCacheCloseSession(handle, commit), "close session");
  }

  // Writes this session's changes (merged with what others committed).
  void commit() { detail::check(KVCacheCommitSession(live()), "commit"); }

  // Lets the next reads see what other processes committed since this
  // session read: every subdomain the session has not changed is read
  // again; changed ones keep their snapshot and their pending changes,
  // which still commit merged (KVCacheRefreshSession).  Call it after a
  // Watcher reports a change.
  void refresh() { detail::check(KVCacheRefreshSession(live()), "refresh"); }

  // ---- values, keys and subdomains ----

  std::optional<std::string> get(std::string_view subdomain, std::string_view key) const {
    std::string s = detail::terminated(subdomain, "get", "subdomain"),
                k = detail::terminated(key, "get", "key");
    // A copy made inside the library's call: a value borrowed from the
    // session could be invalidated by another thread's commit before it is
    // copied here.
    char* value = nullptr;
    Status status = KVCacheCopyValue(live(), s.c_str(), k.c_str(), &value);
    if (detail::isAbsence(status)) return std::nullopt;
    detail::check(status, "get");
    try {
      std::string result(value);
      std::free(value);
      return result;
    } catch (...) {
      std::free(value);
      throw;
    }
  }

  // Sets a value (non-empty, without NUL) in the session.
  void set(std::string_view subdomain, std::string_view key, std::string_view value) {
    std::string s = detail::terminated(subdomain, "set", "subdomain"),
                k = detail::terminated(key, "set", "key"),
                v = detail::terminated(value, "set", "value");
    detail::check(KVCacheSetValue(live(), s.c_str(), k.c_str(), v.c_str()), "set");
  }

  // Deletes a key; false when there was no such key or subdomain.
  bool erase(std::string_view subdomain, std::string_view key) {
    std::string s = detail::terminated(subdomain, "erase", "subdomain"),
                k = detail::terminated(key, "erase", "key");
    return absentOrChecked(KVCacheDeleteKeyInSubDomain(live(), s.c_str(), k.c_str()), "erase");
  }

  // Deletes a whole subdomain; false when there was none.
  bool eraseSubdomain(std::string_view subdomain) {
    std::string s = detail::terminated(subdomain, "erase subdomain", "subdomain");
    return absentOrChecked(KVCacheDeleteSubDomain(live(), s.c_str()), "erase subdomain");
  }

  // The keys of a subdomain in document order; empty when there is none.
  std::vector<std::string> keys(std::string_view subdomain) const {
    std::string s = detail::terminated(subdomain, "keys", "subdomain");
    char** list = nullptr;
    Status status = KVCacheGetAllKeysFromSubDomain(live(), s.c_str(), &list);
    if (detail::isAbsence(status)) return {};
    detail::check(status, "keys");
    return detail::takeList(m_handle, list);
  }

  // Every subdomain as this session sees it, sorted byte-wise.
  std::vector<std::string> subdomains() const {
    char** list = nullptr;
    detail::check(KVCacheGetAllSubDomains(live(), &list), "subdomains");
    return detail::takeList(m_handle, list);
  }

  // ---- typed records ----

  std::optional<RadavaData> radavaData(std::string_view subdomain) const {
    std::string s = detail::terminated(subdomain, "radava data", "subdomain");
    KVCRadavaData data{};
    Status status = KVCacheGetRadavaData(live(), s.c_str(), &data);
    if (detail::isAbsence(status)) return std::nullopt;
    detail::check(status, "radava data");
    RadavaData result;
    try {
      result.productID = data.productID;
      result.serialNumber = text(data.serialNumber);
      result.displaySerialNumber = text(data.displaySerialNumber);
      result.scenarioKey = data.scenarioKey;
      result.productVersion = text(data.productVersion);
      result.platform = data.platform;
      result.language = text(data.language);
      result.isEducationProduct = data.isEducationProduct;
      result.isPreReleaseProduct = data.isPreReleaseProduct;
      result.isPointProduct = data.isPointProduct;
      result.isTryAndBuy = data.isTryAndBuy;
      result.isVolumeLicensed = data.isVolumeLicensed;
      result.customerID = data.customerID;
    } catch (...) {
      KVCacheFreeRadavaData(live(), &data);
      throw;
    }
    KVCacheFreeRadavaData(live(), &data);
    return result;
  }

  void setRadavaData(std::string_view subdomain, const RadavaData& value) {
    const char* operation = "set radava data";
    std::string s = detail::terminated(subdomain, operation, "subdomain");
    std::string serial = detail::terminated(value.serialNumber, operation, "serialNumber");
    std::string display =
        detail::terminated(value.displaySerialNumber, operation, "displaySerialNumber");
    std::string version = detail::terminated(value.productVersion, operation, "productVersion");
    std::string language = detail::terminated(value.language, operation, "language");
    KVCRadavaData data{};
    data.productID = value.productID;
    data.serialNumber = detail::mutableText(serial);
    data.displaySerialNumber = detail::mutableText(display);
    data.scenarioKey = value.scenarioKey;
    data.productVersion = detail::mutableText(version);
    data.platform = value.platform;
    data.language = detail::mutableText(language);
    data.isEducationProduct = value.isEducationProduct;
    data.isPreReleaseProduct = value.isPreReleaseProduct;
    data.isPointProduct = value.isPointProduct;
    data.isTryAndBuy = value.isTryAndBuy;
    data.isVolumeLicensed = value.isVolumeLicensed;
    data.customerID = value.customerID;
    detail::check(KVCacheSetRadavaData(live(), s.c_str(), &data), operation);
  }

  bool eraseRadavaData(std::string_view subdomain) {
    std::string s = detail::terminated(subdomain, "erase radava data", "subdomain");
    return absentOrChecked(KVCacheDeleteRadavaData(live(), s.c_str()), "erase radava data");
  }

  std::optional<InstallerProductInfo> installerProductInfo(std::string_view subdomain) const {
    std::string s = detail::terminated(subdomain, "installer product info", "subdomain");
    InstallerProductInfo info{};
    Status status = KVCacheGetASNRadavaData(live(), s.c_str(), &info);
    if (detail::isAbsence(status)) return std::nullopt;
    detail::check(status, "installer product info");
    return info;
  }

  void setInstallerProductInfo(std::string_view subdomain, const InstallerProductInfo& value) {
    std::string s = detail::terminated(subdomain, "set installer product info", "subdomain");
    InstallerProductInfo copy = value;  // the C function takes a non-const pointer
    detail::check(KVCacheSetASNRadavaData(live(), s.c_str(), &copy), "set installer product info");
  }

  bool eraseInstallerProductInfo(std::string_view subdomain) {
    std::string s = detail::terminated(subdomain, "erase installer product info", "subdomain");
    return absentOrChecked(KVCacheDeleteASNRadavaData(live(), s.c_str()),
                           "erase installer product info");
  }

  // ---- features ----

  // The features of a subdomain in list order; empty when it has none.  An
  // empty subdomain is refused (Error 4).
  Features features(std::string_view subdomain) const {
    std::string s = detail::terminated(subdomain, "features", "subdomain");
    if (s.empty()) detail::refuse("features", "subdomain is empty");
    KVCFeatures list{};
    Status status = KVCacheGetFeatures(live(), s.c_str(), &list);
    if (detail::isAbsence(status)) return {};
    detail::check(status, "features");
    Features result;
    try {
      for (KVCFeatureRecord** entry = list.featureList; entry != nullptr && *entry != nullptr;
           ++entry)
        result.push_back(Feature{text((*entry)->featureID), (*entry)->status});
    } catch (...) {
      KVCacheFreeFeatures(live(), &list);
      throw;
    }
    KVCacheFreeFeatures(live(), &list);
    return result;
  }

  // Replaces the feature list of a subdomain (ids non-empty).
  void setFeatures(std::string_view subdomain, const Features& features) {
    const char* operation = "set features";
    std::string s = detail::terminated(subdomain, operation, "subdomain");
    std::vector<std::string> ids;
    ids.reserve(features.size());
    for (const Feature& feature : features)
      ids.push_back(detail::terminated(feature.id, operation, "featureID"));
    std::vector<KVCFeatureRecord> records(features.size());
    std::vector<KVCFeatureRecord*> pointers;
    pointers.reserve(features.size() + 1);
    for (size_t i = 0; i < features.size(); ++i) {
      records[i].featureID = detail::mutableText(ids[i]);
      records[i].status = features[i].status;
      pointers.push_back(&records[i]);
    }
    pointers.push_back(nullptr);
    KVCFeatures list{pointers.data()};
    detail::check(KVCacheSetFeatures(live(), s.c_str(), &list), operation);
  }

  std::optional<int32_t> featureStatus(std::string_view subdomain, std::string_view id) const {
    std::string s = detail::terminated(subdomain, "feature status", "subdomain"),
                f = detail::terminated(id, "feature status", "featureID");
    int32_t status = 0;
    Status result = KVCacheGetFeatureStatus(live(), s.c_str(), f.c_str(), &status);
    if (detail::isAbsence(result)) return std::nullopt;
    detail::check(result, "feature status");
    return status;
  }

  void setFeatureStatus(std::string_view subdomain, std::string_view id, int32_t status) {
    std::string s = detail::terminated(subdomain, "set feature status", "subdomain"),
                f = detail::terminated(id, "set feature status", "featureID");
    detail::check(KVCacheSetFeatureStatus(live(), s.c_str(), f.c_str(), status),
                  "set feature status");
  }

  // Deletes every feature of a subdomain; false when it had none.
  bool eraseFeatures(std::string_view subdomain) {
    std::string s = detail::terminated(subdomain, "erase features", "subdomain");
    return absentOrChecked(KVCacheDeleteAllFeaturesFromSubDomain(live(), s.c_str()),
                           "erase features");
  }

  // ---- the session itself ----

  Version version() const {
    Version v;
    const char* banner = nullptr;
    detail::check(KVCacheGetVersion(live(), &v.major, &v.minor, &v.micro, &banner), "version");
    v.banner = banner != nullptr ? banner : "";
    return v;
  }

  KVCacheType type() const { return KVCacheGetSessionType(live()); }

 private:
  // The handle of an open session; a closed one is refused as the library
  // refuses a bad handle.
  KVCacheSessionRef live() const {
    if (m_handle == nullptr)
      throw Error(KVC_STATUS_INVALID_ARGUMENT, "session",
                  Error::statusPart(KVC_STATUS_INVALID_ARGUMENT) + ": the session is closed");
    return m_handle;
  }
  static std::string text(const char* value) { return value != nullptr ? value : ""; }
  static bool absentOrChecked(Status status, const char* operation) {
    if (detail::isAbsence(status)) return false;
    detail::check(status, operation);
    return true;
  }

  KVCacheSessionRef m_handle = nullptr;
};

}  // namespace kvcache

#endif  // KVCACHE_HPP
