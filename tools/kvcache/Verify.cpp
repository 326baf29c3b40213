// verify: checks every entry of the store folder without changing any.
#include "Verify.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "StoreLocation.h"
#include "ToolOutput.h"
#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/XmlNesting.h"

namespace kvtool {
namespace {

constexpr char kStoreSuffix[] = ".kvc";
constexpr char kDamagedSuffix[] = ".damaged";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kFreshJournalSuffix[] = ".journal.new";

struct Verdict {
  std::string text;
  bool bad = false;
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool containsLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool containsText(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool isDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// NAME.damaged, NAME.damaged.N and the other damaged names (see the store).
bool isDamagedName(const std::string& name) {
  return endsWith(name, kDamagedSuffix) ||
         name.find(std::string(kDamagedSuffix) + ".") != std::string::npos;
}

// True when name is exactly the store's file name of the subdomain it
// decodes to; a name that only decodes leniently is never read by the
// library for any subdomain.
bool decodeStoreName(KVCacheStore& store, const std::string& name, std::string& subdomain) {
  if (name.size() <= std::char_traits<char>::length(kStoreSuffix) ||
      !endsWith(name, kStoreSuffix)) {
    return false;
  }
  if (store.getSubdomainIDFromFileName(name, subdomain) != KVC_STATUS_OK) return false;
  std::string canonical;
  return store.getCacheDocFileName(subdomain.c_str(), canonical) == KVC_STATUS_OK &&
         canonical == name;
}

// The text of key id in node, as a value read gives it; false when absent.
bool keyText(TiXmlElement* node, const char* id, std::string& text) {
  TiXmlElement* key = getChildElementWithID(node, id);
  if (key == nullptr) return false;
  const TiXmlNode* child = key->FirstChild();
  const TiXmlText* value = child != nullptr ? child->ToText() : nullptr;
  text = value != nullptr && value->Value() != nullptr ? value->Value() : "";
  return true;
}

// Empty when the meta node is valid, otherwise why it is not.
std::string metaProblem(TiXmlDocument& document) {
  TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return "no root element";
  TiXmlElement* meta = getChildElementWithID(root, kKVCMetaNodeID);
  if (meta == nullptr) return "no meta node";
  std::string version;
  if (!keyText(meta, kKVCVersionKey, version)) return "no VERSION";
  if (!isDecimal(version)) return "VERSION is not a decimal number";
  if (version == "1") return "";  // loading upgrades it and sets a new time stamp
  std::string stamp;
  if (!keyText(meta, kKVCTimeStampKey, stamp)) return "no TimeStamp";
  if (!isDecimal(stamp)) return "TimeStamp is not a decimal number";
  return "";
}

// True when another process holds a lock on the entry that a shared lock
// must wait for; asks without waiting.
bool lockedByAnother(int dir, const std::string& name) {
  if (dir < 0) return false;
  bool refused = false;
  int fd =
      kvc_platform::openStoreFile(dir, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0, &refused);
  if (fd < 0) return false;  // the read below says what is wrong with it
  const bool locked = kvc_platform::tryLockShared(fd) != 0;
  kvc_platform::closeFile(fd);  // releases the probe's lock
  return locked;
}

// True for a journal (a regular file at name) that is empty or says that
// nothing is to be applied.
bool journalIsIdle(int dir, const std::string& name) {
  if (dir < 0) return false;
  int fd =
      kvc_platform::openStoreFile(dir, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0, nullptr);
  if (fd < 0) return false;
  std::string header(KVCacheStore::kJournalHeaderSize, '\0');
  const int64_t count = kvc_platform::readAt(fd, &header[0], header.size(), 0);
  kvc_platform::closeFile(fd);
  if (count < 0) return false;
  header.resize(static_cast<size_t>(count));
  const KVCacheStore::JournalState state = KVCacheStore::journalState(header);
  return state == KVCacheStore::JournalState::Absent || state == KVCacheStore::JournalState::Idle;
}

constexpr char kLockedVerdict[] = "locked by another process (not checked)";

Verdict checkStoreFile(KVCacheStore& store, int dir, const std::string& folder,
                       const std::string& name) {
  if (lockedByAnother(dir, name)) return {kLockedVerdict, false};
  std::string text;
  beginLogCapture();
  KVCacheStatus status = store.getCacheDocData(name, text, nullptr);
  std::vector<std::string> lines = endLogCapture();
  // Locked by another process after the probe: the read gave up at once.
  if (status == KVC_STATUS_OPEN_OR_LOCK_FAILED &&
      containsText(lines, "another process holds its lock")) {
    return {kLockedVerdict, false};
  }
  if (status == KVC_STATUS_NO_STORE_FILE) {
    if (!kvc_platform::pathExists((folder + "/" + name).c_str())) {
      return {"gone (removed while it was checked)", false};
    }
    return {"empty", true};
  }
  if (status != KVC_STATUS_OK && store.lastReadProblem() != kvc_platform::EntryProblem::None) {
    const kvc_platform::EntryProblem problem = store.lastReadProblem();
    return {std::string("cannot be used: it ") + KVCacheStore::problemText(problem) +
                "; the next commit of its subdomain " + KVCacheStore::remedyText(problem),
            true};
  }
  if (status != KVC_STATUS_OK) {
    return {"cannot be read: status " + statusHex(status) + " (" + KVCacheStatusText(status) + ")",
            true};
  }
  if (kvcXmlNestsTooDeep(text.c_str())) return {"damaged (does not parse)", true};
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  try {
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return {"damaged (does not parse)", true};
  }
  if (document.Error()) return {"damaged (does not parse)", true};
  std::string problem = metaProblem(document);
  if (!problem.empty()) return {"bad meta node (" + problem + ")", true};
  if (containsLine(lines, "Couldn't found signature tag")) return {"unsigned", true};
  if (containsLine(lines, "Failed to generate signature.")) {
    return {"signature cannot be checked", true};
  }
  if (containsLine(lines, "Signature verification failed.") ||
      containsLine(lines, "Improper kvc file")) {
    return {"bad signature", true};
  }
  return {"ok", false};
}

}  // namespace

int commandVerify() {
  // A store that was never written is an empty store; checking it must not
  // create its folders.
  if (!storeExists()) return kExitOk;
  // verify never waits for a lock: a file locked by another process is
  // reported as such (see checkStoreFile), and a read that finds a lock
  // taken after that check gives up after a millisecond.
  KVCacheSetLockTimeout(1);
  try {
    KVCacheStore store;
    KVCacheStatus status = store.initialize();
    if (status != KVC_STATUS_OK) return reportFailure("verify the store", status);
    std::string folder;
    if (!getKVCFolderPath(folder) || !kvc_platform::pathExists(folder.c_str())) {
      return reportFailure("verify the store", KVC_STATUS_STORE_MISSING);
    }
    std::vector<std::string> names;
    int dir = kvc_platform::openFolder(folder.c_str());
    if (dir >= 0) kvc_platform::listFolder(dir, names);
    std::sort(names.begin(), names.end());

    size_t bad = 0;
    for (const std::string& name : names) {
      std::string subdomain;
      Verdict verdict;
      if (decodeStoreName(store, name, subdomain)) {
        verdict = checkStoreFile(store, dir, folder, name);
        verdict.text += " (subdomain " + kvtool::quoted(subdomain) + ")";
      } else if (isDamagedName(name)) {
        verdict.text = "not a store file (damaged copy set aside by recovery)";
      } else if (endsWith(name, kJournalSuffix) || endsWith(name, kFreshJournalSuffix)) {
        // A journal rests idle between writes (or empty, when a writer of
        // an earlier version emptied it) and is not listed then.  Any other
        // was left by a write that did not finish; readers use it only for
        // a file that write tore, and the next write replaces it.
        if (journalIsIdle(dir, name)) continue;
        verdict.text = "not a store file (journal of an interrupted write)";
      } else {
        verdict.text = "not a store file";
      }
      if (verdict.bad) ++bad;
      writeLine(printable(name) + ": " + verdict.text);
    }
    if (dir >= 0) kvc_platform::closeFile(dir);
    if (bad > 0) {
      return reportError("verify found " + std::to_string(bad) + " bad store file" +
                             (bad == 1 ? "" : "s") + " in " + kvtool::quoted(folder),
                         kExitBadFiles);
    }
    return kExitOk;
  } catch (const std::bad_alloc&) {
    return reportFailure("verify the store", KVC_STATUS_OUT_OF_MEMORY);
  }
}

}  // namespace kvtool
