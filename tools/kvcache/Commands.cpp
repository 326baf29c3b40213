// The plain commands of kvcache.
#include "Commands.h"

#include <cstdio>
#include <vector>

#include "SessionReads.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "api/KVCacheSessionInterface.h"

namespace kvtool {
namespace {

void writeLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

bool isNotFound(KVCacheStatus status) { return exitCodeFor(status) == kExitNotFound; }

}  // namespace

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

int commandGet(const std::string& subdomain, const std::string& key) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::string value;
  KVCacheStatus status = readValue(session.handle(), subdomain, key, value);
  if (status != KVC_STATUS_OK) return reportFailure("read", &subdomain, &key, status);
  writeLine(value);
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
  ToolSession session;
  if (int code = openSession(session)) return code;
  if (key != nullptr) {
    KVCacheStatus status =
        KVCacheDeleteKeyInSubDomain(session.handle(), subdomain.c_str(), key->c_str());
    if (status != KVC_STATUS_OK) return reportFailure("delete", &subdomain, key, status);
    return commitSession(session, &subdomain, key);
  }
  // The whole subdomain: its own document and its entry in the features
  // document, so that nothing of it is listed afterwards.
  KVCacheStatus documentStatus = KVCacheDeleteSubDomain(session.handle(), subdomain.c_str());
  if (documentStatus != KVC_STATUS_OK && !isNotFound(documentStatus)) {
    return reportFailure("delete", &subdomain, nullptr, documentStatus);
  }
  KVCacheStatus featuresStatus =
      KVCacheDeleteAllFeaturesFromSubDomain(session.handle(), subdomain.c_str());
  if (featuresStatus != KVC_STATUS_OK && !isNotFound(featuresStatus)) {
    return reportFailure("delete the features of", &subdomain, nullptr, featuresStatus);
  }
  if (documentStatus != KVC_STATUS_OK && featuresStatus != KVC_STATUS_OK) {
    return reportFailure("delete", &subdomain, nullptr, documentStatus);
  }
  return commitSession(session, &subdomain, nullptr);
}

int commandKeys(const std::string& subdomain) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::vector<std::string> keys;
  KVCacheStatus status = readKeys(session.handle(), subdomain, keys);
  if (status != KVC_STATUS_OK)
    return reportFailure("list the keys of", &subdomain, nullptr, status);
  for (const std::string& key : keys) writeLine(key);
  return kExitOk;
}

int commandList() {
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::vector<std::string> subdomains;
  KVCacheStatus status = readSubdomains(session.handle(), subdomains);
  if (status != KVC_STATUS_OK) return reportFailure("list the subdomains", status);
  for (const std::string& subdomain : subdomains) writeLine(subdomain);
  return kExitOk;
}

int commandFeatures(const std::string& subdomain) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  std::vector<std::pair<std::string, int32_t>> features;
  KVCacheStatus status = readFeatures(session.handle(), subdomain, features);
  if (status != KVC_STATUS_OK) {
    return reportFailure("read the features of", &subdomain, nullptr, status);
  }
  for (const auto& feature : features) {
    writeLine(feature.first + " " + std::to_string(feature.second));
  }
  return kExitOk;
}

int commandSetFeature(const std::string& subdomain, const std::string& featureID, int32_t status) {
  ToolSession session;
  if (int code = openSession(session)) return code;
  KVCacheStatus result =
      KVCacheSetFeatureStatus(session.handle(), subdomain.c_str(), featureID.c_str(), status);
  if (result != KVC_STATUS_OK) {
    return reportFailure("set the feature", &subdomain, &featureID, result);
  }
  return commitSession(session, &subdomain, &featureID);
}

int commandVersion() {
  ToolSession session;
  if (int code = openSession(session)) return code;
  const char* banner = nullptr;
  KVCacheStatus status = KVCacheGetVersion(session.handle(), nullptr, nullptr, nullptr, &banner);
  if (status != KVC_STATUS_OK) return reportFailure("read the version", status);
  writeLine(banner != nullptr ? banner : "");
  return kExitOk;
}

}  // namespace kvtool
