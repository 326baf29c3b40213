// The JSON forms of the typed records.
#include "RecordJson.h"

#include <cstring>
#include <initializer_list>
#include <limits>

#include "ToolOutput.h"

namespace kvtool {
namespace {

// --- strict readers ----------------------------------------------------------

// True when json is an integer from low to high (a JSON float never is).
bool integerInRange(const Json& json, int64_t low, int64_t high, int64_t& value) {
  // This test has to come before the is_number_integer() one, which also holds for unsigned
  // numbers; reading a value above the int64_t maximum as signed would turn it negative.
  if (json.is_number_unsigned()) {
    const uint64_t v = json.get<uint64_t>();
    // value is written even when the result is false, and for a v above the int64_t maximum it
    // wraps, so callers may use it only after true.
    value = static_cast<int64_t>(v);
    // The comparison is made on the unsigned v, not on the cast value. low is not looked at:
    // callers pass a type's minimum, which is zero or less, and v is never below zero.
    return high >= 0 && v <= static_cast<uint64_t>(high);
  }
  if (json.is_number_integer()) {
    value = json.get<int64_t>();
    return value >= low && value <= high;
  }
  return false;
}

// Puts the field's name into both messages, so a missing field and a wrong value can be told
// apart. Callers have run requireObject on object first.
bool readInteger(const Json& object, const char* name, int64_t low, int64_t high, int64_t& value,
                 std::string& error) {
  auto it = object.find(name);
  if (it == object.end()) {
    error = std::string("field \"") + name + "\" is missing";
    return false;
  }
  if (!integerInRange(*it, low, high, value)) {
    error = std::string("field \"") + name + "\" must be an integer from " + std::to_string(low) +
            " to " + std::to_string(high);
    return false;
  }
  return true;
}

// The range comes from the type of field: an int32_t takes 2147483647 and refuses 2147483648. T's
// limits must fit in int64_t; for uint64_t the maximum would turn into -1 and every value would be
// refused.
template <typename T>
bool readField(const Json& object, const char* name, T& field, std::string& error) {
  int64_t value = 0;
  if (!readInteger(object, name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                   value, error)) {
    return false;
  }
  // The range check has passed, so the cast loses nothing. On failure field keeps its former
  // value.
  field = static_cast<T>(value);
  return true;
}

// Must run ahead of onlyMembers, because it.key() throws when the value iterated is an array or a
// plain value.
bool requireObject(const Json& json, const char* what, std::string& error) {
  if (json.is_object()) return true;
  error = std::string(what) + " must be a JSON object";
  return false;
}

// Every member of object must be one of names.
bool onlyMembers(const Json& object, std::initializer_list<const char*> names, std::string& error) {
  // Looks only for surplus members. An empty object passes here, and missing fields are found
  // later by the readers.
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* name : names) known = known || it.key() == name;
    if (!known) {
      // The key is input text, so it goes through printable() to keep control bytes out of the
      // message.
      error = "unknown field \"" + printable(it.key()) + "\"";
      return false;
    }
  }
  return true;
}

// --- radava data -------------------------------------------------------------

struct RadavaIntField {
  const char* name;
  // A pointer to member, so that one loop can fill all these fields. It fits int32_t members only;
  // customerID is not in the table and is read by a call of its own.
  int32_t KVCRadavaData::*field;
};
// Used for reading only. radavaToJson and the name list in radavaFromJson spell the names out
// again, so a new field has to be added in all three places.
constexpr RadavaIntField kRadavaInts[] = {
    {"productID", &KVCRadavaData::productID},
    {"scenarioKey", &KVCRadavaData::scenarioKey},
    {"platform", &KVCRadavaData::platform},
    {"isEducationProduct", &KVCRadavaData::isEducationProduct},
    {"isPreReleaseProduct", &KVCRadavaData::isPreReleaseProduct},
    {"isPointProduct", &KVCRadavaData::isPointProduct},
    {"isTryAndBuy", &KVCRadavaData::isTryAndBuy},
    {"isVolumeLicensed", &KVCRadavaData::isVolumeLicensed},
};

struct RadavaTextField {
  const char* name;
  // The record's texts are plain char*, which is why view() needs a const_cast to point them at
  // its strings.
  char* KVCRadavaData::*field;
};
// The order of RadavaRecord::texts.
constexpr RadavaTextField kRadavaTexts[] = {
    {"serialNumber", &KVCRadavaData::serialNumber},
    {"displaySerialNumber", &KVCRadavaData::displaySerialNumber},
    {"productVersion", &KVCRadavaData::productVersion},
    {"language", &KVCRadavaData::language},
};

// Keeps a null text apart from an empty one: null becomes JSON null, while "" takes the value
// form.
Json textToJson(const char* text) { return text == nullptr ? Json(nullptr) : valueToJson(text); }

// --- installer product info --------------------------------------------------

struct BitmapField {
  const char* name;
  asnInst_Bitmap64c asnInst_InstallerProductInfo::*field;
};
// Drives the reading loop of installerInfoFromJson; the writer and the list of allowed names there
// repeat these names.
constexpr BitmapField kBitmaps[] = {
    {"ProductPlatforms", &asnInst_InstallerProductInfo::ProductPlatforms},
    {"ProductLocales", &asnInst_InstallerProductInfo::ProductLocales},
    {"DefaultProductLocale", &asnInst_InstallerProductInfo::DefaultProductLocale},
    {"ProductAttributes", &asnInst_InstallerProductInfo::ProductAttributes},
    {"DeliveryMethods", &asnInst_InstallerProductInfo::DeliveryMethods},
    {"CustomerAttributes", &asnInst_InstallerProductInfo::CustomerAttributes},
};

// first is a byte index, 0 or 4. The lowest byte comes first, whatever the machine's byte order:
// bytes 01 02 00 00 are taken from the last to the first and give 0x0201, that is 513.
uint32_t flagWord(const asnInst_Bitmap64c& bitmap, int first) {
  uint32_t word = 0;
  for (int k = 3; k >= 0; --k) word = (word << 8) | bitmap.FlagBytes[first + k];
  return word;
}

// The inverse of flagWord: 513 is stored as 01 02 00 00, the cast keeping the low eight bits of
// each shift.
void setFlagWord(asnInst_Bitmap64c& bitmap, int first, uint32_t word) {
  for (int k = 0; k < 4; ++k) bitmap.FlagBytes[first + k] = static_cast<uint8_t>(word >> (8 * k));
}

Json bitmapToJson(const asnInst_Bitmap64c& bitmap) {
  Json json = Json::object();
  json["Control"] = bitmap.Control;
  json["FlagsLow"] = flagWord(bitmap, 0);
  json["FlagsHigh"] = flagWord(bitmap, 4);
  return json;
}

// On failure bitmap may already hold the new Control, but its flag bytes are untouched, since both
// words are read into locals first.
bool bitmapFromJson(const Json& json, const char* name, asnInst_Bitmap64c& bitmap,
                    std::string& error) {
  uint32_t low = 0, high = 0;
  // The chain stops at the first failure, so error describes that one problem.
  bool ok = requireObject(json, name, error) &&
            onlyMembers(json, {"Control", "FlagsLow", "FlagsHigh"}, error) &&
            readField(json, "Control", bitmap.Control, error) &&
            readField(json, "FlagsLow", low, error) && readField(json, "FlagsHigh", high, error);
  if (!ok) {
    // The inner message knows only the inner field, so the flag set's name goes in front, as in:
    // ProductLocales: field "FlagsLow" is missing.
    error = std::string(name) + ": " + error;
    return false;
  }
  setFlagWord(bitmap, 0, low);
  setFlagWord(bitmap, 4, high);
  return true;
}

}  // namespace

// The result points into this object's texts, so it may be used only while the record lives and
// its texts stay unchanged.
KVCRadavaData RadavaRecord::view() const {
  KVCRadavaData data = numbers;
  for (size_t i = 0; i < 4; ++i) {
    // A text that was null in the JSON goes out as a null pointer, not as an empty string. The
    // const_cast only satisfies the field's type; nothing may be written through it.
    data.*kRadavaTexts[i].field = present[i] ? const_cast<char*>(texts[i].c_str()) : nullptr;
  }
  return data;
}

KVCFeatures FeatureList::features() {
  ids.clear();
  records.clear();
  pointers.clear();
  // All ids are copied before any address is taken. Growing the vector moves its strings, and a
  // short string may keep its characters inside the object, so earlier addresses would dangle.
  for (const auto& entry : entries) ids.push_back(entry.first);
  for (size_t i = 0; i < entries.size(); ++i) {
    records.push_back(KVCFeatureRecord{&ids[i][0], entries[i].second});
  }
  // For the same reason the record addresses are taken only once records is complete.
  for (KVCFeatureRecord& record : records) pointers.push_back(&record);
  // The list ends with a null pointer instead of carrying a count, so an empty list is still a
  // valid array with one null entry.
  pointers.push_back(nullptr);
  return KVCFeatures{pointers.data()};
}

Json radavaToJson(const KVCRadavaData& data) {
  Json json = Json::object();
  json["productID"] = data.productID;
  json["serialNumber"] = textToJson(data.serialNumber);
  json["displaySerialNumber"] = textToJson(data.displaySerialNumber);
  json["scenarioKey"] = data.scenarioKey;
  json["productVersion"] = textToJson(data.productVersion);
  json["platform"] = data.platform;
  json["language"] = textToJson(data.language);
  json["isEducationProduct"] = data.isEducationProduct;
  json["isPreReleaseProduct"] = data.isPreReleaseProduct;
  json["isPointProduct"] = data.isPointProduct;
  json["isTryAndBuy"] = data.isTryAndBuy;
  json["isVolumeLicensed"] = data.isVolumeLicensed;
  json["customerID"] = data.customerID;
  return json;
}

// The record is reset first, and a failure can leave it partly filled, so it is fit for use only
// after true.
bool radavaFromJson(const Json& json, RadavaRecord& record, std::string& error) {
  record = RadavaRecord();
  if (!requireObject(json, "a radava record", error)) return false;
  if (!onlyMembers(
          json,
          {"productID", "serialNumber", "displaySerialNumber", "scenarioKey", "productVersion",
           "platform", "language", "isEducationProduct", "isPreReleaseProduct", "isPointProduct",
           "isTryAndBuy", "isVolumeLicensed", "customerID"},
          error)) {
    return false;
  }
  for (const RadavaIntField& f : kRadavaInts) {
    if (!readField(json, f.name, record.numbers.*f.field, error)) return false;
  }
  if (!readField(json, "customerID", record.numbers.customerID, error)) return false;
  // The index i is shared by kRadavaTexts, texts and present, so the three must keep the same
  // order and length.
  for (size_t i = 0; i < 4; ++i) {
    const char* name = kRadavaTexts[i].name;
    auto it = json.find(name);
    if (it == json.end()) {
      error = std::string("field \"") + name + "\" is missing";
      return false;
    }
    // Null counts as given: present[i] stays false and view() yields a null pointer. Leaving the
    // member out is an error.
    if (it->is_null()) continue;
    if (!valueFromJson(*it, record.texts[i], error)) {
      error = std::string("field \"") + name + "\": " + error;
      return false;
    }
    record.present[i] = true;
  }
  return true;
}

Json installerInfoToJson(const asnInst_InstallerProductInfo& info) {
  Json json = Json::object();
  json["ProductIdentifier"] = info.ProductIdentifier;
  json["ProductRevision"] = info.ProductRevision;
  json["ProductPlatforms"] = bitmapToJson(info.ProductPlatforms);
  json["ProductLocales"] = bitmapToJson(info.ProductLocales);
  json["DefaultProductLocale"] = bitmapToJson(info.DefaultProductLocale);
  json["SeatNumber"] = info.SeatNumber;
  json["ProductAttributes"] = bitmapToJson(info.ProductAttributes);
  json["DeliveryMethods"] = bitmapToJson(info.DeliveryMethods);
  Json expiration = Json::object();
  expiration["ExpirationType"] = info.Expiration.ExpirationType;
  expiration["ExpirationValue"] = info.Expiration.ExpirationValue;
  json["Expiration"] = expiration;
  json["CustomerAttributes"] = bitmapToJson(info.CustomerAttributes);
  json["CustomerIdentifier"] = info.CustomerIdentifier;
  json["OemIdentifier"] = info.OemIdentifier;
  json["OemRelease"] = info.OemRelease;
  return json;
}

bool installerInfoFromJson(const Json& json, asnInst_InstallerProductInfo& info,
                           std::string& error) {
  // Clears what the JSON does not carry as well, such as RecordSize, which stays zero after a
  // successful read. After a failure the record may be partly filled.
  std::memset(&info, 0, sizeof info);
  if (!requireObject(json, "an installer product info record", error)) return false;
  if (!onlyMembers(
          json,
          {"ProductIdentifier", "ProductRevision", "ProductPlatforms", "ProductLocales",
           "DefaultProductLocale", "SeatNumber", "ProductAttributes", "DeliveryMethods",
           "Expiration", "CustomerAttributes", "CustomerIdentifier", "OemIdentifier", "OemRelease"},
          error)) {
    return false;
  }
  if (!readField(json, "ProductIdentifier", info.ProductIdentifier, error) ||
      !readField(json, "ProductRevision", info.ProductRevision, error) ||
      !readField(json, "SeatNumber", info.SeatNumber, error) ||
      !readField(json, "CustomerIdentifier", info.CustomerIdentifier, error) ||
      !readField(json, "OemIdentifier", info.OemIdentifier, error) ||
      !readField(json, "OemRelease", info.OemRelease, error)) {
    return false;
  }
  for (const BitmapField& f : kBitmaps) {
    auto it = json.find(f.name);
    if (it == json.end()) {
      error = std::string("field \"") + f.name + "\" is missing";
      return false;
    }
    if (!bitmapFromJson(*it, f.name, info.*f.field, error)) return false;
  }
  auto it = json.find("Expiration");
  if (it == json.end()) {
    error = "field \"Expiration\" is missing";
    return false;
  }
  const Json& expiration = *it;
  if (!requireObject(expiration, "Expiration", error) ||
      !onlyMembers(expiration, {"ExpirationType", "ExpirationValue"}, error) ||
      !readField(expiration, "ExpirationType", info.Expiration.ExpirationType, error) ||
      !readField(expiration, "ExpirationValue", info.Expiration.ExpirationValue, error)) {
    // FlagsLow-style inner names mean little alone, so the messages for the nested object also
    // start with its place.
    error = "Expiration: " + error;
    return false;
  }
  return true;
}

bool featuresToJson(const std::vector<std::pair<std::string, int32_t>>& features, Json& json,
                    std::string& /*error*/) {
  json = Json::object();
  for (const auto& feature : features) {
    const std::string member = nameToMember(feature.first);
    // The first entry wins: ("a", 1) followed by ("a", 2) is written as {"a": 1}.
    if (!json.contains(member)) json[member] = feature.second;
  }
  return true;
}

bool featuresFromJson(const Json& json, FeatureList& list, std::string& error) {
  list = FeatureList();
  if (!requireObject(json, "a feature list", error)) return false;
  for (auto it = json.begin(); it != json.end(); ++it) {
    std::string id;
    if (!nameFromMember(it.key(), id, error)) {
      error = "a feature id: " + error;
      return false;
    }
    // Ids are compared after decoding, so two different member names that decode to the same id
    // are caught too. The scan is linear for each member.
    for (const auto& entry : list.entries) {
      if (entry.first == id) {
        error = "feature \"" + printable(id) + "\" appears twice";
        return false;
      }
    }
    int64_t status = 0;
    if (!integerInRange(it.value(), std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), status)) {
      error = "feature \"" + printable(id) +
              "\" must have an integer status from -2147483648 to 2147483647";
      return false;
    }
    // Entries keep the order in which the members are iterated, and features() passes that order
    // on.
    list.entries.emplace_back(id, static_cast<int32_t>(status));
  }
  return true;
}

}  // namespace kvtool
