/*
 * Converts a KVCRadavaData to and from child elements, with one table of fields driving both
 * directions. Writing walks the table, builds a detached list of elements and swaps it into the
 * key element once the list is complete. Reading walks the stored children instead, finds each one
 * in the table by name and stores its value at the offset given there. The table's kind selects
 * the number or text conversion on both sides, so a new field needs a table entry and, if it is a
 * text, a place in the writer's null and empty checks.
 */
#include "records/RadavaDataCodec.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "records/RecordNumberText.h"
#include "records/XmlElementBuilder.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

// Must agree with the member's declared type, because the accessors below cast on the strength of
// it: 32-bit signed, 32-bit unsigned or char pointer. It also decides the stored form: a
// customerID of 4294967295 keeps that value as Unsigned but would be written as -1 if it were
// Signed.
enum class FieldKind { Signed, Unsigned, Text };

// One field of the record: its element name, where it lives in the
// structure, and the message logged when its element cannot be built (null
// where none is logged).
struct RadavaField {
  const char* name;
  FieldKind kind;
  // Byte distance from the start of KVCRadavaData, added to the record's address by the accessors.
  size_t offset;
  const char* buildFailure;
  // Logged when a text cannot be duplicated on reading. It is used without a null check, so each
  // Text entry needs one; the number entries leave it null.
  const char* copyFailure;
};

// Takes both the element name and the offset from the same member name, so the two cannot drift
// apart. Renaming a member therefore also changes the stored element name, and records written
// earlier would no longer match it.
#define KVC_RADAVA_FIELD(field, kind, buildMessage, copyMessage) \
  { #field, FieldKind::kind, offsetof(KVCRadavaData, field), buildMessage, copyMessage }

// The order here is the order in which the children are written. Reading goes by name and does not
// depend on it.
const RadavaField kRadavaFields[] = {
    KVC_RADAVA_FIELD(productID, Signed, "Failed to add radava child Element productID.", nullptr),
    KVC_RADAVA_FIELD(serialNumber, Text, "Failed to add radava child Element serialNumber.",
                     "Failed to allocate memory for outRadavaData->serialNumber."),
    KVC_RADAVA_FIELD(displaySerialNumber, Text,
                     "Failed to add radava child Element displaySerialNumber.",
                     "Failed to allocate memory for outRadavaData->displaySerialNumber."),
    KVC_RADAVA_FIELD(scenarioKey, Signed, "Failed to add radava child Element scenarioKey.",
                     nullptr),
    KVC_RADAVA_FIELD(productVersion, Text, "Failed to add radava child Element productVersion.",
                     "Failed to allocate memory for outRadavaData->productVersion."),
    KVC_RADAVA_FIELD(platform, Signed, "Failed to add radava child Element platform.", nullptr),
    KVC_RADAVA_FIELD(language, Text, "Failed to add radava child Element language.",
                     "Failed to allocate memory for outRadavaData->language."),
    KVC_RADAVA_FIELD(isEducationProduct, Signed,
                     "Failed to add radava child Element isEducationProduct.", nullptr),
    KVC_RADAVA_FIELD(isPreReleaseProduct, Signed,
                     "Failed to add radava child Element isPreReleaseProduct.", nullptr),
    KVC_RADAVA_FIELD(isPointProduct, Signed, "Failed to add radava child Element isPointProduct.",
                     nullptr),
    KVC_RADAVA_FIELD(isTryAndBuy, Signed, nullptr, nullptr),
    KVC_RADAVA_FIELD(isVolumeLicensed, Signed, nullptr, nullptr),
    KVC_RADAVA_FIELD(customerID, Unsigned, "Failed to add radava child Element customerID.",
                     nullptr),
};

#undef KVC_RADAVA_FIELD

// The non-const overload yields a reference so that the reader can assign through it; the const
// one returns a plain value for the writer.
int32_t& signedField(KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(data) + field.offset);
}
int32_t signedField(const KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(data) + field.offset);
}
uint32_t& unsignedField(KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(data) + field.offset);
}
uint32_t unsignedField(const KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(data) + field.offset);
}
// Returns a reference to the pointer itself, which lets callers free the old text and put a new
// pointer, or null, in its place.
char*& textField(KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<char**>(reinterpret_cast<char*>(data) + field.offset);
}
const char* textField(const KVCRadavaData* data, const RadavaField& field) {
  return *reinterpret_cast<char* const*>(reinterpret_cast<const char*>(data) + field.offset);
}

// Compares names exactly, including case, and returns null for a name that is not in the table.
const RadavaField* findField(const char* name) {
  for (const RadavaField& field : kRadavaFields)
    if (std::strcmp(field.name, name) == 0) return &field;
  return nullptr;
}

// Overwrites the text pointers without freeing them. Texts that the record owns have to go through
// releaseTexts first or they leak.
void clearRecord(KVCRadavaData* out) { std::memset(out, 0, sizeof *out); }

// Frees the texts and nulls them. Fields not yet read are null at this point, which free accepts,
// so it works on a half-filled record.
void releaseTexts(KVCRadavaData* out) {
  for (const RadavaField& field : kRadavaFields) {
    if (field.kind != FieldKind::Text) continue;
    std::free(textField(out, field));
    textField(out, field) = nullptr;
  }
}

bool isNullOrEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

KVCacheStatus setRadavaDataToXML(TiXmlElement* keyElement, const KVCRadavaData* data) {
  if (keyElement == nullptr || data == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null subDomain child Element.");
    return KVC_STATUS_NULL_ARGUMENT;
  }
  if (data->serialNumber == nullptr || data->displaySerialNumber == nullptr ||
      data->language == nullptr || data->productVersion == nullptr) {
    kvcLog(KVC_LOG_INFO,
           "Got Null value in radava data elements. Either "
           "serialNumber,displaySerialNumber, language or productVersion is null.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }
  if (isNullOrEmpty(data->serialNumber) || isNullOrEmpty(data->displaySerialNumber) ||
      isNullOrEmpty(data->language) || isNullOrEmpty(data->productVersion)) {
    kvcLog(KVC_LOG_INFO,
           "Got empty string value in radava data elements. Either "
           "serialNumber,displaySerialNumber, language or productVersion is empty "
           "string.");
    return KVC_STATUS_INVALID_ARGUMENT;
  }

  KVCElementList elements;
  try {
    // Reserves one slot per field, 13 in all. If this fails nothing has been built yet, so there
    // is nothing to destroy. The first table entry must have a message, since it is logged here
    // unchecked.
    elements.reserve(sizeof kRadavaFields / sizeof kRadavaFields[0]);
  } catch (const std::bad_alloc&) {
    kvcLog(KVC_LOG_INFO, "%s", kRadavaFields[0].buildFailure);
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  for (const RadavaField& field : kRadavaFields) {
    KVCacheStatus status = KVC_STATUS_OK;
    switch (field.kind) {
      case FieldKind::Signed:
        status = addChildElementWithNodeAndIntValue(elements, field.name, nullptr,
                                                    signedField(data, field));
        break;
      case FieldKind::Unsigned:
        status = addChildElementWithNodeAndUnsignedIntValue(elements, field.name, nullptr,
                                                            unsignedField(data, field));
        break;
      case FieldKind::Text:
        status = addChildElementWithNodeAndStringValue(elements, field.name, nullptr,
                                                       textField(data, field));
        break;
    }
    if (status != KVC_STATUS_OK) {
      // isTryAndBuy and isVolumeLicensed have no message; for them the failure shows in the
      // returned status but not in a log line from here.
      if (field.buildFailure != nullptr) kvcLog(KVC_LOG_INFO, "%s", field.buildFailure);
      // The elements built so far have no parent yet, so they must be destroyed here.
      destroyElementList(elements);
      return status;
    }
  }

  // From here on no step reports a failure. Clearing any earlier would lose the old record if a
  // later field could not be built.
  keyElement->Clear();
  addElementListToParentElement(keyElement, elements);
  return KVC_STATUS_OK;
}

// Decodes in document order and stops at the first failure. Children may come in any order, and
// unknown names are logged and skipped.
KVCacheStatus getRadavaDataFromXML(TiXmlElement* keyElement, KVCRadavaData* out) {
  if (keyElement == nullptr || out == nullptr) {
    kvcLog(KVC_LOG_INFO, "Got Null subDomain child Element.");
    if (out != nullptr) clearRecord(out);
    return KVC_STATUS_MISSING_OBJECT;
  }
  // Needed before the loop: the frees further down would otherwise act on whatever pointers the
  // caller left in out. A field whose element is absent keeps this zero or null, and the read
  // still succeeds.
  clearRecord(out);

  KVCacheStatus status = KVC_STATUS_OK;
  for (TiXmlElement* child = keyElement->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* name = child->Value();
    const char* text = child->GetText();
    // GetText gives null for an element such as <language></language>. The test comes before the
    // name lookup, so an empty element with an unknown name fails the read too.
    if (text == nullptr) {
      kvcLog(KVC_LOG_INFO, "Got Null node name/value from the engima child Element.");
      status = KVC_STATUS_UNUSABLE_CONTENT;
      break;
    }
    kvcLog(KVC_LOG_INFO, "Reading radava element <%s>.", name);

    const RadavaField* field = findField(name);
    if (field == nullptr) {
      kvcLog(KVC_LOG_INFO, "\n*** Unknown Radava Node:%s \t value:%s\n", name, text);
      continue;
    }
    switch (field->kind) {
      case FieldKind::Signed:
        signedField(out, *field) = kvcReadIntLikeAtoi(text);
        break;
      case FieldKind::Unsigned:
        unsignedField(out, *field) = kvcReadUnsignedLikeStrtoul(text);
        break;
      case FieldKind::Text: {
        char* copy = ovu_strdup(text);
        if (copy == nullptr) {
          kvcLog(KVC_LOG_INFO, "%s", field->copyFailure);
          status = KVC_STATUS_OBJECT_ALLOC_FAILED;
          break;
        }
        // A repeated element replaces the copy an earlier occurrence made.
        std::free(textField(out, *field));
        textField(out, *field) = copy;
        break;
      }
    }
    // The break statements in the switch leave just the switch, so a failed text copy needs this
    // second test to end the loop.
    if (status != KVC_STATUS_OK) break;
  }

  if (status != KVC_STATUS_OK) {
    // The texts must be freed before clearRecord wipes the pointers to them.
    releaseTexts(out);
    clearRecord(out);
  }
  return status;
}
