// dump: the store, or one subdomain, as one JSON object (DumpImport.h).
#include <cstdio>
#include <cstring>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "RecordJson.h"
#include "SessionReads.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheIds.h"

namespace kvtool {
namespace {

// A failure of the dump: the status and what it concerned.
struct DumpFailure {
  std::string subdomain;
  std::string key;  // empty: the subdomain as a whole
  KVCacheStatus status = KVC_STATUS_OK;
  std::string reason;  // set instead of status for names JSON cannot carry
};

bool isNotFound(KVCacheStatus status) { return exitCodeFor(status) == kExitNotFound; }

// The JSON form of one key: its typed record when a record key holds one
// (a record key has element children and so reads as an empty value),
// otherwise its value.
bool dumpKey(KVCacheSessionRef session, const std::string& subdomain, const std::string& key,
             Json& out, DumpFailure& failure) {
  failure.key = key;
  std::string value;
  KVCacheStatus status = readValue(session, subdomain, key, value);
  if (status != KVC_STATUS_OK) {
    failure.status = status;
    return false;
  }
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
  failure.status = status;
  return status == KVC_STATUS_OK;
}

// The JSON object of one subdomain.  found tells whether the subdomain has
// a document or features at all.
bool dumpSubdomain(KVCacheSessionRef session, const std::string& subdomain, Json& out, bool& found,
                   DumpFailure& failure) {
  failure = DumpFailure();
  failure.subdomain = subdomain;
  out = Json::object();
  found = false;
  if (!isValidUtf8(subdomain)) {
    failure.reason = "the subdomain name is not valid UTF-8, which JSON cannot carry";
    return false;
  }
  std::vector<std::string> keys;
  KVCacheStatus status = readKeys(session, subdomain, keys);
  if (status != KVC_STATUS_OK && !isNotFound(status)) {
    failure.status = status;
    return false;
  }
  KVCacheStatus notFoundStatus = status;
  found = status == KVC_STATUS_OK;
  for (const std::string& key : keys) {
    if (out.contains(key)) continue;  // a repeated key id reads as its first element
    if (!isValidUtf8(key)) {
      failure.key = key;
      failure.reason = "the key name is not valid UTF-8, which JSON cannot carry";
      return false;
    }
    Json value;
    if (!dumpKey(session, subdomain, key, value, failure)) return false;
    out[key] = value;
  }
  failure.key.clear();

  std::vector<std::pair<std::string, int32_t>> features;
  status = readFeatures(session, subdomain, features);
  if (status == KVC_STATUS_OK) {
    found = true;
    failure.key = kKVCFeaturesKey;
    if (out.contains(kKVCFeaturesKey)) {
      failure.reason = "the subdomain has both a key and a feature list named \"__features__\"";
      return false;
    }
    Json list;
    if (!featuresToJson(features, list, failure.reason)) return false;
    out[kKVCFeaturesKey] = list;
    failure.key.clear();
  } else if (!isNotFound(status)) {
    failure.key = kKVCFeaturesKey;
    failure.status = status;
    return false;
  }
  if (!found) failure.status = notFoundStatus;
  return true;
}

int reportDumpFailure(const DumpFailure& failure) {
  const std::string* key = failure.key.empty() ? nullptr : &failure.key;
  if (!failure.reason.empty()) {
    std::string where = kvtool::quoted(failure.subdomain);
    if (key != nullptr) where += "/" + kvtool::quoted(failure.key);
    return reportError("cannot dump " + where + ": " + failure.reason, kExitFailure);
  }
  return reportFailure("dump", &failure.subdomain, key, failure.status);
}

}  // namespace

int commandDump(const std::string* subdomain) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::vector<std::string> subdomains;
  if (subdomain != nullptr) {
    subdomains.push_back(*subdomain);
  } else {
    KVCacheStatus status = readSubdomains(session.handle(), subdomains);
    if (status != KVC_STATUS_OK) return reportFailure("list the subdomains", status);
  }
  std::string text;
  try {
    Json dump = Json::object();
    for (const std::string& name : subdomains) {
      Json object;
      bool found = false;
      DumpFailure failure;
      if (!dumpSubdomain(session.handle(), name, object, found, failure)) {
        return reportDumpFailure(failure);
      }
      // A subdomain asked for by name must exist; one from the list is
      // written even when it turns out empty.
      if (!found && subdomain != nullptr) return reportDumpFailure(failure);
      dump[name] = object;
    }
    text = dump.dump(2);
  } catch (const std::bad_alloc&) {
    return reportFailure("dump", KVC_STATUS_OUT_OF_MEMORY);
  } catch (const Json::exception& e) {
    return reportError(std::string("cannot dump: ") + e.what(), kExitFailure);
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOk;
}

}  // namespace kvtool
