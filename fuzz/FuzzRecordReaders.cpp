// Fuzz target: the three record readers (radava data, installer product
// info, feature lists) on every element of an arbitrary XML text.
//
// Checks beyond the sanitizers: a read that fails leaves no text allocated
// in the radava record and no list in the features; what is handed out is
// released by the library's own release functions (leaks are reported).
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "document/KVCacheStoredForm.h"
#include "records/InstallerProductInfoCodec.h"
#include "records/RadavaDataCodec.h"
#include "records/TypedRecords.h"

namespace {

constexpr int kMaxElements = 256;

void readRecords(TiXmlElement* element) {
  KVCRadavaData radava = {};
  if (getRadavaDataFromXML(element, &radava) == 0) {
    kvcFreeRadavaData(&radava);
  } else if (radava.serialNumber || radava.displaySerialNumber || radava.productVersion ||
             radava.language) {
    std::abort();
  }

  asnInst_InstallerProductInfo info = {};
  getInstallerProductInfoFromXML(element, &info);

  KVCFeatures features = {nullptr};
  if (kvcGetFeaturesFromFeaturesXMLNode(element, &features) == 0)
    kvcFreeFeatures(&features);
  else if (features.featureList != nullptr)
    std::abort();
  KVCFeatureRecord* one = kvcGetFeatureFromFeatureElm(element);
  if (one != nullptr) {
    std::free(one->featureID);
    std::free(one);
  }
}

// Visits element and its descendants in document order, at most *budget.
void visit(TiXmlElement* element, int* budget) {
  for (; element != nullptr && *budget > 0; element = element->NextSiblingElement()) {
    --*budget;
    readRecords(element);
    visit(element->FirstChildElement(), budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvcfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The records reach the readers only from a text the library parsed.
  std::unique_ptr<TiXmlDocument> document;
  if (kvcParseStored(text.c_str(), document) != StoredParse::Parsed) return 0;
  int budget = kMaxElements;
  visit(document->FirstChildElement(), &budget);
  return 0;
}
