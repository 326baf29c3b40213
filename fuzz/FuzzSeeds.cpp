// Writes the seed corpora of the fuzz targets: store files that the library
// itself wrote, through sessions, for a few subdomains holding plain values
// (white space, markup characters, every byte from 1 to 255), radava data,
// installer product info and feature lists.
//
//   kvcache_fuzz_seeds <folder>
//
// makes <folder>/<target>/ for every target:
//   document_load   the store files, sealed again under the fuzz targets' key
//   session_store   a choices byte followed by a store file as written
//   record_readers  every key element of the written documents, printed
//   base64          the encoded stems of the store file names
//   xml_nesting     the unsealed texts of the store files
//   stored_text     a choices byte followed by the unsealed text of a store file
#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheStoredForm.h"
#include "store/KVCacheStore.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "kvcache_fuzz_seeds: %s failed\n", what);
    std::exit(1);
  }
}

void writeSeed(const std::string& folder, const std::string& name, const std::string& bytes) {
  kvcfuzz::writeWholeFile(folder + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()),
                          bytes.size());
}

std::string readWholeFile(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  check(file != nullptr, "reading a store file");
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  std::fclose(file);
  return bytes;
}

// Fills the store through sessions, the way clients do.
void fillStore() {
  KVCacheSessionRef session = nullptr;
  check(KVCacheCreateSession(1, &session) == 0, "creating a session");
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  check(KVCacheSetValue(session, "settings", "name", "value") == 0, "setting a value");
  check(KVCacheSetValue(session, "settings", "spaced", "  two  spaces\tand a tab\n") == 0,
        "setting a value");
  check(KVCacheSetValue(session, "settings", "markup", "a < b && c > \"d\" 'e'") == 0,
        "setting a value");
  check(KVCacheSetValue(session, "bytes", "every byte", everyByte.c_str()) == 0, "setting a value");
  char serial[] = "1234-5678", display[] = "1234 5678", version[] = "1.0.3", language[] = "en_US";
  KVCRadavaData radava = {42, serial, display, 7, version, 2, language, 0, 1, 0, 1, 0, 99};
  check(KVCacheSetRadavaData(session, "product", &radava) == 0, "setting radava data");
  asnInst_InstallerProductInfo info = {};
  info.ProductIdentifier = 12;
  info.ProductRevision = 3;
  info.ProductPlatforms.Control = 1;
  info.ProductPlatforms.FlagBytes[0] = 0x81;
  info.Expiration.ExpirationType = 2;
  info.Expiration.ExpirationValue = 365;
  check(KVCacheSetASNRadavaData(session, "product", &info) == 0, "setting installer info");
  char f1[] = "spell check", f2[] = "export";
  KVCFeatureRecord r1 = {f1, 1}, r2 = {f2, -3};
  KVCFeatureRecord* list[] = {&r1, &r2, nullptr};
  KVCFeatures features = {list};
  check(KVCacheSetFeatures(session, "product", &features) == 0, "setting features");
  check(KVCacheSetFeatureStatus(session, "settings", "beta", 0) == 0, "setting a feature");
  check(KVCacheCloseSession(session, true) == 0, "committing");
}

void collectKeyElements(TiXmlElement* root, std::vector<std::string>& out) {
  for (TiXmlElement* node = root->FirstChildElement(); node; node = node->NextSiblingElement())
    for (TiXmlElement* key = node->FirstChildElement(); key; key = key->NextSiblingElement()) {
      out.push_back(kvcPrintStored(*key));
    }
}

}  // namespace

int main(int argc, char** argv) {
  check(argc == 2, "usage: kvcache_fuzz_seeds <folder>; the call");
  const std::string out = argv[1];
  const char* targets[] = {"document_load", "session_store", "record_readers",
                           "base64",        "xml_nesting",   "stored_text"};
  ::mkdir(out.c_str(), 0755);
  for (const char* target : targets) ::mkdir((out + "/" + target).c_str(), 0755);

  kvcfuzz::setUpProcess();
  const std::string& folder = kvcfuzz::fuzzStoreFolder();
  kvcfuzz::emptyStoreFolder();
  fillStore();

  KVCacheStore machineStore;
  check(machineStore.initialize() == 0, "keying a store");
  std::vector<std::string> names;
  check(machineStore.getAllKvCFileDocumentNames(names) == 0, "listing the store");
  int n = 0;
  for (const std::string& name : names) {
    std::string subdomain;
    if (machineStore.getSubdomainIDFromFileName(name, subdomain) != 0) continue;
    const std::string written = readWholeFile(folder + "/" + name);
    const std::string tag = std::to_string(n++);

    std::string text;
    check(machineStore.read(name, text, KVCacheStore::ReadMode::Plain).status == 0,
          "reading a store file");
    std::string resealed = text;
    check(kvcfuzz::fuzzStore().embedSignature(resealed) == 0, "sealing");
    writeSeed(out + "/document_load", tag, resealed);
    writeSeed(out + "/xml_nesting", tag, text);

    const bool features = subdomain == "__kvc_features__";
    for (char choices : {0x00, 0x02, 0x0e, 0x1a}) {
      std::string seed(1, static_cast<char>(choices | (features ? 1 : 0)));
      writeSeed(out + "/session_store", tag + "-" + std::to_string(choices), seed + written);
    }

    writeSeed(out + "/base64", tag, name.substr(0, name.size() - 4));
    for (char choices : {0x00, 0x01, 0x03})
      writeSeed(out + "/stored_text", tag + "-" + std::to_string(choices),
                std::string(1, choices) + text);

    std::unique_ptr<TiXmlDocument> document;
    check(kvcParseStored(text.c_str(), document) == StoredParse::Parsed &&
              document->RootElement() != nullptr,
          "parsing a store file");
    std::vector<std::string> keys;
    collectKeyElements(document->RootElement(), keys);
    for (size_t k = 0; k < keys.size(); ++k)
      writeSeed(out + "/record_readers", tag + "-" + std::to_string(k), keys[k]);
  }
  check(n >= 4, "finding the written store files");
  kvcfuzz::emptyStoreFolder();
  std::printf("kvcache_fuzz_seeds: %d store files into %s\n", n, out.c_str());
  return 0;
}
