// The crash-safe rewrite of a store file through its journal, and deletion.
//
//   NAME.journal   the complete sealed text of the write under way; empty
//                  (truncated) between writes
//
// Written only by the holder of LOCK_EX on NAME; read only by a holder of a
// lock on NAME.  The steps of a write and why each is safe are in
// KVCacheStore.h.  In steady state a write makes two flushes (journal,
// file) and creates, renames or removes nothing.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "document/KVCacheDocument.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformPaths.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"

namespace {

constexpr const char* kJournalSuffix = ".journal";
constexpr unsigned kJournalMode = 0666;
constexpr const char* kFeaturesSubdomain = "__kvc_features__";

const char* errorText(int error) { return kvc_platform::errorText(error); }

}  // namespace

std::string KVCacheStore::journalNameOf(const std::string& name) { return name + kJournalSuffix; }

bool KVCacheStore::journalFits(int folder, const std::string& name) {
  return name.size() + std::char_traits<char>::length(kJournalSuffix) <=
         kvc_platform::maxFileNameLength(folder);
}

int KVCacheStore::openJournal(int folder, const std::string& name, const std::string& path,
                              bool* created, bool* blocked) {
  *blocked = false;
  const std::string journal = journalNameOf(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool refused = false;
    int fd = kvc_platform::openStoreFile(folder, journal.c_str(),
                                         kvc_platform::OpenMode::ReadWriteCreate, kJournalMode,
                                         &refused, created);
    if (fd >= 0) return fd;
    int error = errno;
    if (!refused || attempt > 0) {
      kvcLog(KVC_LOG_ERROR, "ERROR:Failed to open file for write %s%s, errno:%d-%s.", path.c_str(),
             kJournalSuffix, error, errorText(error));
      return -1;
    }
    // Something that is not a plain file stands at the journal's name (a
    // link, a folder, a FIFO): it is no journal and is removed.  Removal
    // never follows a link.
    if (kvc_platform::removeEntry(folder, journal.c_str()) != 0) {
      error = errno;
      *blocked = true;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't remove %s%s, which is not a journal, errno:%d-%s.",
             path.c_str(), kJournalSuffix, error, errorText(error));
      return -1;
    }
    kvcLog(KVC_LOG_INFO, "Removed %s%s, which was not a journal.", path.c_str(), kJournalSuffix);
  }
  return -1;
}

KVCacheStatus KVCacheStore::rewriteFile(int fd, const std::string& path, const std::string& text,
                                        std::string& content) {
  const int64_t written = kvc_platform::writeAt(fd, text.data(), text.size(), 0);
  if (written > 0) {
    const size_t count = static_cast<size_t>(written);
    if (content.size() < count) content.resize(count);
    content.replace(0, count, text, 0, count);
  }
  if (written != static_cast<int64_t>(text.size())) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s, errno:%d-%s.", path.c_str(),
           error, errorText(error));
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  if (content.size() > text.size()) {
    if (kvc_platform::truncateFile(fd, static_cast<int64_t>(text.size())) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:ftruncate not succeded %s, errno:%d-%s.", path.c_str(), error,
             errorText(error));
      return KVC_STATUS_UNUSABLE_CONTENT;
    }
    content.resize(text.size());
  }
  if (kvc_platform::syncFile(fd) != 0) {
    int error = errno;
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
    restored = restored && kvc_platform::syncFile(fd) == 0;
  } else {
    restored = rewriteFile(fd, update.path, old, content) == KVC_STATUS_OK;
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
    // The file the commit created is empty again: with its journal emptied
    // it reads as no file, as before the commit.
    return false;
  }
  kvcLog(KVC_LOG_ERROR,
         "ERROR:Couldn't restore %s; its journal, which holds the committed text, is kept.",
         update.path.c_str());
  return true;
}

KVCacheStatus KVCacheStore::writeJournaled(Update& update, const std::string& text, bool* journaled,
                                           bool* blocked) {
  *journaled = false;
  Reading& reading = update.reading;
  const int folder = update.folder.fd;
  const int fd = update.fd;
  const std::string& path = update.path;

  // 1. The file must hold a complete, durable text before its journal is
  //    overwritten.  A journal with content means the last write did not
  //    end cleanly: the file may hold unflushed pages of a killed writer
  //    (flushed now) or be torn (restored from the journal now).
  if (reading.journalPresent && !reading.created) {
    if (fileIsWhole(reading)) {
      if (kvc_platform::syncFile(fd) != 0) {
        int error = errno;
        kvcLog(KVC_LOG_ERROR, "ERROR:fsync not succeded %s, errno:%d-%s.", path.c_str(), error,
               errorText(error));
        return KVC_STATUS_UNUSABLE_CONTENT;
      }
    } else if (!reading.journalBytes.empty()) {
      std::string content = reading.fileBytes;
      KVCacheStatus status = rewriteFile(fd, path, reading.journalBytes, content);
      if (status != KVC_STATUS_OK) return status;
      kvcLog(KVC_LOG_INFO, "Completed the interrupted write of %s from its journal.", path.c_str());
      reading.fileBytes.swap(reading.journalBytes);
      reading.journalBytes.clear();
      reading.fileWhole = true;
      reading.fileChecked = true;
    }
  }

  // 2. The complete new text into the journal, flushed; a new journal's or
  //    a new file's name is flushed with the folder.
  bool journalCreated = false;
  int jfd = openJournal(folder, update.name, path, &journalCreated, blocked);
  if (jfd < 0) return KVC_STATUS_OPEN_OR_LOCK_FAILED;
  const int64_t journalSize = kvc_platform::fileSize(jfd);
  const bool written =
      journalSize >= 0 &&
      kvc_platform::writeAt(jfd, text.data(), text.size(), 0) ==
          static_cast<int64_t>(text.size()) &&
      (journalSize <= static_cast<int64_t>(text.size()) ||
       kvc_platform::truncateFile(jfd, static_cast<int64_t>(text.size())) == 0) &&
      kvc_platform::syncFile(jfd) == 0 &&
      (!(journalCreated || reading.created) || kvc_platform::syncFolder(folder) == 0);
  if (!written) {
    int error = errno;
    kvcLog(KVC_LOG_ERROR, "ERROR:Writing a chache doc file failed %s%s, errno:%d-%s.", path.c_str(),
           kJournalSuffix, error, errorText(error));
    // The file is untouched; the journal is emptied, or removed when it
    // cannot be emptied, so that readers keep taking the file.  A journal
    // that stays beside a file that is not whole (the empty file of a first
    // commit) stands in for it; nothing is left to undo that with.
    if (kvc_platform::truncateFile(jfd, 0) != 0 &&
        kvc_platform::removeEntry(folder, journalNameOf(update.name).c_str()) != 0 &&
        !fileIsWhole(reading))
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Couldn't empty or remove the journal %s%s: until the next write of the file, "
             "readers may take its text.",
             path.c_str(), kJournalSuffix);
    kvc_platform::closeFile(jfd);
    return KVC_STATUS_UNUSABLE_CONTENT;
  }
  *journaled = true;

  // 3. The file, rewritten in place and flushed.
  std::string content = reading.fileBytes;
  KVCacheStatus status = rewriteFile(fd, path, text, content);
  bool rolledForward = false;
  if (status != KVC_STATUS_OK && recoverFailedRewrite(update, text, content)) {
    // Readers see the new text, through the journal when the file is not
    // whole: the write has rolled forward, and the journal must stay.
    status = KVC_STATUS_OK;
    rolledForward = true;
  }

  // 4. The journal emptied: the file holds a complete, durable text (the new
  //    one, or the restored old one).  Not flushed: a journal that comes
  //    back after a crash is ignored beside a whole file.
  if (!rolledForward && kvc_platform::truncateFile(jfd, 0) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "Couldn't empty the journal %s%s, errno:%d-%s.", path.c_str(),
           kJournalSuffix, error, errorText(error));
    // Beside a file that is not whole (a first commit's file emptied again)
    // the journal, flushed with the new text, stands in for the file unless
    // it goes: when it cannot be removed either, the write has rolled
    // forward.
    std::string unsealed;
    const bool whole = !content.empty() && unsealVerified(content, unsealed);
    if (status != KVC_STATUS_OK && !whole &&
        kvc_platform::removeEntry(folder, journalNameOf(update.name).c_str()) != 0) {
      kvcLog(KVC_LOG_ERROR,
             "ERROR:Couldn't empty or remove the journal %s%s; the journal, which holds the "
             "committed text, is kept.",
             path.c_str(), kJournalSuffix);
      status = KVC_STATUS_OK;
    }
  }
  kvc_platform::closeFile(jfd);
  return status;
}

KVCacheStatus KVCacheStore::writeLocked(const std::string& text, KVCacheDocument* document) {
  Update& update = m_update;
  const int fd = update.fd;
  const std::string path = update.path;
  KVCacheStatus status = KVC_STATUS_OK;

  // A file that is no longer at its name (deleted, or deleted and created
  // anew, while this write waited for its lock) gets no journal: one would
  // speak for the wrong file.  Nor does a file whose name leaves no room for
  // the journal's: it is written in place as it always could be.
  bool journaled = false;
  if (!journalFits(update.folder.fd, update.name)) {
    kvcLog(KVC_LOG_INFO, "%s leaves no room for a journal name; writing it without.", path.c_str());
  } else if (kvc_platform::isFileAtName(update.folder.fd, update.name.c_str(), fd) == 0) {
    kvcLog(KVC_LOG_INFO, "%s is no longer in the store; writing it without journal.", path.c_str());
  } else {
    bool blocked = false;
    status = writeJournaled(update, text, &journaled, &blocked);
    if (status != KVC_STATUS_OK && !journaled) {
      if (!blocked) {
        abandonUpdate(document);  // the file is untouched
        return status;
      }
      // Something that cannot be removed stands at the journal's name: the
      // file is written as one whose name leaves no room for a journal, so
      // that no planted entry blocks the subdomain for good.
      status = KVC_STATUS_OK;
    }
  }

  if (!journaled) {
    std::string content = update.reading.fileBytes;
    status = rewriteFile(fd, path, text, content);
    if (status == KVC_STATUS_OK && update.reading.created &&
        kvc_platform::syncFolder(update.folder.fd) != 0) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:fsync of the store folder not succeded %s, errno:%d-%s.",
             path.c_str(), error, errorText(error));
      status = KVC_STATUS_UNUSABLE_CONTENT;
    }
  }
  if (status == KVC_STATUS_OK && document->subDomainID != kFeaturesSubdomain &&
      kvc_platform::setHidden(fd) != 0) {
    int error = errno;
    kvcLog(KVC_LOG_INFO, "fchflags UF_HIDDEN not succeded %s, errno:%d-%s.", path.c_str(), error,
           errorText(error));
  }
  if (status == KVC_STATUS_OK) update.reading.created = false;  // keep the file
  abandonUpdate(document);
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
    if (status == KVC_STATUS_OK &&
        kvc_platform::entryInfo(folder.fd, fileName.c_str(), info) != 0) {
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
    const std::string journal = journalNameOf(fileName);
    kvc_platform::FileInfo journalInfo;
    if (kvc_platform::entryInfo(folder.fd, journal.c_str(), journalInfo) == 0 &&
        (kvc_platform::removeEntry(folder.fd, journal.c_str()) != 0 ||
         kvc_platform::syncFolder(folder.fd) != 0)) {
      int error = errno;
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't delete cache doc reference:%s", fileName.c_str());
      kvcLog(KVC_LOG_ERROR, "ERROR:Couldn't remove the journal %s%s, errno:%d-%s.", path.c_str(),
             kJournalSuffix, error, errorText(error));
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
                  kvc_platform::syncFile(fd) == 0 && kvc_platform::syncFolder(folder.fd) == 0;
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
