// import: applies a dump (DumpImport.h) in one session and commits once.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "RecordJson.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheIds.h"

namespace kvtool {
namespace {

// One change the file asks for, checked and ready for the library.
struct ImportStep {
  // kEmpty: an empty value, which the library cannot store (a value of
  // only white space reads back empty once written); it is skipped.
  enum Kind { kValue, kEmpty, kRadava, kInstallerInfo, kFeatures } kind = kValue;
  std::string subdomain;
  std::string key;
  std::string value;
  RadavaRecord radava;
  asnInst_InstallerProductInfo installerInfo{};
  FeatureList features;
};

bool validName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos;
}

// A record key holds a record unless its member is in the byte-value form.
bool holdsRecord(const Json& json) {
  return json.is_object() && !(isByteValueObject(json) && json[kByteValueMember].is_string());
}

bool planKey(const std::string& subdomain, const std::string& key, const Json& json,
             ImportStep& step, std::string& error) {
  step.subdomain = subdomain;
  step.key = key;
  if (key == kKVCFeaturesKey && holdsRecord(json)) {
    step.kind = ImportStep::kFeatures;
    return featuresFromJson(json, step.features, error);
  }
  if (key == kKVCRadavaKey && holdsRecord(json)) {
    step.kind = ImportStep::kRadava;
    return radavaFromJson(json, step.radava, error);
  }
  if (key == kKVCInstallerProductInfoKey && holdsRecord(json)) {
    step.kind = ImportStep::kInstallerInfo;
    return installerInfoFromJson(json, step.installerInfo, error);
  }
  step.kind = ImportStep::kValue;
  if (!valueFromJson(json, step.value, error)) return false;
  if (step.value.empty()) step.kind = ImportStep::kEmpty;
  return true;
}

// Checks the whole document; on failure error names the place.
bool planImport(const Json& document, std::vector<ImportStep>& steps, std::string& error) {
  if (!document.is_object()) {
    error = "the top level must be an object of subdomains";
    return false;
  }
  for (auto sub = document.begin(); sub != document.end(); ++sub) {
    const std::string& subdomain = sub.key();
    if (!validName(subdomain)) {
      error = "a subdomain name must be non-empty and without NUL bytes";
      return false;
    }
    if (!sub->is_object()) {
      error = kvtool::quoted(subdomain) + ": a subdomain must be an object of keys";
      return false;
    }
    for (auto item = sub->begin(); item != sub->end(); ++item) {
      const std::string& key = item.key();
      if (!validName(key)) {
        error = kvtool::quoted(subdomain) + ": a key name must be non-empty and without NUL bytes";
        return false;
      }
      ImportStep step;
      if (!planKey(subdomain, key, item.value(), step, error)) {
        error = kvtool::quoted(subdomain) + "/" + kvtool::quoted(key) + ": " + error;
        return false;
      }
      steps.push_back(std::move(step));
    }
  }
  return true;
}

KVCacheStatus applyStep(KVCacheSessionRef session, ImportStep& step) {
  const char* subdomain = step.subdomain.c_str();
  switch (step.kind) {
    case ImportStep::kValue:
      return KVCacheSetValue(session, subdomain, step.key.c_str(), step.value.c_str());
    case ImportStep::kEmpty:
      reportError("skipped " + kvtool::quoted(step.subdomain) + "/" + kvtool::quoted(step.key) +
                      ": an empty value cannot be stored",
                  kExitOk);
      return KVC_STATUS_OK;
    case ImportStep::kRadava: {
      KVCRadavaData data = step.radava.view();
      return KVCacheSetRadavaData(session, subdomain, &data);
    }
    case ImportStep::kInstallerInfo:
      return KVCacheSetASNRadavaData(session, subdomain, &step.installerInfo);
    case ImportStep::kFeatures: {
      KVCFeatures features = step.features.features();
      return KVCacheSetFeatures(session, subdomain, &features);
    }
  }
  return KVC_STATUS_INVALID_ARGUMENT;
}

bool readInput(const std::string& path, std::string& text) {
  if (path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    text = buffer.str();
    return !std::cin.bad();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

int commandImport(const std::string& path) {
  const std::string source = path == "-" ? "standard input" : kvtool::quoted(path);
  std::vector<ImportStep> steps;
  try {
    std::string text;
    if (!readInput(path, text)) {
      return reportError("cannot import " + source + ": the file cannot be read", kExitFailure);
    }
    Json document;
    try {
      document = Json::parse(text);
    } catch (const Json::parse_error& e) {
      return reportError("cannot import " + source + ": not valid JSON: " + e.what(), kExitFailure);
    }
    std::string error;
    if (!planImport(document, steps, error)) {
      return reportError("cannot import " + source + ": " + error, kExitFailure);
    }
  } catch (const std::bad_alloc&) {
    return reportFailure("import", KVC_STATUS_OUT_OF_MEMORY);
  } catch (const Json::exception& e) {
    return reportError("cannot import " + source + ": " + e.what(), kExitFailure);
  }

  ToolSession session;
  if (int code = openSession(session)) return code;
  for (ImportStep& step : steps) {
    KVCacheStatus status = applyStep(session.handle(), step);
    // The session closes without commit: a failed import writes nothing.
    if (status != KVC_STATUS_OK) return reportFailure("import", &step.subdomain, &step.key, status);
  }
  KVCacheStatus status = session.commitAndClose();
  if (status != KVC_STATUS_OK) return reportFailure("commit the import", status);
  return kExitOk;
}

}  // namespace kvtool
