// The JSON forms of the typed records.
//
// Radava data: an object of its thirteen fields by their names
// ("productID", "serialNumber", ..., "customerID"); numbers as JSON
// integers, the four texts in the value form of ValueJson.h, or null for a
// text the record does not hold.
//
// Installer product info: an object of its thirteen stored fields by their
// names ("ProductIdentifier", ..., "OemRelease"; RecordSize is not stored
// and not written).  Each flag set is {"Control": n, "FlagsLow": n,
// "FlagsHigh": n} (FlagsLow holds flag bits 0 to 31, FlagsHigh bits 32 to
// 63); Expiration is {"ExpirationType": n, "ExpirationValue": n}.
//
// Features: an object {"featureID": status, ...} in list order.
//
// Reading is strict: every field must be present with an integer in its
// type's range (or a text form), and no other member may appear.  Stateless.
#ifndef KVCACHE_TOOLS_RECORDJSON_H
#define KVCACHE_TOOLS_RECORDJSON_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KVCacheRecords.h"
#include "ValueJson.h"

namespace kvtool {

// A radava record read from JSON; owns its texts.
struct RadavaRecord {
  KVCRadavaData numbers{};  // the text pointers in here are unused
  std::string texts[4];     // serialNumber, displaySerialNumber, productVersion, language
  bool present[4] = {false, false, false, false};
  // A record for KVCacheSetRadavaData; borrows this object's texts.
  KVCRadavaData view() const;
};

// A feature list read from JSON, in order; builds the library's form.
struct FeatureList {
  std::vector<std::pair<std::string, int32_t>> entries;
  // Rebuilt by features(); valid until the list changes.
  std::vector<std::string> ids;
  std::vector<KVCFeatureRecord> records;
  std::vector<KVCFeatureRecord*> pointers;
  KVCFeatures features();
};

// Texts that are not valid UTF-8 take the Base64 form, so writing never fails.
Json radavaToJson(const KVCRadavaData& data);
bool radavaFromJson(const Json& json, RadavaRecord& record, std::string& error);

Json installerInfoToJson(const asnInst_InstallerProductInfo& info);
bool installerInfoFromJson(const Json& json, asnInst_InstallerProductInfo& info,
                           std::string& error);

// Feature ids are member names in the form of ValueJson.h (escaped when
// not valid UTF-8), so writing never fails.  A repeated id is written once,
// with the status of its first entry, which is the one a single-feature
// read returns.
bool featuresToJson(const std::vector<std::pair<std::string, int32_t>>& features, Json& json,
                    std::string& error);
// Every member value must be an integer in the 32-bit signed range and
// every id non-empty without NUL bytes, and no id may appear twice.
bool featuresFromJson(const Json& json, FeatureList& list, std::string& error);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_RECORDJSON_H
