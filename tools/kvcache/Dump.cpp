// dump: the store, or one subdomain, as one JSON object (DumpImport.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "RecordJson.h"
#include "SessionReads.h"
#include "StoreLocation.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

bool isNotFound(KVCacheStatus status) { return exitCodeFor(status) == kExitNotFound; }

std::string statusWords(KVCacheStatus status) {
  return "status " + statusHex(status) + " (" + KVCacheStatusText(status) + ")";
}

std::string entryName(const std::string& subdomain, const std::string* key) {
  return quoted(subdomain) + (key != nullptr ? "/" + quoted(*key) : "");
}

// The JSON form of one key: its typed record when a record key holds one
// (a record key has element children and so reads as an empty value),
// otherwise its value.
KVCacheStatus readKey(KVCacheSessionRef session, const std::string& subdomain,
                      const std::string& key, Json& out) {
  std::string value;
  KVCacheStatus status = readValue(session, subdomain, key, value);
  if (status != KVC_STATUS_OK) return status;
  if (value.empty() && key == kKVCRadavaKey) {
    KVCRadavaData data;
    std::memset(&data, 0, sizeof data);
    status = KVCacheGetRadavaData(session, subdomain.c_str(), &data);
    if (status == KVC_STATUS_OK) out = radavaToJson(data);
    KVCacheFreeRadavaData(session, &data);
  } else if (value.empty() && key == kKVCInstallerProductInfoKey) {
    asnInst_InstallerProductInfo info;
    std::memset(&info, 0, sizeof info);
    status = KVCacheGetASNRadavaData(session, subdomain.c_str(), &info);
    if (status == KVC_STATUS_OK) out = installerInfoToJson(info);
  } else {
    out = valueToJson(value);
  }
  return status;
}

}  // namespace

KVCacheStatus readSubdomainContent(KVCacheSessionRef session, const std::string& subdomain,
                                   bool sorted, SubdomainContent& content) {
  content = SubdomainContent();
  std::vector<std::string> keys;
  KVCacheStatus status = readKeys(session, subdomain, keys);
  if (status != KVC_STATUS_OK && !isNotFound(status)) return status;
  content.found = status == KVC_STATUS_OK;
  if (sorted) std::sort(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    bool repeated = false;
    for (const auto& entry : content.keys) repeated = repeated || entry.first == key;
    if (repeated) continue;  // a repeated key id reads as its first element
    Json form;
    status = readKey(session, subdomain, key, form);
    if (status != KVC_STATUS_OK) {
      content.leftOut.push_back(entryName(subdomain, &key) + ": " + statusWords(status));
      continue;
    }
    content.keys.emplace_back(key, form);
  }

  std::vector<std::pair<std::string, int32_t>> features;
  status = readFeatures(session, subdomain, features);
  if (status == KVC_STATUS_OK) {
    content.found = true;
    content.hasFeatures = true;
    if (sorted) {
      std::stable_sort(features.begin(), features.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::string unused;
    featuresToJson(features, content.features, unused);
  } else if (!isNotFound(status)) {
    const std::string key = kKVCFeaturesKey;
    content.leftOut.push_back(entryName(subdomain, &key) + ": " + statusWords(status));
  }
  return KVC_STATUS_OK;
}

Json subdomainToJson(const SubdomainContent& content) {
  Json object = Json::object();
  for (const auto& entry : content.keys) {
    // A plain key of the feature list's name beside a feature list takes
    // the escaped form, which always names a plain key.
    const bool collides = content.hasFeatures && entry.first == kKVCFeaturesKey;
    object[collides ? escapedName(entry.first) : nameToMember(entry.first)] = entry.second;
  }
  if (content.hasFeatures) object[kKVCFeaturesKey] = content.features;
  return object;
}

int commandDump(const std::string* subdomain, bool sorted) {
  std::vector<std::string> leftOut;
  std::string text;
  int code = kExitOk;
  try {
    Json dump = Json::object();
    if (storeExists()) {
      ToolSession session;
      if (int failed = openSession(session)) return failed;
      std::vector<std::string> subdomains;
      if (subdomain != nullptr) {
        subdomains.push_back(*subdomain);
      } else {
        KVCacheStatus status = readSubdomains(session.handle(), subdomains);
        if (status != KVC_STATUS_OK) return reportFailure("list the subdomains", status);
        if (sorted) std::sort(subdomains.begin(), subdomains.end());
        // The listing skips store files it cannot read (damaged, unusable,
        // locked past the timeout): each is named, so that a dump never
        // drops one in silence.  The features document is named by the
        // subdomains whose features it holds.
        for (const auto& unread : kvc_tool::unreadSubdomains(session.handle())) {
          leftOut.push_back((isReservedSubdomain(unread.first) ? unreadName(unread.first)
                                                               : entryName(unread.first, nullptr)) +
                            ": its store file cannot be read ('kvcache verify' says why)");
        }
      }
      for (const std::string& name : subdomains) {
        SubdomainContent content;
        KVCacheStatus status = readSubdomainContent(session.handle(), name, sorted, content);
        if (status != KVC_STATUS_OK) {
          // One subdomain asked for by name is all of the dump.
          if (subdomain != nullptr) return reportReadFailure("dump", subdomain, status);
          leftOut.push_back(entryName(name, nullptr) + ": " + statusWords(status));
          continue;
        }
        // A subdomain asked for by name must exist; one from the list is
        // written even when it turns out empty.
        if (!content.found && subdomain != nullptr) {
          return reportFailure("dump", subdomain, nullptr, KVC_STATUS_NO_STORE_FILE);
        }
        leftOut.insert(leftOut.end(), content.leftOut.begin(), content.leftOut.end());
        dump[nameToMember(name)] = subdomainToJson(content);
      }
    }
    text = outputText(dump, 2) + "\n";
  } catch (const std::bad_alloc&) {
    return reportFailure("dump", KVC_STATUS_OUT_OF_MEMORY);
  } catch (const Json::exception& e) {
    return reportError(std::string("cannot dump: ") + e.what(), kExitFailure);
  }
  writeOut(text);
  for (const std::string& line : leftOut) {
    reportError("left out of the dump: " + line, kExitPartial);
    code = kExitPartial;
  }
  return code;
}

}  // namespace kvtool
