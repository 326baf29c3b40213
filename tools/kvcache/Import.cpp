// import: applies a dump (DumpImport.h) in one session and commits once.
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "RecordJson.h"
#include "StoreLocation.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

// One change the file asks for, checked and ready for the library.
struct ImportStep {
  // kEmpty: an empty value, which the library cannot store; it is skipped.
  enum Kind { kValue, kEmpty, kRadava, kInstallerInfo, kFeatures } kind = kValue;
  std::string key;
  Json form;  // as in the file, to compare with what is stored
  std::string value;
  RadavaRecord radava;
  asnInst_InstallerProductInfo installerInfo{};
  FeatureList features;
};

struct SubdomainPlan {
  std::string subdomain;
  std::vector<ImportStep> steps;
};

// A name that appears twice in one object of the file.
struct DuplicateName {
  std::string path;
};

// Objects and arrays nested deeper than any dump: a dump nests four levels
// (subdomains, keys, a record, its flag sets).  Parsing stops at the bound,
// so that no deeply nested file reaches the recursive copies of the JSON
// library, which would overflow the stack.
constexpr size_t kDeepestNesting = 32;
struct TooDeep {};

// A record key holds a record unless its member is in the byte-value form.
bool holdsRecord(const Json& json) {
  return json.is_object() && !(isByteValueObject(json) && json[kByteValueMember].is_string());
}

std::string where(const std::string& subdomain, const std::string* key = nullptr) {
  return quoted(subdomain) + (key != nullptr ? "/" + quoted(*key) : "");
}

bool planKey(const std::string& member, const Json& json, ImportStep& step, std::string& error) {
  if (!nameFromMember(member, step.key, error)) return false;
  step.form = json;
  // An escaped name always names a plain value.
  const bool plainName = !isEscapedName(member);
  if (plainName && step.key == kKVCFeaturesKey && holdsRecord(json)) {
    step.kind = ImportStep::kFeatures;
    return featuresFromJson(json, step.features, error);
  }
  if (plainName && step.key == kKVCRadavaKey && holdsRecord(json)) {
    step.kind = ImportStep::kRadava;
    return radavaFromJson(json, step.radava, error);
  }
  if (plainName && step.key == kKVCInstallerProductInfoKey && holdsRecord(json)) {
    step.kind = ImportStep::kInstallerInfo;
    return installerInfoFromJson(json, step.installerInfo, error);
  }
  step.kind = ImportStep::kValue;
  if (!valueFromJson(json, step.value, error)) return false;
  if (step.value.empty()) step.kind = ImportStep::kEmpty;
  return true;
}

// Checks the whole document; on failure error names the place.
bool planImport(const Json& document, std::vector<SubdomainPlan>& plans, std::string& error) {
  if (!document.is_object()) {
    error = "the top level must be an object of subdomains";
    return false;
  }
  std::set<std::string> subdomains;
  for (auto sub = document.begin(); sub != document.end(); ++sub) {
    SubdomainPlan plan;
    if (!nameFromMember(sub.key(), plan.subdomain, error)) {
      error = "a subdomain name: " + error;
      return false;
    }
    if (isReservedSubdomain(plan.subdomain)) {
      error = where(plan.subdomain) + ": the name is reserved for the store's own records";
      return false;
    }
    if (!subdomains.insert(plan.subdomain).second) {
      error = where(plan.subdomain) + " appears twice";
      return false;
    }
    if (!sub->is_object()) {
      error = where(plan.subdomain) + ": a subdomain must be an object of keys";
      return false;
    }
    std::set<std::string> keys;
    bool features = false;
    for (auto item = sub->begin(); item != sub->end(); ++item) {
      ImportStep step;
      if (!planKey(item.key(), item.value(), step, error)) {
        error = step.key.empty() ? where(plan.subdomain) + ": a key name: " + error
                                 : where(plan.subdomain, &step.key) + ": " + error;
        return false;
      }
      const bool isFeatures = step.kind == ImportStep::kFeatures;
      if (isFeatures ? features : !keys.insert(step.key).second) {
        error = where(plan.subdomain, &step.key) + " appears twice";
        return false;
      }
      features = features || isFeatures;
      plan.steps.push_back(std::move(step));
    }
    plans.push_back(std::move(plan));
  }
  return true;
}

KVCacheStatus applyStep(KVCacheSessionRef session, const std::string& subdomainName,
                        ImportStep& step) {
  const char* subdomain = subdomainName.c_str();
  switch (step.kind) {
    case ImportStep::kValue:
      return KVCacheSetValue(session, subdomain, step.key.c_str(), step.value.c_str());
    case ImportStep::kEmpty:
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

// Two forms of a stored entry are the same when they hold the same data;
// the members of a record may come in any order.
bool sameForm(const Json& stored, const Json& wanted, bool ordered) {
  if (ordered) return stored == wanted;
  return nlohmann::json::parse(stored.dump()) == nlohmann::json::parse(wanted.dump());
}

// One change: what import does (or would do) to the store.
struct Change {
  bool remove = false;  // delete the key (or, for features, the feature list)
  bool features = false;
  std::string key;
  ImportStep* step = nullptr;  // the set, for a change that is not a removal
};

// The changes that make the stored subdomain what plan asks for.
std::vector<Change> changesFor(SubdomainPlan& plan, const SubdomainContent& stored, bool replace) {
  std::vector<Change> changes;
  std::set<std::string> named;
  bool featuresNamed = false;
  for (ImportStep& step : plan.steps) {
    if (step.kind == ImportStep::kFeatures) {
      featuresNamed = true;
      if (!stored.hasFeatures || !sameForm(stored.features, step.form, true)) {
        changes.push_back({false, true, step.key, &step});
      }
      continue;
    }
    named.insert(step.key);
    if (step.kind == ImportStep::kEmpty) continue;
    const Json* current = nullptr;
    for (const auto& entry : stored.keys) {
      if (entry.first == step.key) current = &entry.second;
    }
    if (current == nullptr || !sameForm(*current, step.form, false)) {
      changes.push_back({false, false, step.key, &step});
    }
  }
  if (!replace) return changes;
  std::vector<Change> removals;
  for (const auto& entry : stored.keys) {
    if (named.count(entry.first) == 0) removals.push_back({true, false, entry.first, nullptr});
  }
  if (stored.hasFeatures && !featuresNamed) {
    removals.push_back({true, true, kKVCFeaturesKey, nullptr});
  }
  removals.insert(removals.end(), changes.begin(), changes.end());
  return removals;
}

KVCacheStatus applyChange(KVCacheSessionRef session, const std::string& subdomain,
                          const Change& change) {
  if (!change.remove) return applyStep(session, subdomain, *change.step);
  if (change.features) return KVCacheDeleteAllFeaturesFromSubDomain(session, subdomain.c_str());
  return KVCacheDeleteKeyInSubDomain(session, subdomain.c_str(), change.key.c_str());
}

std::string describe(const std::string& subdomain, const Change& change) {
  if (change.features) {
    return std::string(change.remove ? "delete" : "set") + " the features of " + where(subdomain);
  }
  return std::string(change.remove ? "delete " : "set ") + where(subdomain, &change.key);
}

// Parses text, refusing a name that appears twice in one object.
Json parseDump(const std::string& text) {
  std::vector<std::set<std::string>> seen;
  std::vector<std::string> path;
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (seen.size() >= kDeepestNesting) throw TooDeep{};
        seen.emplace_back();
        path.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        seen.pop_back();
        path.pop_back();
        break;
      case Json::parse_event_t::key: {
        const std::string name = parsed.get<std::string>();
        if (!seen.back().insert(name).second) {
          std::string shown;
          for (size_t i = 0; i + 1 < path.size(); ++i) {
            if (!path[i].empty()) shown += kvtool::quoted(path[i]) + "/";
          }
          throw DuplicateName{shown + kvtool::quoted(name)};
        }
        path.back() = name;
        break;
      }
      default:
        break;
    }
    return true;
  };
  return Json::parse(text, check);
}

// "line L, column C: REASON" for a parse error at byte offset byte.
std::string parseErrorText(const std::string& text, const Json::parse_error& e) {
  size_t offset = e.byte > 0 ? e.byte - 1 : 0;
  if (offset > text.size()) offset = text.size();
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // The library's text is "[json.exception...] parse error at line L,
  // column C: REASON"; only the reason is kept.
  std::string reason = e.what();
  size_t at = reason.find("column ");
  at = at == std::string::npos ? std::string::npos : reason.find(": ", at);
  reason = at == std::string::npos ? "syntax error" : reason.substr(at + 2);
  if (text.empty()) reason = "the input is empty";
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         printable(reason);
}

}  // namespace

int commandImport(const std::string& path, bool replace, bool dryRun) {
  const std::string source = path == "-" ? "standard input" : quoted(path);
  std::vector<SubdomainPlan> plans;
  try {
    std::string text, error;
    if (!readWholeFile(path, text, error)) {
      return reportError("cannot import " + source + ": " + error, kExitFailure);
    }
    Json document;
    try {
      document = parseDump(text);
    } catch (const Json::parse_error& e) {
      return reportError(
          "cannot import " + source + ": not valid JSON at " + parseErrorText(text, e),
          kExitFailure);
    } catch (const DuplicateName& d) {
      return reportError("cannot import " + source + ": " + d.path + " appears twice",
                         kExitFailure);
    } catch (const TooDeep&) {
      return reportError("cannot import " + source + ": objects and arrays are nested more than " +
                             std::to_string(kDeepestNesting) + " levels deep, deeper than a dump",
                         kExitFailure);
    }
    if (!planImport(document, plans, error)) {
      return reportError("cannot import " + source + ": " + error, kExitFailure);
    }
  } catch (const std::bad_alloc&) {
    return reportFailure("import", KVC_STATUS_OUT_OF_MEMORY);
  } catch (const Json::exception& e) {
    return reportError("cannot import " + source + ": " + printable(e.what()), kExitFailure);
  }
  for (const SubdomainPlan& plan : plans) {
    for (const ImportStep& step : plan.steps) {
      if (step.kind == ImportStep::kEmpty) {
        reportError(
            "skipped " + where(plan.subdomain, &step.key) + ": an empty value cannot be stored",
            kExitOk);
      }
    }
  }

  // A dry run of a store that does not exist yet compares with nothing and
  // creates nothing.
  const bool readStore = storeExists() || !dryRun;
  ToolSession session;
  if (readStore) {
    if (int code = openSession(session)) return code;
  }
  try {
    for (SubdomainPlan& plan : plans) {
      SubdomainContent stored;
      if (readStore) {
        KVCacheStatus status =
            readSubdomainContent(session.handle(), plan.subdomain, false, stored);
        if (status != KVC_STATUS_OK) {
          return reportFailure("read", &plan.subdomain, nullptr, status);
        }
        if (!stored.leftOut.empty()) {
          return reportError("cannot import: cannot read " + stored.leftOut.front(), kExitFailure);
        }
      }
      for (const Change& change : changesFor(plan, stored, replace)) {
        if (dryRun) {
          writeLine(describe(plan.subdomain, change));
          continue;
        }
        KVCacheStatus status = applyChange(session.handle(), plan.subdomain, change);
        // The session closes without commit: a failed import writes nothing.
        if (status != KVC_STATUS_OK) {
          return reportFailure("import", &plan.subdomain, &change.key, status);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return reportFailure("import", KVC_STATUS_OUT_OF_MEMORY);
  }
  if (dryRun) return kExitOk;
  KVCacheStatus status = session.commitAndClose();
  if (status != KVC_STATUS_OK) return reportFailure("commit the import", status);
  return kExitOk;
}

}  // namespace kvtool
