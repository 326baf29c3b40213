// The plain commands of kvcache.
#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SessionReads.h"
#include "StoreLocation.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "ValueJson.h"
#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

// Runs the single-shot commands against one session each, turning library statuses into exit
// statuses and printed output. A command opens a ToolSession through openSession, reads through
// the SessionReads helpers or calls the KVCache API directly, and returns early with whatever the
// report functions give back. Changes reach the store through commitSession as the last step, so
// an early return leaves them uncommitted. Keys, features and whole-subdomain deletion look at
// both a subdomain's document and its features, since either may exist alone.
bool isNotFound(KVCacheStatus status) { return exitCodeFor(status) == kExitNotFound; }

// An empty list prints nothing in the line and NUL forms, but still prints an empty array in the
// JSON form.
void writeNames(const std::vector<std::string>& names, ListFormat format) {
  switch (format) {
    case ListFormat::kLines:
      for (const std::string& name : names) writeLine(printable(name));
      break;
    case ListFormat::kNull:
      // The one-character string is needed because appending the literal "\0" would add nothing:
      // it reads as an empty C string.
      for (const std::string& name : names) writeOut(name + std::string(1, '\0'));
      break;
    case ListFormat::kJson: {
      Json list = Json::array();
      for (const std::string& name : names) list.push_back(valueToJson(name));
      writeLine(outputText(list));
      break;
    }
  }
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& text, std::string& reason, size_t limit) {
  text.clear();
  // Cleared so that a stale error number is not reported if the stream fails without setting
  // errno.
  errno = 0;
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n = 0;
  bool tooLarge = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    // text never grows past limit, so the subtraction cannot wrap, whereas text.size() + n could
    // with the default limit. With a limit of 100000, a first read of 65536 leaves 34464; a second
    // full read exceeds that and stops the loop. A file of exactly limit bytes is accepted.
    if (n > limit - text.size()) {
      tooLarge = true;
      break;
    }
    text.append(buffer, n);
  }
  // The stream state and errno are both taken before fclose, which ends the stream's life and may
  // change errno.
  const bool failed = !tooLarge && std::ferror(file) != 0;
  const int error = errno;
  // stdin belongs to the process and stays open.
  if (file != stdin) std::fclose(file);
  if (failed) reason = error != 0 ? std::strerror(error) : "read error";
  // Only this case empties text; after a read error it still holds the bytes read so far.
  if (tooLarge) {
    text.clear();
    reason = "more than " + std::to_string(limit) + " bytes";
  }
  return !failed && !tooLarge;
}

// No value larger than the largest store file can be stored.
const size_t kLargestValue = static_cast<size_t>(kvc_tool::kMaxStoreFileSize);

// The first source set wins: argument, then standard input, then file. With none set, value is
// checked as the caller passed it.
int readValueSource(const ValueSource& source, std::string& value) {
  std::string reason;
  if (source.argument != nullptr) {
    value = *source.argument;
  } else if (source.fromStdin) {
    if (!readWholeFile("-", value, reason, kLargestValue)) {
      return reportError("cannot read the value from standard input: " + reason, kExitFailure);
    }
  } else if (source.file != nullptr && !readWholeFile(*source.file, value, reason, kLargestValue)) {
    const std::string name = *source.file == "-" ? "standard input" : quoted(*source.file);
    return reportError("cannot read " + name + ": " + reason, kExitFailure);
  }
  // Must come before the empty check: a lone "\n" becomes empty and is refused below. Only one
  // newline goes, so "a\n\n" is kept as "a\n".
  if (source.stripNewline && !value.empty() && value.back() == '\n') value.pop_back();
  if (value.empty()) {
    return reportError("empty values cannot be stored; 'kvcache delete' removes a key", kExitUsage);
  }
  // commandSet passes the value as a C string without a length, so "ab\0cd" would be stored as
  // "ab".
  if (value.find('\0') != std::string::npos) {
    return reportError("a value cannot contain a NUL byte", kExitUsage);
  }
  return kExitOk;
}

int openSession(ToolSession& session) {
  KVCacheStatus status = session.open();
  if (status != KVC_STATUS_OK) return reportFailure("open a session", status);
  return kExitOk;
}

int commitSession(ToolSession& session, const std::string* subdomain, const std::string* key) {
  KVCacheStatus status = session.commitAndClose();
  if (status != KVC_STATUS_OK) return reportFailure("commit", subdomain, key, status);
  return kExitOk;
}

// keys must not be empty, because the missing-store report names keys.front(). All values are
// collected before the first is written, which is what keeps output empty when a later key fails.
int commandGet(const std::string& subdomain, const std::vector<std::string>& keys, bool json) {
  if (!storeExists()) {
    return reportFailure("read", &subdomain, &keys.front(), KVC_STATUS_NO_STORE_FILE);
  }
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::vector<std::string> values(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    KVCacheStatus status = readValue(session.handle(), subdomain, keys[i], values[i]);
    if (status != KVC_STATUS_OK) return reportFailure("read", &subdomain, &keys[i], status);
  }
  if (json) {
    Json object = Json::object();
    // A key asked for twice gives one member here, while the plain form prints its value twice.
    for (size_t i = 0; i < keys.size(); ++i) object[nameToMember(keys[i])] = valueToJson(values[i]);
    writeLine(outputText(object, 2));
  } else {
    for (const std::string& value : values) writeLine(value);
  }
  return kExitOk;
}

int commandSet(const std::string& subdomain, const std::string& key, const std::string& value) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  KVCacheStatus status =
      KVCacheSetValue(session.handle(), subdomain.c_str(), key.c_str(), value.c_str());
  if (status != KVC_STATUS_OK) return reportFailure("write", &subdomain, &key, status);
  return commitSession(session, &subdomain, &key);
}

int commandDelete(const std::string& subdomain, const std::string* key) {
  if (!storeExists()) return reportFailure("delete", &subdomain, key, KVC_STATUS_NO_STORE_FILE);
  ToolSession session;
  if (int code = openSession(session)) return code;
  // A null key falls through to the deletion of the whole subdomain.
  if (key != nullptr) {
    KVCacheStatus status =
        KVCacheDeleteKeyInSubDomain(session.handle(), subdomain.c_str(), key->c_str());
    if (status != KVC_STATUS_OK) return reportFailure("delete", &subdomain, key, status);
    return commitSession(session, &subdomain, key);
  }
  // The whole subdomain: its own document and its entry in the features
  // document, so that nothing of it is listed afterwards.
  KVCacheStatus documentStatus = KVCacheDeleteSubDomain(session.handle(), subdomain.c_str());
  // Not found is tolerated for now, since the subdomain may have features and no document.
  if (documentStatus != KVC_STATUS_OK && !isNotFound(documentStatus)) {
    return reportFailure("delete", &subdomain, nullptr, documentStatus);
  }
  KVCacheStatus featuresStatus =
      KVCacheDeleteAllFeaturesFromSubDomain(session.handle(), subdomain.c_str());
  if (featuresStatus != KVC_STATUS_OK && !isNotFound(featuresStatus)) {
    return reportFailure("delete the features of", &subdomain, nullptr, featuresStatus);
  }
  // Other failures have returned already, so both statuses being bad means neither part existed.
  // If just one was missing, the deletion counts as a success and is committed.
  if (documentStatus != KVC_STATUS_OK && featuresStatus != KVC_STATUS_OK) {
    return reportFailure("delete", &subdomain, nullptr, documentStatus);
  }
  return commitSession(session, &subdomain, nullptr);
}

int commandKeys(const std::string& subdomain, ListFormat format) {
  std::vector<std::string> keys;
  if (storeExists()) {
    ToolSession session;
    if (int code = openSession(session)) return code;
    KVCacheStatus status = readKeys(session.handle(), subdomain, keys);
    if (isNotFound(status)) {
      // A subdomain that only has features is listed; its key list is empty.
      // A features document that cannot be read may hold it: not found
      // would hide that.
      std::vector<std::pair<std::string, int32_t>> features;
      const KVCacheStatus featuresStatus = readFeatures(session.handle(), subdomain, features);
      // If the features are missing too, status stays not found and is reported below.
      if (featuresStatus == KVC_STATUS_OK) status = KVC_STATUS_OK;
      if (isUnreadStatus(featuresStatus))
        return reportReadFailure("read the features document for", &subdomain, featuresStatus);
    }
    if (status != KVC_STATUS_OK) return reportReadFailure("list the keys of", &subdomain, status);
  }
  writeNames(keys, format);
  return kExitOk;
}

int commandList(ListFormat format) {
  std::vector<std::string> subdomains;
  int code = kExitOk;
  if (storeExists()) {
    ToolSession session;
    if (int failed = openSession(session)) return failed;
    KVCacheStatus status = readSubdomains(session.handle(), subdomains);
    if (status != KVC_STATUS_OK) return reportFailure("list the subdomains", status);
    // The store files the listing could not read hold subdomains it could
    // not name: each is named here, and the list is not called complete.
    writeNames(subdomains, format);
    // The names that could be read are already printed, so the caller gets a usable partial list
    // along with the kExitUnread status.
    for (const auto& unread : kvc_tool::unreadSubdomains(session.handle())) {
      reportError("left out of the list: " + unreadName(unread.first) +
                      ": its store file cannot be read: status " + statusHex(unread.second) + " (" +
                      KVCacheStatusText(unread.second) + ")",
                  kExitUnread);
      code = kExitUnread;
    }
    return code;
  }
  writeNames(subdomains, format);
  return code;
}

int commandFeatures(const std::string& subdomain) {
  std::vector<std::pair<std::string, int32_t>> features;
  if (storeExists()) {
    ToolSession session;
    if (int code = openSession(session)) return code;
    KVCacheStatus status = readFeatures(session.handle(), subdomain, features);
    // Mirrors commandKeys with the roles swapped: readable keys prove that the subdomain exists,
    // and features stays empty.
    if (isNotFound(status)) {
      // A subdomain that only has keys is listed; its feature list is empty.
      std::vector<std::string> keys;
      const KVCacheStatus keysStatus = readKeys(session.handle(), subdomain, keys);
      if (keysStatus == KVC_STATUS_OK) status = KVC_STATUS_OK;
      if (isUnreadStatus(keysStatus))
        return reportReadFailure("read the features of", &subdomain, keysStatus);
    }
    if (status != KVC_STATUS_OK) {
      return reportReadFailure("read the features of", &subdomain, status);
    }
  }
  for (const auto& feature : features) {
    // The status is printed as a signed decimal, so an ID "beta" with status 3 gives "beta 3".
    writeLine(printable(feature.first) + " " + std::to_string(feature.second));
  }
  return kExitOk;
}

int commandSetFeature(const std::string& subdomain, const std::string& featureID, int32_t status) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  KVCacheStatus result =
      KVCacheSetFeatureStatus(session.handle(), subdomain.c_str(), featureID.c_str(), status);
  if (result != KVC_STATUS_OK) {
    // The feature ID takes the key's place in the report, as it does in the commit below.
    return reportFailure("set the feature", &subdomain, &featureID, result);
  }
  return commitSession(session, &subdomain, &featureID);
}

int commandVersion() {
  ToolSession session;
  if (int code = openSession(session)) return code;
  const char* banner = nullptr;
  // The three null arguments are outputs not wanted here; only the banner is used, while the
  // session is still open.
  KVCacheStatus status = KVCacheGetVersion(session.handle(), nullptr, nullptr, nullptr, &banner);
  if (status != KVC_STATUS_OK) return reportFailure("read the version", status);
  // A null pointer cannot be turned into a string, so a missing banner prints as an empty line.
  writeLine(banner != nullptr ? banner : "");
  return kExitOk;
}

}  // namespace kvtool
