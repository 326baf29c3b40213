/*
 * Converts an installer product record between its binary struct and XML, one child element per
 * field. A single table drives both directions: writing walks it in order, while reading looks up
 * each child's name in it, and the field kind selects the conversion. Plain numbers go straight to
 * text, whereas bitmaps and expirations pass through helper classes that have their own child
 * elements. Both helpers are filled from one side and then exported to the other, so an import has
 * to come before the export.
 */
#include "records/InstallerProductInfoCodec.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "records/RecordNumberText.h"
#include "records/XmlElementBuilder.h"
#include "support/KVCacheLog.h"
#include "support/ovu.h"

namespace {

// The largest value printed is 4294967295, which takes 11 bytes with the terminator.
constexpr size_t kNumberBufferSize = 31;
// Stored in RecordSize after a successful read. It is a fixed number, not a sizeof, so it does not
// follow changes to the struct.
constexpr uint32_t kInstallerProductInfoSize = 92;

// Appends <name>value</name> to parent.  Returns KVC_STATUS_OK or
// KVC_STATUS_OUT_OF_MEMORY.
KVCacheStatus appendNumberElement(TiXmlElement* parent, const char* name, uint32_t value) {
  char buffer[kNumberBufferSize];
  ovu_snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
  TiXmlElement* element = kvcNewElement(name);
  if (element == nullptr) return KVC_STATUS_OUT_OF_MEMORY;
  TiXmlText* text = kvcNewText(buffer);
  if (text == nullptr) {
    // Not linked to a parent yet, so nobody else would delete it.
    delete element;
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  element->LinkEndChild(text);
  // Linked only once it has its text, so a failure leaves no empty element in parent.
  parent->LinkEndChild(element);
  return KVC_STATUS_OK;
}

// Selects how a field is converted. It must agree with the member's real type, because fieldOf
// casts to the type that the kind implies.
enum class FieldKind { U16, U32, Bitmap, Expiration };

// One row of the field table. The name serves as the XML element name and the offset locates the
// member in the struct. elementFailure is logged when the element cannot be allocated,
// contentFailure when it cannot be filled.
struct InstallerField {
  const char* name;
  FieldKind kind;
  size_t offset;
  const char* elementFailure;
  const char* contentFailure;
};

// Derives the element name and the offset from the same token, so the two cannot drift apart.
// Renaming a struct member therefore also changes the stored element name, and elements written
// under the old name would be skipped on reading.
#define KVC_INSTALLER_FIELD(field, kind, elementMessage, contentMessage)                    \
  {                                                                                         \
#field, FieldKind::kind, offsetof(asnInst_InstallerProductInfo, field), elementMessage, \
        contentMessage                                                                      \
  }

// The row order is the order in which elements are written. Reading goes by name, so stored
// elements may come in another order. A member without a row is neither written nor read.
const InstallerField kInstallerFields[] = {
    KVC_INSTALLER_FIELD(ProductIdentifier, U16,
                        "Failed to allocate xml Element for productIdentifier.",
                        "Failed to allocate value Element for productIdentifier."),
    KVC_INSTALLER_FIELD(ProductRevision, U32, "Failed to allocate xml Element for productRevision.",
                        "Failed to allocate xml Element for productRevision."),
    KVC_INSTALLER_FIELD(ProductPlatforms, Bitmap,
                        "Failed to allocate xml Element for productPlatforms.",
                        "Failed to allocate xml Element for productPlatforms."),
    KVC_INSTALLER_FIELD(ProductLocales, Bitmap,
                        "Failed to allocate xml Element for productLocales.",
                        "Failed to allocate xml Element for productLocales."),
    KVC_INSTALLER_FIELD(DefaultProductLocale, Bitmap,
                        "Failed to allocate xml Element for defaultProductLocaleElement.",
                        "Failed to allocate xml Element for defaultProductLocaleElement."),
    KVC_INSTALLER_FIELD(SeatNumber, U32, "Failed to allocate xml Element for seatNumberElement.",
                        "Failed to allocate xml Element for seatNumberText."),
    KVC_INSTALLER_FIELD(ProductAttributes, Bitmap,
                        "Failed to allocate xml Element for productAttributesElement.",
                        "Failed to allocate xml Element for productAttributesElement."),
    KVC_INSTALLER_FIELD(DeliveryMethods, Bitmap,
                        "Failed to allocate xml Element for deliveryMethodsElement.",
                        "Failed to allocate xml Element for deliveryMethodsElement."),
    KVC_INSTALLER_FIELD(Expiration, Expiration,
                        "Failed to allocate xml Element for expirationElement.",
                        "Failed to allocate xml Element for expirationElement."),
    KVC_INSTALLER_FIELD(CustomerAttributes, Bitmap,
                        "Failed to allocate xml Element for customerAttributesElement.",
                        "Failed to allocate xml Element for customerAttributesElement."),
    KVC_INSTALLER_FIELD(CustomerIdentifier, U16,
                        "Failed to allocate xml Element for customerIdentifierElement.",
                        "Failed to allocate xml Element for customerIdentifierText."),
    KVC_INSTALLER_FIELD(OemIdentifier, U16,
                        "Failed to allocate xml Element for oemIdentifierElement.",
                        "Failed to allocate xml Element for oemIdentifierText."),
    KVC_INSTALLER_FIELD(OemRelease, U16, "Failed to allocate xml Element for oemReleaseElement.",
                        "Failed to allocate xml Element for oemReleaseText."),
};

#undef KVC_INSTALLER_FIELD

// The caller must pass the T that matches field.kind; nothing checks it, and a wrong T would
// access bytes of neighbouring members.
template <typename T>
T* fieldOf(asnInst_InstallerProductInfo* info, const InstallerField& field) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(info) + field.offset);
}

// Exact, case-sensitive match. Null means that the name has no row, which the reader takes as an
// element to skip.
const InstallerField* findField(const char* name) {
  for (const InstallerField& field : kInstallerFields)
    if (std::strcmp(field.name, name) == 0) return &field;
  return nullptr;
}

// Fills a freshly appended field element.  Returns KVC_STATUS_OK or
// KVC_STATUS_OUT_OF_MEMORY.
KVCacheStatus writeFieldContent(TiXmlElement* element, const InstallerField& field,
                                asnInst_InstallerProductInfo* info) {
  switch (field.kind) {
    case FieldKind::U16:
    case FieldKind::U32: {
      // A 16-bit member must be read through a 16-bit pointer before widening, or the bytes after
      // it would end up in the number.
      uint32_t value = field.kind == FieldKind::U16 ? *fieldOf<uint16_t>(info, field)
                                                    : *fieldOf<uint32_t>(info, field);
      char buffer[kNumberBufferSize];
      ovu_snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
      TiXmlText* text = kvcNewText(buffer);
      if (text == nullptr) return KVC_STATUS_OUT_OF_MEMORY;
      element->LinkEndChild(text);
      return KVC_STATUS_OK;
    }
    case FieldKind::Bitmap: {
      kvcBitmap64cType bitmap;
      // The import also rebuilds FlagsLow and FlagsHigh from the bytes, and those are what the XML
      // export writes.
      bitmap.ImportFromASNStruct(*fieldOf<asnInst_Bitmap64c>(info, field));
      return bitmap.ExportToXmlElement(element);
    }
    case FieldKind::Expiration: {
      const asnInst_Expiration& source = *fieldOf<asnInst_Expiration>(info, field);
      kvcASNExpirationType expiration;
      expiration.ExpirationType = source.ExpirationType;
      expiration.ExpirationValue = source.ExpirationValue;
      return expiration.ExportToXmlElement(element);
    }
  }
  // Each case above returns, so this is reached only for a value outside the enumerators.
  return KVC_STATUS_OK;
}

// Reads one field element into info.  Returns KVC_STATUS_OK or
// KVC_STATUS_INVALID_STORED_VALUE.
KVCacheStatus readField(const TiXmlElement* element, const InstallerField& field,
                        asnInst_InstallerProductInfo* info, kvcASNExpirationType& expiration) {
  switch (field.kind) {
    case FieldKind::U16:
    case FieldKind::U32: {
      uint32_t value = 0;
      if (!kvcScanUnsigned(element->GetText(), &value)) return KVC_STATUS_INVALID_STORED_VALUE;
      // The cast keeps the low 16 bits, so a value of 65537 would be stored as 1.
      if (field.kind == FieldKind::U16)
        *fieldOf<uint16_t>(info, field) = static_cast<uint16_t>(value);
      else
        *fieldOf<uint32_t>(info, field) = value;
      return KVC_STATUS_OK;
    }
    case FieldKind::Bitmap: {
      // A new object for each element, so nothing carries over from an earlier bitmap.
      kvcBitmap64cType bitmap;
      // The helper's different failure codes are reduced to one here, as they are for expirations
      // below.
      if (bitmap.ImportFromXmlElement(element) != KVC_STATUS_OK)
        return KVC_STATUS_INVALID_STORED_VALUE;
      bitmap.ExportToASNStruct(*fieldOf<asnInst_Bitmap64c>(info, field));
      return KVC_STATUS_OK;
    }
    case FieldKind::Expiration: {
      // The object belongs to the caller and outlives this element. If one Expiration element
      // gives type 1 and value 30 and a later one only value 60, the result is type 1 and value
      // 60.
      if (expiration.ImportFromXmlElement(element) != KVC_STATUS_OK)
        return KVC_STATUS_INVALID_STORED_VALUE;
      asnInst_Expiration& target = *fieldOf<asnInst_Expiration>(info, field);
      target.ExpirationType = static_cast<uint16_t>(expiration.ExpirationType);
      target.ExpirationValue = expiration.ExpirationValue;
      return KVC_STATUS_OK;
    }
  }
  return KVC_STATUS_OK;
}

}  // namespace

// Children that have another name or no text are skipped, and the matching member keeps its value.
// If a name occurs twice, the later one wins. FlagBytes is rebuilt at the end, since
// ExportToASNStruct copies the bytes and not the two words.
KVCacheStatus kvcBitmap64cType::ImportFromXmlElement(const TiXmlElement* element) {
  if (element == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* text = child->GetText();
    if (text == nullptr) continue;
    const char* name = child->Value();
    uint32_t* target = nullptr;
    // Set together with target, so that the single scan below can return a different code for
    // Control than for the flag words.
    KVCacheStatus failure = KVC_STATUS_OK;
    if (std::strcmp(name, "Control") == 0) {
      target = &Control;
      failure = KVC_STATUS_MISSING_OBJECT;
    } else if (std::strcmp(name, "FlagsLow") == 0) {
      target = &FlagsLow;
      failure = KVC_STATUS_UNUSABLE_CONTENT;
    } else if (std::strcmp(name, "FlagsHigh") == 0) {
      target = &FlagsHigh;
      failure = KVC_STATUS_UNUSABLE_CONTENT;
    } else {
      continue;
    }
    // Leaves before FlagBytes is rebuilt, so after a failure the words and the bytes may disagree
    // and the object should not be exported.
    if (!kvcScanUnsigned(text, target)) return failure;
  }
  // Lowest byte first, independent of the machine's byte order: FlagsLow 0x00000102 gives
  // FlagBytes[0] = 0x02 and FlagBytes[1] = 0x01. FlagsHigh fills bytes 4 to 7 in the same way.
  for (int i = 0; i < 4; ++i) {
    FlagBytes[i] = static_cast<uint8_t>(FlagsLow >> (8 * i));
    FlagBytes[4 + i] = static_cast<uint8_t>(FlagsHigh >> (8 * i));
  }
  return KVC_STATUS_OK;
}

// Stops at the first failure without removing children already appended;
// setInstallerProductInfoToXML clears the whole key element in that case.
KVCacheStatus kvcBitmap64cType::ExportToXmlElement(TiXmlElement* element) const {
  if (element == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  KVCacheStatus status = appendNumberElement(element, "Control", Control);
  if (status == KVC_STATUS_OK) status = appendNumberElement(element, "FlagsLow", FlagsLow);
  if (status == KVC_STATUS_OK) status = appendNumberElement(element, "FlagsHigh", FlagsHigh);
  return status;
}

KVCacheStatus kvcBitmap64cType::ImportFromASNStruct(const asnInst_Bitmap64c& bitmap) {
  Control = bitmap.Control;
  std::memcpy(FlagBytes, bitmap.FlagBytes, sizeof FlagBytes);
  // The loop below ORs bytes in, so bits from an earlier import have to be cleared first.
  FlagsLow = 0;
  FlagsHigh = 0;
  for (int i = 0; i < 4; ++i) {
    // Widened before the shift because a byte of 0x80 or more, moved up by 24 bits, does not fit a
    // signed 32-bit int.
    FlagsLow |= static_cast<uint32_t>(FlagBytes[i]) << (8 * i);
    FlagsHigh |= static_cast<uint32_t>(FlagBytes[4 + i]) << (8 * i);
  }
  return KVC_STATUS_OK;
}

// Takes the flags from FlagBytes, which both imports keep in step with the words; a direct change
// to FlagsLow or FlagsHigh would not show up here. Control is narrowed to 16 bits.
KVCacheStatus kvcBitmap64cType::ExportToASNStruct(asnInst_Bitmap64c& bitmap) const {
  bitmap.Control = static_cast<uint16_t>(Control);
  std::memcpy(bitmap.FlagBytes, FlagBytes, sizeof FlagBytes);
  return KVC_STATUS_OK;
}

// A missing child leaves its member unchanged, which is what lets values persist when one object
// reads several elements.
KVCacheStatus kvcASNExpirationType::ImportFromXmlElement(const TiXmlElement* element) {
  if (element == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  for (const TiXmlElement* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* text = child->GetText();
    if (text == nullptr) continue;
    const char* name = child->Value();
    if (std::strcmp(name, "ExpirationType") == 0) {
      if (!kvcScanUnsigned(text, &ExpirationType)) return KVC_STATUS_INVALID_ARGUMENT;
    } else if (std::strcmp(name, "ExpirationValue") == 0) {
      if (!kvcScanUnsigned(text, &ExpirationValue)) return KVC_STATUS_NULL_ARGUMENT;
    }
  }
  return KVC_STATUS_OK;
}

// The value is appended only if the type was, and a type already appended stays in place on
// failure.
KVCacheStatus kvcASNExpirationType::ExportToXmlElement(TiXmlElement* element) const {
  if (element == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  KVCacheStatus status = appendNumberElement(element, "ExpirationType", ExpirationType);
  if (status == KVC_STATUS_OK)
    status = appendNumberElement(element, "ExpirationValue", ExpirationValue);
  return status;
}

// Clears the old content before building the new, so a failure leaves the key element empty and
// not as it was.
KVCacheStatus setInstallerProductInfoToXML(TiXmlElement* keyElement,
                                           asnInst_InstallerProductInfo* info) {
  if (keyElement == nullptr || info == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  keyElement->Clear();
  for (const InstallerField& field : kInstallerFields) {
    TiXmlElement* element = kvcNewElement(field.name);
    if (element == nullptr) {
      kvcLog(KVC_LOG_INFO, "%s", field.elementFailure);
      keyElement->Clear();
      return KVC_STATUS_OUT_OF_MEMORY;
    }
    // Linked before it is filled, so on failure the Clear below deletes this element together with
    // the earlier ones.
    keyElement->LinkEndChild(element);
    if (writeFieldContent(element, field, info) != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_INFO, "%s", field.contentFailure);
      keyElement->Clear();
      return KVC_STATUS_OUT_OF_MEMORY;
    }
  }
  return KVC_STATUS_OK;
}

// Unknown elements are ignored, and a repeated field takes the last value read. A field without an
// element stays zero from the memset. On a bad field the walk stops at once, and out keeps what
// was read so far.
KVCacheStatus getInstallerProductInfoFromXML(TiXmlElement* keyElement,
                                             asnInst_InstallerProductInfo* out) {
  if (keyElement == nullptr || out == nullptr) return KVC_STATUS_NULL_ARGUMENT;
  std::memset(out, 0, sizeof *out);
  kvcASNExpirationType expiration;  // serves every Expiration element of the walk
  for (const TiXmlElement* child = keyElement->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const InstallerField* field = findField(child->Value());
    if (field == nullptr) continue;
    if (readField(child, *field, out, expiration) != KVC_STATUS_OK)
      return KVC_STATUS_INVALID_STORED_VALUE;
  }
  // RecordSize has no table row, so it never comes from the XML. It is set only after a complete
  // read and is still zero after a failed one.
  out->RecordSize = kInstallerProductInfoSize;
  return KVC_STATUS_OK;
}
