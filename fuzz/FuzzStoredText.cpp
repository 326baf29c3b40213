// Differential fuzz target: the stored-text scanner against the TinyXML tree.
//
// Input: one byte of choices, then a document text (unsealed).
//   always: on the text alone, whatever the scanner accepts (its general
//           reader alone, and its common-key reader with the masks of the
//           text made bytewise, 16 bytes a step and as wide as this
//           processor runs them, each accepting the same texts) must parse with
//           TinyXML and give the same node ids, key lists, values and
//           absences, and the same verdict on loading unchanged; and where
//           the scanner merges values into the text itself (for the
//           subdomain "fuzz" and for the text's last node), its text must be
//           the one the tree merge prints
//   bit 0:  also through sessions: the text becomes the subdomain's store
//           file, and one session with stored-text reads and one that always
//           builds trees run the same reads, listings (bit 1: a write and a
//           commit); their statuses, values, lists, log lines and the files
//           they leave must be identical
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheStoredText.h"
#include "session/KVCacheSession.h"
#include "testutil/StoredTextDifferential.h"

namespace {

constexpr const char* kSubdomain = "fuzz";
constexpr const char* kSubdomainFile = "ZnV6eg==.kvc";

std::string* g_log = nullptr;

void captureLog(KVCLogLevel level, const char* message) {
  if (g_log != nullptr) *g_log += "log " + std::to_string(level) + " " + message + "\n";
}

// The commit's time stamp and the signature over it differ between runs: a
// run of digits within 100 s of now, wherever it stands, and the value of
// the signature key.
std::string comparable(const std::string& text) {
  const long long now = static_cast<long long>(std::time(nullptr));
  std::string out;
  for (size_t at = 0; at < text.size();) {
    if (text[at] >= '0' && text[at] <= '9') {
      size_t end = at;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const std::string digits = text.substr(at, end - at);
      const bool stamp = digits.size() <= 18 && std::llabs(std::atoll(digits.c_str()) - now) < 100;
      out += stamp ? std::string("*") : digits;
      at = end;
    } else {
      out += text[at++];
    }
  }
  const std::string open = "<key id=\"sig\">";
  for (size_t at = out.find(open); at != std::string::npos; at = out.find(open, at + 1)) {
    size_t begin = at + open.size();
    size_t end = out.find('<', begin);
    if (end == std::string::npos) break;
    out.replace(begin, end - begin, "*");
  }
  return out;
}

void takeList(KVCacheSessionRef session, char** list, std::string& seen) {
  for (size_t i = 0; list[i] != nullptr; ++i) seen += std::string(" ") + list[i];
  KVCacheFreeKVStringList(session, &list);
}

std::string readFile(const std::string& path) {
  std::string content;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    std::fclose(file);
  }
  return content;
}

std::string runSession(const uint8_t* text, size_t size, bool withoutTree, bool commit) {
  kvcfuzz::emptyStoreFolder();
  const std::string& folder = kvcfuzz::fuzzStoreFolder();
  kvcfuzz::writeWholeFile(folder + "/" + kSubdomainFile, text, size);
  KVCache::setReadsWithoutTree(withoutTree);
  std::string seen;
  g_log = &seen;

  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != 0) std::abort();
  std::vector<std::string> keys = {"key", "VERSION", ""};
  char** list = nullptr;
  KVCacheStatus status = KVCacheGetAllKeysFromSubDomain(session, kSubdomain, &list);
  seen += "keys " + std::to_string(status);
  if (status == 0) {
    for (size_t i = 0; list[i] != nullptr && i < 16; ++i) keys.push_back(list[i]);
    takeList(session, list, seen);
  }
  for (const std::string& key : keys) {
    const char* value = nullptr;
    status = KVCacheGetValue(session, kSubdomain, key.c_str(), &value);
    seen += "\nget " + key + " " + std::to_string(status) +
            (status == 0 ? " " + comparable(value) : "");
  }
  status = KVCacheGetAllSubDomains(session, &list);
  seen += "\nlist " + std::to_string(status);
  if (status == 0) takeList(session, list, seen);
  if (commit) {
    seen += "\nset " + std::to_string(KVCacheSetValue(session, kSubdomain, "fuzz-key", "v"));
    const char* value = nullptr;
    status = KVCacheGetValue(session, kSubdomain, keys.back().c_str(), &value);
    seen += "\nget " + std::to_string(status) + (status == 0 ? " " + comparable(value) : "");
  }
  seen += "\nclose " + std::to_string(KVCacheCloseSession(session, commit));
  seen += "\nfile " + comparable(readFile(folder + "/" + kSubdomainFile));
  seen += "\ndamaged " + readFile(folder + "/" + kSubdomainFile + ".damaged");
  g_log = nullptr;
  KVCache::setReadsWithoutTree(true);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvcfuzz::setUpProcess();
  kvcfuzz::fuzzStoreFolder();
  KVCacheSetLoggingMethod(captureLog);
  kvcfuzz::requireSessions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choices = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(text);
  if (!comparison.mismatch.empty()) {
    std::fprintf(stderr, "scanner and tree differ: %s\n", comparison.mismatch.c_str());
    std::abort();
  }
  if (comparison.accepted) {
    std::set<std::string> ids;
    KVCacheStoredText scanned(text);
    scanned.scan();
    scanned.addNodeIds(ids);
    const std::vector<std::pair<std::string, std::string>> values = {
        {"key", "new <&> value"}, {"VERSION", " \t"}, {"n", "\x01&#x41;"}};
    std::vector<std::string> subdomains = {kSubdomain};
    if (!ids.empty()) subdomains.push_back(*ids.rbegin());
    for (const std::string& subdomain : subdomains) {
      comparison = kvctest::compareMergeWithTree(text, subdomain, values);
      if (!comparison.mismatch.empty()) {
        std::fprintf(stderr, "scanner and tree merge differently: %s\n",
                     comparison.mismatch.c_str());
        std::abort();
      }
    }
  }
  if (choices & 1) {
    const bool commit = (choices & 2) != 0;
    const std::string withTrees = runSession(data + 1, size - 1, false, commit);
    const std::string withoutTrees = runSession(data + 1, size - 1, true, commit);
    if (withTrees != withoutTrees) {
      std::fprintf(stderr, "sessions differ\nwith trees:\n%s\nwithout:\n%s\n", withTrees.c_str(),
                   withoutTrees.c_str());
      std::abort();
    }
  }
  return 0;
}
