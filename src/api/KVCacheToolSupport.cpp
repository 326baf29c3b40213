/*
 * Lets a tool examine the store folder and judge its files without writing to them.
 * StoreInspector::open comes first: it keys the store and sets the folder path and descriptor that
 * the other methods work from, and while the descriptor is negative the lock, journal and size
 * checks answer false. A file's text comes from StoreInspector::read and goes to parseStoredText,
 * which parses it and then checks the meta node. The probes open a file for one question and close
 * it again, so an answer holds only for that moment.
 */
#include "api/KVCacheToolSupport.h"

#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <new>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheStoredForm.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "session/KVCacheSession.h"
#include "store/KVCacheStore.h"

namespace kvc_tool {
namespace {

// Digits only, with no limit on length or value: "007" passes, while "", "-1" and " 1" fail.
bool isDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text of key id in node, as a value read gives it; false when absent.
bool keyText(TiXmlElement* node, const char* id, std::string& text) {
  TiXmlElement* key = getChildElementWithID(node, id);
  if (key == nullptr) return false;
  // A key that exists but does not start with a text node still returns true with an empty text.
  // The caller then reports "not a decimal number" instead of a missing key.
  const TiXmlNode* child = key->FirstChild();
  const TiXmlText* value = child != nullptr ? child->ToText() : nullptr;
  text = value != nullptr && value->Value() != nullptr ? value->Value() : "";
  return true;
}

// Empty when the meta node is valid, otherwise why it is not.
std::string metaProblemOf(TiXmlDocument& document) {
  TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return "no root element";
  TiXmlElement* meta = getChildElementWithID(root, kKVCMetaNodeID);
  if (meta == nullptr) return "no meta node";
  std::string version;
  if (!keyText(meta, kKVCVersionKey, version)) return "no VERSION";
  if (!isDecimal(version)) return "VERSION is not a decimal number";
  // Compares the text, not the number: "01" is decimal but does not match, so it still needs a
  // time stamp.
  if (version == "1") return "";  // loading upgrades it and sets a new time stamp
  std::string stamp;
  if (!keyText(meta, kKVCTimeStampKey, stamp)) return "no TimeStamp";
  if (!isDecimal(stamp)) return "TimeStamp is not a decimal number";
  return "";
}

}  // namespace

// A namespace-scope const is local to its file by default; the extern declaration in the header is
// what makes this one linkable from outside.
const int64_t kMaxStoreFileSize = KVCacheStore::kMaxStoreFileSize;

bool pathExists(const std::string& path) { return kvc_platform::pathExists(path.c_str()); }

bool storeBaseFolder(std::string& path) { return kvc_platform::commonFilesDirPath(path); }

const std::vector<std::pair<std::string, KVCacheStatus>>& unreadSubdomains(
    KVCacheSessionRef session) {
  // The handle is used without a check, so the caller must pass a live one. The reference must not
  // be used after the session is closed.
  return session->unreadSubdomains();
}

StoreInspector::StoreInspector() : m_store(new KVCacheStore()) {}

// Defined here because the header only forward-declares KVCacheStore, and unique_ptr needs the
// complete type to delete it.
StoreInspector::~StoreInspector() {
  if (m_dir >= 0) kvc_platform::closeFile(m_dir);
}

KVCacheStatus StoreInspector::open() {
  KVCacheStatus status = m_store->initialize();
  if (status != KVC_STATUS_OK) return status;
  if (!getKVCFolderPath(m_folder) || !kvc_platform::pathExists(m_folder.c_str())) {
    return KVC_STATUS_STORE_MISSING;
  }
  // Call open once per inspector: this overwrites m_dir, and the destructor closes only the last
  // descriptor. A negative result still returns KVC_STATUS_OK, and entryNames then gives an empty
  // list.
  m_dir = kvc_platform::openFolder(m_folder.c_str());
  return KVC_STATUS_OK;
}

std::vector<std::string> StoreInspector::entryNames() const {
  std::vector<std::string> names;
  if (m_dir >= 0) kvc_platform::listFolder(m_dir, names);
  std::sort(names.begin(), names.end());
  return names;
}

bool StoreInspector::decodeStoreName(const std::string& name, std::string& subdomain) {
  if (m_store->getSubdomainIDFromFileName(name, subdomain) != KVC_STATUS_OK) return false;
  // Decoding alone is not enough, since a name might decode without being the spelling the store
  // writes. Encoding the subdomain again and comparing settles it. The output subdomain may
  // already be set when this returns false.
  std::string canonical;
  return m_store->getCacheDocFileName(subdomain.c_str(), canonical) == KVC_STATUS_OK &&
         canonical == name;
}

bool StoreInspector::lockedByAnother(const std::string& name) const {
  if (m_dir < 0) return false;
  bool refused = false;
  int fd = kvc_platform::openStoreFile(m_dir, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0,
                                       &refused);
  if (fd < 0) return false;  // the read says what is wrong with it
  // Shared locks coexist, so another reader does not count as locked; an exclusive lock does.
  const bool locked = kvc_platform::tryLockShared(fd) != 0;
  kvc_platform::closeFile(fd);  // releases the probe's lock
  return locked;
}

bool StoreInspector::journalIsIdle(const std::string& name) const {
  if (m_dir < 0) return false;
  int fd = kvc_platform::openStoreFile(m_dir, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0,
                                       nullptr);
  if (fd < 0) return false;
  std::string header(KVCacheStore::kJournalHeaderSize, '\0');
  const int64_t count = kvc_platform::readAt(fd, &header[0], header.size(), 0);
  kvc_platform::closeFile(fd);
  if (count < 0) return false;
  // Cuts the buffer to the bytes really read, so that the zero filler of a short file is not taken
  // for header content. An empty file passes an empty header.
  header.resize(static_cast<size_t>(count));
  const KVCacheStore::JournalState state = KVCacheStore::journalState(header);
  return state == KVCacheStore::JournalState::Absent || state == KVCacheStore::JournalState::Idle;
}

StoreInspector::ReadOutcome StoreInspector::read(const std::string& name, std::string& text) {
  const KVCacheStore::ReadResult read = m_store->read(name, text, KVCacheStore::ReadMode::Plain);
  ReadOutcome outcome;
  outcome.status = read.status;
  outcome.tooLarge = read.tooLarge;
  // Without an entry problem both pointers stay null, even when the status is a failure.
  if (read.problem != kvc_platform::EntryProblem::None) {
    outcome.problem = KVCacheStore::problemText(read.problem);
    outcome.remedy = KVCacheStore::remedyText(read.problem);
  }
  return outcome;
}

bool StoreInspector::entrySize(const std::string& name, int64_t& size) const {
  kvc_platform::FileInfo info;
  if (m_dir < 0 ||
      kvc_platform::entryInfo(m_dir, name.c_str(), info, kvc_platform::StatTimes::Skipped) != 0)
    return false;
  size = static_cast<int64_t>(info.size);
  return true;
}

size_t StoreInspector::firstNulInFile(const std::string& name, size_t fallback) const {
  bool refused = false;
  int fd = kvc_platform::openStoreFile(m_dir, name.c_str(), kvc_platform::OpenMode::ReadOnly, 0,
                                       &refused);
  if (fd < 0) return fallback;
  const int64_t size = kvc_platform::fileSize(fd);
  // An empty file, a failed size query or a size above the limit leaves the buffer empty, and the
  // fallback is returned.
  std::string bytes(size > 0 && size <= KVCacheStore::kMaxStoreFileSize ? size : 0, '\0');
  // Only a full read counts. If the size was 10 but 6 bytes arrived, index 6 would still hold the
  // '\0' filler and be reported as a NUL of the file.
  const bool read = !bytes.empty() && kvc_platform::readAt(fd, &bytes[0], bytes.size(), 0) ==
                                          static_cast<int64_t>(bytes.size());
  kvc_platform::closeFile(fd);
  const size_t nul = read ? bytes.find('\0') : std::string::npos;
  return nul != std::string::npos ? nul : fallback;
}

bool StoreInspector::entryExists(const std::string& name) const {
  // Works from the path, not from m_dir, so m_folder must have been set by open.
  return kvc_platform::pathExists((m_folder + "/" + name).c_str());
}

bool parseStoredText(const std::string& text, std::string& metaProblem) {
  std::unique_ptr<TiXmlDocument> document;
  const StoredParse outcome = kvcParseStored(text.c_str(), document);
  // Thrown rather than returned, because false tells the caller that the text itself is bad. On
  // false, metaProblem is left as it was.
  if (outcome == StoredParse::OutOfMemory) throw std::bad_alloc();
  if (outcome != StoredParse::Parsed) return false;
  metaProblem = metaProblemOf(*document);
  return true;
}

}  // namespace kvc_tool
