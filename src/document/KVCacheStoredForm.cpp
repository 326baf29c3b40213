// The stored form's printer and guarded parse.  See KVCacheStoredForm.h.
#include "document/KVCacheStoredForm.h"

#include <new>

#include "document/KVCacheElementLookup.h"
#include "support/XmlNesting.h"

std::string kvcPrintStored(const TiXmlNode& node) {
  TiXmlPrinter printer;
  // TinyXML's printer indents and breaks lines by default; both are emptied to get the one-line
  // form.
  printer.SetIndent("");
  printer.SetLineBreak("");
  node.Accept(&printer);
  return printer.Str();
}

StoredParse kvcParseStored(const char* text, std::unique_ptr<TiXmlDocument>& document) {
  // Drops any document the caller passed in, so the TooDeep return leaves it null.
  document.reset();
  if (kvcXmlNestsTooDeep(text)) return StoredParse::TooDeep;
  document.reset(new (std::nothrow) TiXmlDocument());
  if (document == nullptr) return StoredParse::OutOfMemory;
  kvcEnsureXmlSettings();
  try {
    document->Parse(text, nullptr, TIXML_ENCODING_UNKNOWN);
  } catch (const std::bad_alloc&) {
    // The partly built document stays with the caller, and parseText takes ownership of it before
    // it looks at the outcome.
    return StoredParse::OutOfMemory;
  } catch (...) {
    return StoredParse::Threw;
  }
  return document->Error() ? StoredParse::Malformed : StoredParse::Parsed;
}
