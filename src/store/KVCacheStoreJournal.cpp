// The journal of a store file: the complete sealed text of a write that is
// under way, kept beside the file so that a writer's death in the middle of
// rewriting the file in place never costs the subdomain.
//
//   NAME.journal      complete sealed text of the write under way
//   NAME.journal.new  the journal while it is being written
//
// Written and removed only by the holder of LOCK_EX on NAME; read only by a
// holder of a lock on NAME.  The journal is never truncated or rewritten in
// place: a complete journal left by a writer that died may be the only
// complete copy of the subdomain until the next write has finished, so the
// next one is written under the temporary name and renamed over it.
//
// Flushing: the journal is not flushed to the disk (see syncJournal below).
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kFreshSuffix = ".new";
constexpr unsigned kJournalMode = 0666;

// A process killed with SIGKILL leaves its written pages in the page cache,
// where every later reader finds them, so the journal protects against the
// death of a writer without being flushed.  Flushing it (and its folder)
// would also cover a power loss in the middle of a write, at the price
// measured in RELIABILITY.md; the store file itself is flushed after every
// write.
constexpr bool kSyncJournal = false;

const char* errorText(int error) { return kvc_platform::errorText(error); }

}  // namespace

std::string KVCacheStore::journalPathOf(const std::string& path) { return path + kJournalSuffix; }

bool KVCacheStore::readJournal(const std::string& path, std::string& text) {
  const std::string journal = journalPathOf(path);
  int fd =
      kvc_platform::openStoreFile(journal.c_str(), kvc_platform::OpenMode::ReadOnly, 0, nullptr);
  if (fd < 0) return false;  // none, or an entry that is not a plain file
  bool complete = false;
  try {
    int64_t size = kvc_platform::fileSize(fd);
    if (size > 0 && size < INT32_MAX && kvc_platform::seekToStart(fd) == 0) {
      std::string sealedText(static_cast<size_t>(size), '\0');
      if (kvc_platform::readAll(fd, &sealedText[0], sealedText.size()) == size)
        complete = unsealVerified(sealedText, text);
    }
  } catch (...) {
    kvc_platform::closeFile(fd);
    throw;
  }
  kvc_platform::closeFile(fd);
  return complete;
}

KVCacheStatus KVCacheStore::writeJournal(const std::string& path, const std::string& sealedText) {
  const std::string journal = journalPathOf(path);
  const std::string fresh = journal + kFreshSuffix;
  int fd = kvc_platform::openStoreFile(fresh.c_str(), kvc_platform::OpenMode::ReadWriteCreate,
                                       kJournalMode, nullptr);
  if (fd < 0) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Failed to open file for write %s, errno:%d-%s.", fresh.c_str(),
           error, errorText(error));
    return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  }
  // A leftover of a writer that died is emptied only now, after the open
  // has checked that it is a plain file.  (A new file is not truncated:
  // some file systems flush a file that was truncated to 0 when it is closed.)
  int64_t leftover = kvc_platform::fileSize(fd);
  bool written = leftover >= 0 && (leftover == 0 || kvc_platform::truncateFile(fd, 0) == 0) &&
                 kvc_platform::seekToStart(fd) == 0 &&
                 kvc_platform::writeAll(fd, sealedText.data(), sealedText.size()) ==
                     static_cast<int64_t>(sealedText.size()) &&
                 (!kSyncJournal || kvc_platform::syncFile(fd) == 0);
  int error = errno;
  if (kvc_platform::closeFile(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s, errno:%d-%s.", fresh.c_str(),
           error, errorText(error));
    kvc_platform::removeFile(fresh.c_str());
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (kvc_platform::renameStoreFile(fresh.c_str(), journal.c_str()) != 0) {
    error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't move the journal %s into place, errno:%d-%s.",
           journal.c_str(), error, errorText(error));
    kvc_platform::removeFile(fresh.c_str());
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (kSyncJournal) {
    std::string folder = path.substr(0, path.rfind('/'));
    kvc_platform::syncFolder(folder.c_str());
  }
  return KVC_STATUS_OK;
}

bool KVCacheStore::journalFits(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const size_t nameLength = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  return nameLength + std::char_traits<char>::length(kJournalSuffix) +
             std::char_traits<char>::length(kFreshSuffix) <=
         kvc_platform::maxFileNameLength(folder.c_str());
}

void KVCacheStore::removeJournal(const std::string& path) {
  const std::string journal = journalPathOf(path);
  for (const std::string& name : {journal + kFreshSuffix, journal}) {
    if (kvc_platform::removeFile(name.c_str()) != 0 && errno != ENOENT) {
      int error = errno;
      kvcLog(KVC_LOG_INFO, "Couldn't remove the journal %s, errno:%d-%s.", name.c_str(), error,
             errorText(error));
    }
  }
}
