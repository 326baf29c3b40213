// The crash-safe rewrite of a store file through its journal, and deletion.
//
// The journal of store file NAME is NAME.journal, or kvcj-HEX.journal
// (HEX: the 32 hexadecimal digits of MD5(NAME)) when NAME.journal would be
// longer than the folder allows.  It is this library's own file, not part of
// the stored format, and is written in place, never truncated to 0:
//
//   offset  size  field (integers little-endian)
//        0     8  magic "KVCJRNL" and a NUL
//        8     4  version, 1
//       12     4  state: "PEND" (a write of NAME is under way) or "IDLE"
//       16     8  size of the new text (the body)
//       24    16  MD5 of the new text
//       40     8  size of the old text (the file's content the write replaces)
//       48    16  MD5 of the old text
//       64     4  sector size, 512
//       68     4  number of old pieces, n
//       72     8  length of the longest common prefix of the two texts
//       80    16  MD5 of the piece table
//       96    16  MD5 of bytes 0..95
//      112    8n  the piece table: the first 8 bytes of the MD5 of each piece
//                 of the old text, in order
//   112+8n  new   the body: the complete sealed new text
//
// and then, possibly, stale bytes of an earlier, longer write.  The pieces
// of the old text are its 512-byte sectors (the last one possibly short),
// the sector in which the new text ends cut in two at that end when the old
// text is longer: so that every piece of a file a cut left holds bytes of
// one version only, whichever sectors reached the disk.
//
// Written only by the holder of LOCK_EX on NAME; read only by a holder of a
// lock on NAME.  The steps of a write, the rule by which a reader lets the
// journal stand in for the file, and why each is safe are in KVCacheStore.h.
// In steady state a write makes two flushes (journal, file), both of data
// only, and creates, renames or removes nothing.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "support/Md5.h"

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kDerivedJournalPrefix = "kvcj-";
constexpr unsigned kJournalMode = 0666;
constexpr const char* kFeaturesSubdomain = "__kvc_features__";

constexpr char kMagic[8] = {'K', 'V', 'C', 'J', 'R', 'N', 'L', '\0'};
constexpr uint32_t kVersion = 1;
constexpr char kPending[4] = {'P', 'E', 'N', 'D'};
constexpr char kIdle[4] = {'I', 'D', 'L', 'E'};
constexpr uint64_t kSector = 512;
constexpr size_t kShortDigest = 8;
constexpr size_t kHeaderDigestAt = 96;
constexpr size_t kTableDigestAt = 80;
constexpr size_t kHeaderSize = KVCacheStore::kJournalHeaderSize;
static_assert(kHeaderSize == kHeaderDigestAt + 16, "the header ends with its own digest");

const char* errorText(int error) { return kvc_platform::errorText(error); }

void put32(std::string& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}
void put64(std::string& out, size_t at, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}
uint32_t get32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}
uint64_t get64(const std::string& in, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i)
    value |= uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

// The ends of the pieces of an old text of oldSize bytes replaced by a new
// one of newSize bytes (see the layout above).
std::vector<uint64_t> pieceEnds(uint64_t oldSize, uint64_t newSize) {
  std::vector<uint64_t> ends;
  ends.reserve(static_cast<size_t>(oldSize / kSector + 2));
  for (uint64_t start = 0; start < oldSize;) {
    uint64_t end = start - start % kSector + kSector;
    if (end > oldSize) end = oldSize;
    if (newSize > start && newSize < end) end = newSize;
    ends.push_back(end);
    start = end;
  }
  return ends;
}

// What a journal's header says.
struct Header {
  bool pending = false;
  uint64_t newSize = 0;
  uint64_t oldSize = 0;
  uint64_t pieces = 0;
  uint64_t common = 0;  // the longest common prefix of the two texts
  uint64_t length = 0;  // header, piece table and body
};

// False for bytes that do not start with a header of this form whose own
// digest holds and whose sizes are possible.
bool parseHeader(const std::string& bytes, Header& header) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      get32(bytes, 8) != kVersion)
    return false;
  unsigned char digest[16];
  md5Digest(bytes.data(), kHeaderDigestAt, digest);
  if (std::memcmp(digest, bytes.data() + kHeaderDigestAt, 16) != 0) return false;
  const bool pending = std::memcmp(bytes.data() + 12, kPending, 4) == 0;
  if (!pending && std::memcmp(bytes.data() + 12, kIdle, 4) != 0) return false;
  header.pending = pending;
  header.newSize = get64(bytes, 16);
  header.oldSize = get64(bytes, 40);
  header.pieces = get32(bytes, 68);
  header.common = get64(bytes, 72);
  const uint64_t limit = static_cast<uint64_t>(KVCacheStore::kMaxStoreFileSize);
  if (get32(bytes, 64) != kSector || header.newSize > limit || header.oldSize > limit ||
      header.pieces > header.oldSize / kSector + 2 || header.common > header.newSize ||
      header.common > header.oldSize)
    return false;
  header.length = kHeaderSize + kShortDigest * header.pieces + header.newSize;
  return true;
}

// The header of a journal in state (kPending or kIdle), over its table.
void writeHeader(std::string& journal, const char* state, uint64_t newSize,
                 const unsigned char newDigest[16], uint64_t oldSize,
                 const unsigned char oldDigest[16], uint32_t pieces, uint64_t common,
                 const unsigned char tableDigest[16]) {
  std::memcpy(&journal[0], kMagic, sizeof kMagic);
  put32(journal, 8, kVersion);
  std::memcpy(&journal[12], state, 4);
  put64(journal, 16, newSize);
  std::memcpy(&journal[24], newDigest, 16);
  put64(journal, 40, oldSize);
  std::memcpy(&journal[48], oldDigest, 16);
  put32(journal, 64, static_cast<uint32_t>(kSector));
  put32(journal, 68, pieces);
  put64(journal, 72, common);
  std::memcpy(&journal[kTableDigestAt], tableDigest, 16);
  unsigned char digest[16];
  md5Digest(journal.data(), kHeaderDigestAt, digest);
  std::memcpy(&journal[kHeaderDigestAt], digest, 16);
}

// The length of the longest common prefix of a and b.
size_t commonPrefix(const std::string& a, const std::string& b) {
  const size_t shorter = std::min(a.size(), b.size());
  constexpr size_t kStep = 64;
  size_t common = 0;
  while (common + kStep <= shorter && std::memcmp(a.data() + common, b.data() + common, kStep) == 0)
    common += kStep;
  while (common < shorter && a[common] == b[common]) ++common;
  return common;
}

bool allZero(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] != '\0') return false;
  return true;
}

}  // namespace

std::string KVCacheStore::journalNameFor(const std::string& name, size_t longestName) {
  const size_t suffix = std::char_traits<char>::length(kJournalSuffix);
  if (name.size() + suffix <= longestName) return name + kJournalSuffix;
  return kDerivedJournalPrefix + md5Hex(name) + kJournalSuffix;
}

std::string KVCacheStore::journalNameOf(int folder, const std::string& name) {
  // Short names fit every file system; only longer ones ask the folder.
  constexpr size_t kAlwaysFits = 14;  // the shortest limit POSIX allows
  const size_t suffix = std::char_traits<char>::length(kJournalSuffix);
  return journalNameFor(name, name.size() + suffix <= kAlwaysFits
                                  ? kAlwaysFits
                                  : kvc_platform::maxFileNameLength(folder));
}

std::string KVCacheStore::journalNameIn(const Folder& folder, const std::string& name) {
  return folder.longestName == 0 ? journalNameOf(folder.fd, name)
                                 : journalNameFor(name, folder.longestName);
}

KVCacheStore::JournalState KVCacheStore::journalState(const std::string& bytes) {
  if (bytes.empty()) return JournalState::Absent;
  Header header;
  if (!parseHeader(bytes, header)) return JournalState::Unusable;
  return header.pending ? JournalState::Pending : JournalState::Idle;
}

int64_t KVCacheStore::journalLength(const std::string& bytes) {
  Header header;
  if (!parseHeader(bytes, header)) return -1;
  return static_cast<int64_t>(header.length);
}

std::string KVCacheStore::journalOf(const std::string& oldBytes, const std::string& sealed) {
  // Everything from the two texts' bytes: the reference the writer's
  // journalOf from known digests is held to.
  const std::vector<uint64_t> ends = pieceEnds(oldBytes.size(), sealed.size());
  std::string journal(kHeaderSize + kShortDigest * ends.size() + sealed.size(), '\0');
  uint64_t start = 0;
  size_t at = kHeaderSize;
  for (uint64_t end : ends) {
    unsigned char digest[16];
    md5Digest(oldBytes.data() + start, static_cast<size_t>(end - start), digest);
    std::memcpy(&journal[at], digest, kShortDigest);
    at += kShortDigest;
    start = end;
  }
  journal.replace(at, sealed.size(), sealed);
  unsigned char newDigest[16], oldDigest[16], tableDigest[16];
  md5Digest(sealed.data(), sealed.size(), newDigest);
  md5Digest(oldBytes.data(), oldBytes.size(), oldDigest);
  md5Digest(journal.data() + kHeaderSize, kShortDigest * ends.size(), tableDigest);
  size_t common = 0;
  while (common < oldBytes.size() && common < sealed.size() && oldBytes[common] == sealed[common])
    ++common;
  writeHeader(journal, kPending, sealed.size(), newDigest, oldBytes.size(), oldDigest,
              static_cast<uint32_t>(ends.size()), common, tableDigest);
  return journal;
}

void KVCacheStore::digestsOf(const std::string& text, TextDigests& digests) {
  md5Digest(text.data(), text.size(), digests.whole);
  const size_t count = (text.size() + kSector - 1) / kSector;
  digests.sectors.resize(kShortDigest * count);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = i * kSector;
    const size_t length = std::min<size_t>(kSector, text.size() - start);
    unsigned char digest[16];
    md5Digest(text.data() + start, length, digest);
    std::memcpy(&digests.sectors[kShortDigest * i], digest, kShortDigest);
  }
}

void KVCacheStore::digestsAfter(const std::string& previous, const TextDigests& before,
                                const std::string& next, const unsigned char nextWhole[16],
                                TextDigests& after) {
  std::memcpy(after.whole, nextWhole, 16);
  const size_t count = (next.size() + kSector - 1) / kSector;
  after.sectors.resize(kShortDigest * count);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = i * kSector;
    const size_t length = std::min<size_t>(kSector, next.size() - start);
    char* into = &after.sectors[kShortDigest * i];
    // The same bytes at the same offset, and a sector as long in both.
    const bool same = start + length <= previous.size() &&
                      (length == kSector || start + length == previous.size()) &&
                      kShortDigest * (i + 1) <= before.sectors.size() &&
                      std::memcmp(previous.data() + start, next.data() + start, length) == 0;
    if (same) {
      std::memcpy(into, before.sectors.data() + kShortDigest * i, kShortDigest);
    } else {
      unsigned char digest[16];
      md5Digest(next.data() + start, length, digest);
      std::memcpy(into, digest, kShortDigest);
    }
  }
}

std::string KVCacheStore::journalOf(const std::string& oldBytes, const TextDigests& oldDigests,
                                    const std::string& sealed,
                                    const unsigned char sealedDigest[16]) {
  const std::vector<uint64_t> ends = pieceEnds(oldBytes.size(), sealed.size());
  const size_t tableSize = kShortDigest * ends.size();
  std::string journal;
  journal.reserve(kHeaderSize + tableSize + sealed.size());
  journal.resize(kHeaderSize + tableSize);
  // Every piece is a sector of the old text, except the sector in which the
  // new text ends, cut in two there: only those two are digested here.
  uint64_t start = 0;
  size_t at = kHeaderSize;
  for (uint64_t end : ends) {
    if (start % kSector == 0 && (end - start == kSector || end == oldBytes.size())) {
      std::memcpy(&journal[at], oldDigests.sectors.data() + kShortDigest * (start / kSector),
                  kShortDigest);
    } else {
      unsigned char digest[16];
      md5Digest(oldBytes.data() + start, static_cast<size_t>(end - start), digest);
      std::memcpy(&journal[at], digest, kShortDigest);
    }
    at += kShortDigest;
    start = end;
  }
  journal.append(sealed);
  unsigned char tableDigest[16];
  md5Digest(journal.data() + kHeaderSize, tableSize, tableDigest);
  writeHeader(journal, kPending, sealed.size(), sealedDigest, oldBytes.size(), oldDigests.whole,
              static_cast<uint32_t>(ends.size()), commonPrefix(oldBytes, sealed), tableDigest);
  return journal;
}

bool KVCacheStore::Written::holds(const std::string& bytes) const {
  return !journal.empty() && journal.size() - bodyAt == bytes.size() &&
         std::memcmp(journal.data() + bodyAt, bytes.data(), bytes.size()) == 0;
}

std::string KVCacheStore::idleHeaderOf(const std::string& journal) {
  std::string header = journal.substr(0, kHeaderSize);
  std::memcpy(&header[12], kIdle, 4);
  unsigned char digest[16];
  md5Digest(header.data(), kHeaderDigestAt, digest);
  std::memcpy(&header[kHeaderDigestAt], digest, 16);
  return header;
}

bool KVCacheStore::journalMatchesFile(const std::string& journal, const std::string& file,
                                      std::string& body) {
  Header header;
  if (!parseHeader(journal, header) || !header.pending || header.newSize == 0 ||
      journal.size() < header.length)
    return false;
  const std::vector<uint64_t> ends = pieceEnds(header.oldSize, header.newSize);
  if (ends.size() != header.pieces) return false;
  const size_t tableAt = kHeaderSize;
  const size_t tableSize = kShortDigest * ends.size();
  const size_t bodyAt = tableAt + tableSize;
  const size_t newSize = static_cast<size_t>(header.newSize);
  const size_t oldSize = static_cast<size_t>(header.oldSize);
  unsigned char digest[16];
  md5Digest(journal.data() + tableAt, tableSize, digest);
  if (std::memcmp(digest, journal.data() + kTableDigestAt, 16) != 0) return false;
  md5Digest(journal.data() + bodyAt, newSize, digest);
  if (std::memcmp(digest, journal.data() + 24, 16) != 0) return false;

  // The file a cut of this write may leave: as long as one of the texts,
  // or of a length in between, and made of pieces each of which holds the
  // new text's bytes, the old text's (by their digest), or zeros.  One
  // exception: a write that stopped inside a piece (a short write, whose
  // repair failed too) leaves the new text up to that point and the old
  // text after it.  Such a piece is taken when every piece before it holds
  // the new text or zeros, every piece after it the old text or zeros, and
  // the new bytes in it reach past the two texts' common prefix -- so that
  // the file holds bytes this write wrote where it differs from the old
  // text.
  const size_t shorter = newSize < oldSize ? newSize : oldSize;
  const size_t longer = newSize < oldSize ? oldSize : newSize;
  if (file.size() < shorter || file.size() > longer) return false;
  const char* newText = journal.data() + bodyAt;
  const size_t common = static_cast<size_t>(header.common);
  size_t piece = 0;       // the old piece that starts at or after start
  size_t pieceStart = 0;  // where it starts
  bool split = false;     // the piece where a write stopped has been passed
  bool oldSeen = false;   // a piece holding the old text, not the new, has been passed
  for (size_t start = 0; start < file.size();) {
    size_t end = start - start % kSector + kSector;
    if (end > file.size()) end = file.size();
    if (newSize > start && newSize < end) end = newSize;
    if (oldSize > start && oldSize < end) end = oldSize;
    while (piece < ends.size() && pieceStart < start)
      pieceStart = static_cast<size_t>(ends[piece++]);
    const size_t length = end - start;
    const char* bytes = file.data() + start;
    const bool isNew = end <= newSize && std::memcmp(bytes, newText + start, length) == 0;
    bool isOld = false;
    if (!isNew && piece < ends.size() && pieceStart == start &&
        static_cast<size_t>(ends[piece]) == end) {
      md5Digest(bytes, length, digest);
      isOld =
          std::memcmp(digest, journal.data() + tableAt + kShortDigest * piece, kShortDigest) == 0;
    }
    if (isNew || isOld || allZero(bytes, length)) {
      // New bytes after the point where a write stopped: no write left that.
      if (split && isNew && !allZero(bytes, length)) return false;
      if (isOld) oldSeen = true;  // (isOld is looked at only when not isNew)
    } else {
      size_t reached = start;
      const size_t newEnd = end < newSize ? end : newSize;
      while (reached < newEnd && file[reached] == newText[reached]) ++reached;
      if (split || oldSeen || reached == start || reached <= common) return false;
      split = true;
    }
    start = end;
  }
  body.assign(newText, newSize);
  return true;
}

KVCacheStatus KVCacheStore::inspectJournal(const Folder& in, const std::string& name,
                                           const std::string& path, Reading& reading) {
  // A journal beside a file this read created belongs to no file.  A file
  // that is not whole may have only its journal to stand in for it: when
  // the journal cannot be looked at, the read fails rather than take the
  // file alone for damaged.
  reading.journal = JournalState::Absent;
  reading.journalBytes.clear();
  reading.journalText.clear();
  if (reading.journalFd >= 0) kvc_platform::closeFile(reading.journalFd);
  reading.journalFd = -1;
  if (reading.created) return KVC_STATUS_OK;
  const int folder = in.fd;
  reading.journalName = journalNameIn(in, name);
  const std::string& journal = reading.journalName;
  auto journalFailure = [&](const char* what, KVCacheStatus status) -> KVCacheStatus {
    int error = errno;
    if (fileIsWhole(reading)) {
      reading.journal = JournalState::Unusable;
      return KVC_STATUS_OK;
    }
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't %s the journal %s of %s. errno:%d-%s.", what,
           journal.c_str(), path.c_str(), error, errorText(error));
    return status;
  };
  bool refused = false;
  // A read for update opens the journal as the write will, and keeps the
  // descriptor for it.  When that open fails for any reason but a missing
  // journal, the journal is looked at read-only, as by any read, and the
  // write opens it by name itself.
  int jfd = -1;
  if (reading.keepJournal) {
    jfd = kvc_platform::openStoreFile(folder, journal.c_str(), kvc_platform::OpenMode::ReadWrite, 0,
                                      nullptr);
    if (jfd < 0 && errno == ENOENT) return KVC_STATUS_OK;
  }
  const bool kept = jfd >= 0;
  if (!kept)
    jfd = kvc_platform::openStoreFile(folder, journal.c_str(), kvc_platform::OpenMode::ReadOnly, 0,
                                      &refused);
  if (jfd < 0) {
    if (errno == ENOENT) return KVC_STATUS_OK;
    if (refused) {
      // Not this library's plain file: no journal that could stand in for
      // the file.
      reading.journal = JournalState::Unusable;
      return KVC_STATUS_OK;
    }
    return journalFailure("open", KVC_STATUS_OPEN_OR_LOCK_FAILED);
  }
  KVCacheStatus status = KVC_STATUS_OK;
  try {
    std::string bytes(kJournalHeaderSize, '\0');
    int64_t count = kvc_platform::readAt(jfd, &bytes[0], bytes.size(), 0);
    if (count < 0) {
      status = journalFailure("read", KVC_STATUS_READ_FAILED);
    } else {
      bytes.resize(static_cast<size_t>(count));
      reading.journal = journalState(bytes);
      // Only a PENDING journal beside a file that is not whole is read on.
      const int64_t length = reading.journal == JournalState::Pending && !fileIsWhole(reading)
                                 ? journalLength(bytes)
                                 : -1;
      if (length > 0) {
        bytes.resize(static_cast<size_t>(length));
        count = kvc_platform::readAt(jfd, &bytes[0], bytes.size(), 0);
        std::string body;
        if (count < 0)
          status = journalFailure("read", KVC_STATUS_READ_FAILED);
        else if (count == length && journalMatchesFile(bytes, reading.fileBytes, body) &&
                 unsealVerified(body, reading.journalText))
          reading.journalBytes.swap(body);
      }
    }
  } catch (...) {
    kvc_platform::closeFile(jfd);
    throw;
  }
  if (kept && status == KVC_STATUS_OK)
    reading.journalFd = jfd;
  else
    kvc_platform::closeFile(jfd);
  return status;
}

int KVCacheStore::openJournal(int folder, const std::string& journal, const std::string& path,
                              bool* created, bool* blocked) {
  *blocked = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool refused = false;
    int fd = kvc_platform::openStoreFile(folder, journal.c_str(),
                                         kvc_platform::OpenMode::ReadWriteCreate, kJournalMode,
                                         &refused, created);
    if (fd >= 0) return fd;
    int error = errno;
    // Something this writer cannot write stands at the journal's name (a
    // link, a folder, a FIFO, another user's or a read-only file): it is no
    // journal of this write and is removed (the store folder lets every
    // user remove entries).  Removal never follows a link.
    const bool replaceable = refused || error == EACCES || error == EPERM;
    if (!replaceable || attempt > 0) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed to open file for write %s, errno:%d-%s.", path.c_str(),
             error, errorText(error));
      return -1;
    }
    if (kvc_platform::removeEntry(folder, journal.c_str()) != 0) {
      error = errno;
      *blocked = true;
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Couldn't remove %s, which is no journal this writer can use, errno:%d-%s.",
             path.c_str(), error, errorText(error));
      return -1;
    }
    kvcLog(KVC_LOG_INFO, "Removed %s, which was no journal this writer can use.", path.c_str());
  }
  return -1;
}

KVCacheStatus KVCacheStore::rewriteFile(int fd, const std::string& path, const std::string& text,
                                        const std::string& before, std::string& content) {
  const int64_t written = kvc_platform::writeAt(fd, text.data(), text.size(), 0);
  const bool longer = before.size() > text.size();
  // What the file holds after a failure: before, overwritten by every byte
  // written, cut to the text's length when that truncation was made.  Only
  // a failure needs it: success leaves the text.
  auto held = [&](bool truncated) {
    if (&content != &before) content = before;
    if (written > 0) {
      const size_t count = static_cast<size_t>(written);
      if (content.size() < count) content.resize(count);
      content.replace(0, count, text, 0, count);
    }
    if (truncated) content.resize(text.size());
  };
  if (written != static_cast<int64_t>(text.size())) {
    int error = errno;
    held(false);
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s, errno:%d-%s.", path.c_str(),
           error, errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (longer && kvc_platform::truncateFile(fd, static_cast<int64_t>(text.size())) != 0) {
    int error = errno;
    held(false);
    kvcLog(KVC_LOG_ERROR, "ERROR:ftruncate not succeded %s, errno:%d-%s.", path.c_str(), error,
           errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (kvc_platform::syncFileData(fd) != 0) {
    int error = errno;
    held(longer);
    kvcLog(KVC_LOG_ERROR, "ERROR:fsync not succeded %s, errno:%d-%s.", path.c_str(), error,
           errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  return KVC_STATUS_OK;
}

bool KVCacheStore::recoverFailedRewrite(Update& update, const std::string& text,
                                        std::string& content) {
  Reading& reading = update.reading;
  const int fd = update.fd;
  // After a failed write or flush the file's pages may be lost: the old
  // text, still in memory, is written again and flushed.  A file the commit
  // created had no text: it is emptied again.
  const std::string& old = reading.fileBytes;
  bool restored = false;
  if (old.empty()) {
    restored = kvc_platform::truncateFile(fd, 0) == 0;
    if (restored) content.clear();
    restored = restored && kvc_platform::syncFileData(fd) == 0;
  } else {
    restored = rewriteFile(fd, update.path, old, content, content) == KVC_STATUS_OK;
    if (restored) content = old;
  }
  if (restored) {
    kvcLog(KVC_LOG_INFO, "Restored %s to its text before the failed write.", update.path.c_str());
    return false;
  }
  // The old text could not be put back durably either.  Readers take the
  // file when it is whole, else the journal, which holds the new text
  // (flushed): the status must say which of the two they will see.  What
  // the file holds is known without reading it back (which may fail too):
  // the bytes read under the lock, overwritten by every byte written since.
  std::string unsealed;
  if (!content.empty() && unsealVerified(content, unsealed)) {
    if (content != text) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't restore %s durably; it holds its old text.",
             update.path.c_str());
      return false;
    }
  } else if (content.empty()) {
    // The file the commit created is empty again: with its journal marked
    // idle it reads as no file, as before the commit.
    return false;
  } else {
    // A torn file: readers take the journal only when the file is made of
    // this write's pieces, which every byte written here is.
    std::string body;
    if (!journalMatchesFile(update.journal, content, body)) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't restore %s; it is left damaged.", update.path.c_str());
      return false;
    }
  }
  kvcLog(KVC_LOG_ERROR,
         "ERROR:Couldn't restore %s; its journal, which holds the committed text, is kept.",
         update.path.c_str());
  return true;
}

KVCacheStatus KVCacheStore::writeJournaled(Update& update, const std::string& text,
                                           const unsigned char* sealedDigest, bool* journaled,
                                           bool* blocked) {
  *journaled = false;
  Reading& reading = update.reading;
  const int folder = update.folder.fd;
  const int fd = update.fd;
  const std::string& path = update.path;
  const std::string journalName =
      reading.journalName.empty() ? journalNameIn(update.folder, update.name) : reading.journalName;
  const std::string journalPath = update.folder.path + "/" + journalName;

  // 1. The file must hold a complete, durable text before its journal is
  //    overwritten.  Unless the journal is idle (the last write of this
  //    library ended with the file flushed), the file may hold unflushed
  //    pages of a killed writer (flushed now) or be torn by the write the
  //    journal belongs to (restored from the journal now).
  if (!reading.created && reading.journal != JournalState::Idle) {
    if (!reading.journalBytes.empty()) {
      std::string content;
      KVCacheStatus status =
          rewriteFile(fd, path, reading.journalBytes, reading.fileBytes, content);
      if (status != KVC_STATUS_OK) return status;
      kvcLog(KVC_LOG_INFO, "Completed the interrupted write of %s from its journal.", path.c_str());
      reading.fileBytes.swap(reading.journalBytes);
      reading.journalBytes.clear();
      reading.fileWhole = true;
      reading.fileChecked = true;
    } else if (!reading.fileBytes.empty() && kvc_platform::syncFileData(fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:fsync not succeded %s, errno:%d-%s.", path.c_str(), error,
             errorText(error));
      return KVC_STATUS_UNUSABLE_CONTENT;
    }
  }

  // 2. The journal of this write (PENDING, the digests of the pieces of
  //    what the file holds now, the complete new text) from offset 0,
  //    flushed; a new journal's or a new file's name is flushed with the
  //    folder.  What lies past it in the journal is left as it is.
  //    The journal the read for update opened serves while it is still a
  //    plain file with one link (a deletion of the subdomain, which takes no
  //    lock, removes the journal first: one unlinked since would take the
  //    journal away from the file); otherwise it is opened by name.
  bool journalCreated = false;
  int jfd = reading.journalFd;
  reading.journalFd = -1;
  if (jfd >= 0) {
    kvc_platform::FileInfo journalInfo;
    if (kvc_platform::fileInfo(jfd, journalInfo, kvc_platform::StatTimes::Skipped) != 0 ||
        !journalInfo.regular || journalInfo.links != 1) {
      kvc_platform::closeFile(jfd);
      jfd = -1;
    }
  }
  if (jfd < 0) jfd = openJournal(folder, journalName, journalPath, &journalCreated, blocked);
  if (jfd < 0) return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  // The digests of the file's bytes are known when they are the text this
  // store wrote last; the new text's MD5 when the seal computed it.
  TextDigests computed;
  const bool known = m_written.holds(reading.fileBytes);
  if (!known) digestsOf(reading.fileBytes, computed);
  const TextDigests& old = known ? m_written.digests : computed;
  unsigned char newDigest[16];
  if (sealedDigest != nullptr)
    std::memcpy(newDigest, sealedDigest, sizeof newDigest);
  else
    md5Digest(text.data(), text.size(), newDigest);
  update.journal = journalOf(reading.fileBytes, old, text, newDigest);
  const std::string& journal = update.journal;
  const bool written =
      kvc_platform::writeAt(jfd, journal.data(), journal.size(), 0) ==
          static_cast<int64_t>(journal.size()) &&
      kvc_platform::syncFileData(jfd) == 0 &&
      (!(journalCreated || reading.created) || kvc_platform::syncFolder(folder) == 0);
  const std::string idle = idleHeaderOf(journal);
  auto markIdle = [&] {
    return kvc_platform::writeAt(jfd, idle.data(), idle.size(), 0) ==
           static_cast<int64_t>(idle.size());
  };
  if (!written) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s, errno:%d-%s.",
           journalPath.c_str(), error, errorText(error));
    // The file is untouched; the journal is marked idle, or emptied or
    // removed when it cannot be, so that readers keep taking the file.  A
    // journal that stays beside a file that is not whole (the empty file of
    // a first commit) stands in for it; nothing is left to undo that with.
    if (!markIdle() && kvc_platform::truncateFile(jfd, 0) != 0 &&
        kvc_platform::removeEntry(folder, journalName.c_str()) != 0 && !fileIsWhole(reading))
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Couldn't mark idle, empty or remove the journal %s: until the next write of "
             "the file, readers may take its text.",
             journalPath.c_str());
    kvc_platform::closeFile(jfd);
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  *journaled = true;

  // 3. The file, rewritten in place and flushed.
  std::string content;
  KVCacheStatus status = rewriteFile(fd, path, text, reading.fileBytes, content);
  if (status == KVC_STATUS_OK) {
    // What the next write of this store finds in the file, unless another
    // writer came between: the new text, and its digests.
    TextDigests next;
    digestsAfter(reading.fileBytes, old, text, newDigest, next);
    m_written.digests = std::move(next);
    m_written.bodyAt = journal.size() - text.size();
    // Only a failed rewrite looks at the update's journal again.
    m_written.journal = std::move(update.journal);
    update.journal.clear();
  }
  bool rolledForward = false;
  if (status != KVC_STATUS_OK && recoverFailedRewrite(update, text, content)) {
    // Readers see the new text, through the journal when the file is not
    // whole: the write has rolled forward, and the journal must stay.
    status = KVC_STATUS_OK;
    rolledForward = true;
  }

  // 4. The journal marked idle in place: the file holds a complete, durable
  //    text (the new one, or the restored old one).  Not flushed: a PENDING
  //    journal that comes back after a crash is ignored beside a whole file.
  if (!rolledForward && !markIdle()) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "Couldn't mark the journal %s idle, errno:%d-%s.", journalPath.c_str(),
           error, errorText(error));
    // Beside a file that is not whole (a first commit's file emptied again)
    // the journal, flushed with the new text, stands in for the file unless
    // it goes: when it cannot be emptied or removed either, the write has
    // rolled forward.
    std::string unsealed;
    const bool whole =
        status == KVC_STATUS_OK || (!content.empty() && unsealVerified(content, unsealed));
    if (status != KVC_STATUS_OK && !whole && kvc_platform::truncateFile(jfd, 0) != 0 &&
        kvc_platform::removeEntry(folder, journalName.c_str()) != 0) {
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Couldn't empty or remove the journal %s; the journal, which holds the "
             "committed text, is kept.",
             journalPath.c_str());
      status = KVC_STATUS_OK;
    }
  }
  kvc_platform::closeFile(jfd);
  return status;
}

KVCacheStatus KVCacheStore::writeLocked(const std::string& text, KVCacheFileHold* hold,
                                        const unsigned char* sealedDigest) {
  Update& update = m_update;
  const int fd = update.fd;
  const std::string path = update.path;
  KVCacheStatus status = KVC_STATUS_OK;

  // A file that is no longer at its name (deleted, or deleted and created
  // anew, while this write waited for its lock) gets no journal: one would
  // speak for the wrong file.
  // The file's identity is the one its fstat under the lock gave.
  bool journaled = false;
  kvc_platform::FileInfo named;
  const bool gone = kvc_platform::entryInfo(update.folder.fd, update.name.c_str(), named,
                                            kvc_platform::StatTimes::Skipped) == 0
                        ? named.device != update.reading.fileInfo.device ||
                              named.inode != update.reading.fileInfo.inode
                        : errno == ENOENT;
  if (gone) {
    kvcLog(KVC_LOG_INFO, "%s is no longer in the store; writing it without journal.", path.c_str());
  } else {
    bool blocked = false;
    status = writeJournaled(update, text, sealedDigest, &journaled, &blocked);
    if (status != KVC_STATUS_OK && !journaled) {
      if (!blocked) {
        abandonUpdate(hold);  // the file is untouched
        return status;
      }
      // Something that cannot be removed stands at the journal's name: the
      // file is written without a journal, so that no planted entry blocks
      // the subdomain for good.
      status = KVC_STATUS_OK;
    }
  }

  if (!journaled) {
    std::string content;
    status = rewriteFile(fd, path, text, update.reading.fileBytes, content);
    if (status == KVC_STATUS_OK && update.reading.created &&
        kvc_platform::syncFolder(update.folder.fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:fsync of the store folder not succeded %s, errno:%d-%s.",
             path.c_str(), error, errorText(error));
      status = KVC_STATUS_UNUSABLE_CONTENT;
    }
  }
  if (status == KVC_STATUS_OK && hold->subdomain != kFeaturesSubdomain &&
      kvc_platform::setHidden(fd) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "fchflags UF_HIDDEN not succeded %s, errno:%d-%s.", path.c_str(), error,
           errorText(error));
  }
  if (status == KVC_STATUS_OK) update.reading.created = false;  // keep the file
  abandonUpdate(hold);
  return status;
}

KVCacheStatus KVCacheStore::deleteCacheDoc(const std::string& fileName) {
  kvcLog(KVC_LOG_INFO, "\n Deleting Cache Document");
  if (fileName.empty()) {
    kvcLog(KVC_LOG_INFO, "No cache doc reference passed in");
    return KVC_STATUS_EMPTY_NAME_OR_TEXT;
  }
  try {
    Folder folder;
    kvc_platform::FileInfo info;
    KVCacheStatus status = openFolder(folder, false);
    if (status != KVC_STATUS_OK && status != KVC_STATUS_STORE_MISSING) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      return KVC_STATUS_DELETE_FAILED;
    }
    if (status == KVC_STATUS_OK && kvc_platform::entryInfo(folder.fd, fileName.c_str(), info,
                                                           kvc_platform::StatTimes::Skipped) != 0) {
      if (errno != ENOENT) {
        // The file may be there: that it cannot be looked at is no deletion.
        int error = errno;
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
        kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d-%s", error, errorText(error));
        return KVC_STATUS_DELETE_FAILED;
      }
      status = KVC_STATUS_STORE_MISSING;
    }
    if (status != KVC_STATUS_OK) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't find cache doc reference:%s", fileName.c_str());
      return KVC_STATUS_NO_STORE_FILE;
    }
    const std::string path = folder.path + "/" + fileName;
    // The text, kept in memory, puts the file back should the removal not
    // become durable.
    std::string old;
    if (info.regular && info.size > 0 && info.size <= kMaxStoreFileSize) {
      int fd = kvc_platform::openStoreFile(folder.fd, fileName.c_str(),
                                           kvc_platform::OpenMode::ReadOnly, 0, nullptr);
      if (fd >= 0) {
        old.resize(static_cast<size_t>(info.size));
        int64_t count = kvc_platform::readAt(fd, &old[0], old.size(), 0);
        old.resize(count > 0 ? static_cast<size_t>(count) : 0);
        kvc_platform::closeFile(fd);
      }
    }
    // The journal goes first, and durably: a journal without its file would
    // bring back the deleted content with the next write of the subdomain.
    const std::string journal = journalNameIn(folder, fileName);
    kvc_platform::FileInfo journalInfo;
    if (kvc_platform::entryInfo(folder.fd, journal.c_str(), journalInfo,
                                kvc_platform::StatTimes::Skipped) == 0 &&
        (kvc_platform::removeEntry(folder.fd, journal.c_str()) != 0 ||
         kvc_platform::syncFolder(folder.fd) != 0)) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't remove the journal %s/%s, errno:%d-%s.",
             folder.path.c_str(), journal.c_str(), error, errorText(error));
      return KVC_STATUS_DELETE_FAILED;
    }
    if (kvc_platform::removeEntry(folder.fd, fileName.c_str()) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:errno :%d-%s", error, errorText(error));
      return KVC_STATUS_DELETE_FAILED;
    }
    if (kvc_platform::syncFolder(folder.fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:fsync of the store folder not succeded %s, errno:%d-%s.",
             folder.path.c_str(), error, errorText(error));
      // The removal may not be on the disk: the file is put back, so that
      // what readers see agrees with the failure.
      bool created = false;
      int fd = old.empty() ? -1
                           : kvc_platform::openStoreFile(folder.fd, fileName.c_str(),
                                                         kvc_platform::OpenMode::ReadWriteCreate,
                                                         0666, nullptr, &created);
      bool back = fd >= 0 && created &&
                  kvc_platform::writeAt(fd, old.data(), old.size(), 0) ==
                      static_cast<int64_t>(old.size()) &&
                  kvc_platform::syncFileData(fd) == 0 && kvc_platform::syncFolder(folder.fd) == 0;
      if (fd >= 0) kvc_platform::closeFile(fd);
      if (!back) {
        if (fd >= 0 && created) kvc_platform::removeEntry(folder.fd, fileName.c_str());
        kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't put back %s after the failed deletion.",
               path.c_str());
        // Readers see the file gone: the deletion stands.
        return KVC_STATUS_OK;
      }
      return KVC_STATUS_DELETE_FAILED;
    }
  } catch (const std::bad_alloc&) {
    return KVC_STATUS_OUT_OF_MEMORY;
  }
  return KVC_STATUS_OK;
}
