// Reading, writing, modes, damaged files and deletion of store files.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "StoreTestSupport.h"

namespace {

using kvctest::capturedLog;
using kvctest::fileExists;
using kvctest::fileMode;
using kvctest::logged;
using kvctest::loggedContaining;
using kvctest::readFile;
using kvctest::writeFile;
using storetest::kSampleText;

// Several tests below use this one name for whatever state they need at it: a sealed text, a file
// of another size or mode, a folder, or nothing at all.
const char kName[] = "YQ==.kvc";
// 19 characters, so 91 bytes once sealed. That is small enough to fit under the 512 byte limit
// used further down and to make a write that has to shrink the file.
const char kShortText[] = "<KVCInfo></KVCInfo>";

class StoreFileTest : public storetest::StoreTest {};

// Round trip: the disk holds the text with its signature, and the read hands back the text without
// it. The free lock and the empty log belong to the contract too: a plain read must hold nothing
// afterwards, and a signature that verifies is not worth a line.
TEST_F(StoreFileTest, FileHoldsExactlyTheSealedTextAndReadsBackUnsealed) {
  writeStoreFile(kName, kSampleText);
  EXPECT_EQ(sealed(kSampleText), readFile(storePath(kName)));

  // The marker "previous" shows whether the read assigned the text. The tests of failing reads use
  // it the other way round, to show that the caller's string was left alone.
  std::string text = "previous";
  EXPECT_EQ(0u, store.read(kName, text, KVCacheStore::ReadMode::Plain).status);
  EXPECT_EQ(kSampleText, text);
  EXPECT_TRUE(storetest::canLockShared(storePath(kName)));
  EXPECT_TRUE(capturedLog().empty());
}

TEST_F(StoreFileTest, ReadFailuresLeaveTheTextAlone) {
  writeFile(storePath("ZW1wdHk=.kvc"), "");
  struct Case {
    const char* fileName;
    KVCacheStatus status;
    // The level is part of what is checked: only the empty name is a caller's error, while a
    // missing or empty file is an ordinary state and logs at info level.
    KVCLogLevel level;
    std::string message;
  };
  const Case cases[] = {
      {"", 0x307, KVC_LOG_ERROR, "ERROR:Empty CacheDocFileName passed to read the data."},
      {kName, 0x301, KVC_LOG_INFO, "No cache doc found with name:YQ==.kvc"},
      // An empty file is no file, with an informational line only.
      {"ZW1wdHk=.kvc", 0x301, KVC_LOG_INFO,
       "Found empty file:" + storePath("ZW1wdHk=.kvc") +
           ": it holds no subdomain; the next commit of its subdomain removes or writes it."},
  };
  for (const Case& c : cases) {
    // Without this, a line logged by an earlier case could satisfy the check of a later one.
    kvctest::clearLog();
    std::string text = "previous";
    EXPECT_EQ(c.status, store.read(c.fileName, text, KVCacheStore::ReadMode::Plain).status)
        << c.fileName;
    EXPECT_EQ("previous", text) << c.fileName;
    EXPECT_TRUE(logged(c.level, c.message)) << c.fileName;
  }
  // The second case asked for this name while nothing stood there; a plain read must not create
  // it.
  EXPECT_FALSE(fileExists(storePath(kName)));
}

// The bytes of a store file are read as they are, NUL bytes included: the
// signature covers all of them (a NUL and what follows it after the sealed
// text fail the check, which is only logged), and the text handed on holds
// them, for the parser to end at the first NUL.
TEST_F(StoreFileTest, NulBytesAreReadAndCoveredByTheSignature) {
  // The length is given because a string built from the literal alone would end at its leading NUL
  // and be empty. The 10 bytes are that NUL and the nine characters of the tag.
  const std::string junk("\0<KVCInfo>", 10);
  // In both cases the expected text is the file's bytes less the signature node: a failed check
  // does not stop the node from being taken out, even when junk follows the sealed text.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"after the sealed text", sealed(kSampleText) + junk, kSampleText + junk},
      {"before the sealed text's end", std::string(sealed(kSampleText)).insert(10, 1, '\0'),
       std::string(kSampleText).insert(10, 1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(storePath(kName), c.bytes);
    for (bool forUpdate : {false, true}) {
      kvctest::clearLog();
      storetest::HeldFile document;
      std::string text;
      EXPECT_EQ(0u, store
                        .read(kName, text,
                              forUpdate ? KVCacheStore::ReadMode::ForUpdate
                                        : KVCacheStore::ReadMode::Plain,
                              &document.hold)
                        .status);
      EXPECT_EQ(c.text, text);
      EXPECT_TRUE(logged(KVC_LOG_INFO, "Signature verification failed."));
      for (const kvctest::LogLine& line : capturedLog()) EXPECT_NE(line.level, KVC_LOG_ERROR);
      // After the read for update the handle is still open and holds its lock, so it is let go
      // before the file is compared and the next case writes it anew. For a handle of -1 the call
      // does nothing.
      KVCacheStore::closeKVCDocumentFileHandle(&document.documentFileHandle);
    }
    EXPECT_EQ(c.bytes, readFile(storePath(kName)));
    EXPECT_FALSE(fileExists(storePath(kName) + ".damaged"));
  }
}

// A file over the size limit is not read, by a plain read or a commit's:
// 0x302, which is no failure of the system, with a line naming the size and
// the limit; the file stays where and as it is.
TEST_F(StoreFileTest, AFileOverTheSizeLimitIsRefusedAndLeftAlone) {
  writeStoreFile(kName, kSampleText);
  // One byte over the limit is the smallest size that has to be refused. Growing the file with
  // truncate keeps the sealed text at its start and fills the rest with zero bytes, so no large
  // buffer is needed to build it.
  const int64_t size = KVCacheStore::kMaxStoreFileSize + 1;
  ASSERT_EQ(0, ::truncate(storePath(kName).c_str(), size));
  const std::string line = "ERROR:The cache doc file " + storePath(kName) + " holds " +
                           std::to_string(size) + " bytes, more than the " +
                           std::to_string(KVCacheStore::kMaxStoreFileSize) +
                           " a store file may hold: it is not read, no commit changes it, and "
                           "deleting its subdomain removes it.";
  for (bool forUpdate : {false, true}) {
    SCOPED_TRACE(forUpdate ? "read for update" : "plain read");
    kvctest::clearLog();
    storetest::HeldFile document;
    std::string text = "previous";
    const KVCacheStore::ReadResult read = store.read(
        kName, text, forUpdate ? KVCacheStore::ReadMode::ForUpdate : KVCacheStore::ReadMode::Plain,
        &document.hold);
    EXPECT_EQ(KVC_STATUS_READ_FAILED, read.status);
    EXPECT_EQ("previous", text);
    // The two flags let a caller tell this refusal from a read the system failed, although the
    // status alone reads as a failed read.
    EXPECT_TRUE(read.tooLarge);
    EXPECT_FALSE(read.systemFailure);
    EXPECT_TRUE(logged(KVC_LOG_ERROR, line));
    store.abandonUpdate(&document.hold);
  }
  struct stat st;
  ASSERT_EQ(0, ::stat(storePath(kName).c_str(), &st));
  EXPECT_EQ(size, st.st_size);
  // Only the front of the file is compared with the sealed text, since what follows it is the zero
  // filling from truncate.
  EXPECT_EQ(sealed(kSampleText), readFile(storePath(kName)).substr(0, sealed(kSampleText).size()));
  EXPECT_FALSE(fileExists(storePath(kName) + ".damaged"));
  // A file within the limit is no longer refused.
  ASSERT_EQ(0, ::truncate(storePath(kName).c_str(), sealed(kSampleText).size()));
  std::string text;
  const KVCacheStore::ReadResult read = store.read(kName, text, KVCacheStore::ReadMode::Plain);
  EXPECT_EQ(0u, read.status);
  EXPECT_FALSE(read.tooLarge);
}

// ForUpdate and ForUpdateMayCreate part ways here: with the first, a missing file stays missing
// and the hold gets no handle, so there is no lock to release either.
TEST_F(StoreFileTest, ReadForUpdateOfMissingFileCreatesNothing) {
  storetest::HeldFile document;
  std::string text;
  EXPECT_EQ(0x301u,
            store.read(kName, text, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
  EXPECT_EQ(-1, document.documentFileHandle);
  EXPECT_FALSE(fileExists(storePath(kName)));
}

// A path that ends in '/' names a folder, never the file before the slash:
// reads and writes through it fail, create nothing and leave what stands at
// the name as it is, whatever that is.
TEST_F(StoreFileTest, APathEndingInASlashNamesNoStoreFile) {
  // At most one of the two flags is set. With both false the name is free, which is where a read
  // or write that ignored the slash would leave a new file behind.
  const struct {
    const char* name;
    bool file;    // a store file stands at the name
    bool folder;  // an empty folder stands at the name
  } cases[] = {{"file", true, false}, {"missing", false, false}, {"folder", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(storePath(kName).c_str());
    ::rmdir(storePath(kName).c_str());
    if (c.file) writeStoreFile(kName, kSampleText);
    if (c.folder) {
      ASSERT_EQ(0, ::mkdir(storePath(kName).c_str(), 0700));
    }
    const std::string slashed = storePath(kName) + "/";
    // ForUpdateMayCreate matters most in this list, because it is the mode that may bring a file
    // into being.
    for (KVCacheStore::ReadMode mode :
         {KVCacheStore::ReadMode::Plain, KVCacheStore::ReadMode::ForUpdate,
          KVCacheStore::ReadMode::ForUpdateMayCreate}) {
      storetest::HeldFile reader;
      std::string text = "previous";
      const KVCacheStore::ReadResult read = store.readAtPath(slashed, text, mode, &reader.hold);
      // The status may differ with the mode and with what stands at the name, so only success is
      // ruled out; the untouched text and the handle of -1 are the firm part.
      EXPECT_NE(0u, read.status);
      EXPECT_EQ("previous", text);
      EXPECT_EQ(-1, reader.documentFileHandle);
      store.abandonUpdate(&reader.hold);
    }
    // A fresh hold has no handle from an earlier read, so the write must open the slashed path
    // itself, and that is the step expected to fail. The text is sealed beforehand because sealing
    // is done by createCacheDocWithData, which this call bypasses.
    storetest::HeldFile writer;
    writer.subDomainID = "a";
    EXPECT_EQ(KVC_STATUS_OPEN_OR_LOCK_FAILED,
              store.writeCacheDocDataAtPath(sealed(kShortText), slashed, &writer.hold));
    EXPECT_EQ(-1, writer.documentFileHandle);
    if (c.file) {
      EXPECT_EQ(sealed(kSampleText), readFile(storePath(kName)));
    }
    struct stat st;
    if (c.folder) {
      ASSERT_EQ(0, ::stat(storePath(kName).c_str(), &st));
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // rmdir succeeds only on an empty folder, so its result also proves that nothing was created
      // inside.
      EXPECT_EQ(0, ::rmdir(storePath(kName).c_str()));  // still empty
    }
    if (!c.file && !c.folder) {
      EXPECT_FALSE(fileExists(storePath(kName)));
    }
  }
}

// A read for update keeps its lock in a hold: without one it is refused
// before anything is opened or created.
TEST_F(StoreFileTest, AReadForUpdateWithoutAHoldIsRefused) {
  writeStoreFile(kName, kSampleText);
  for (KVCacheStore::ReadMode mode :
       {KVCacheStore::ReadMode::ForUpdate, KVCacheStore::ReadMode::ForUpdateMayCreate}) {
    // The first name exists and could be locked, the second is missing and could be created by
    // ForUpdateMayCreate. Between them they would show either side effect of a refusal that came
    // too late.
    for (const char* name : {kName, "Yg==.kvc"}) {
      std::string text = "previous";
      EXPECT_EQ(KVC_STATUS_NULL_ARGUMENT, store.read(name, text, mode).status) << name;
      EXPECT_EQ("previous", text);
      EXPECT_TRUE(storetest::canLockShared(storePath(kName)));
    }
  }
  EXPECT_FALSE(fileExists(storePath("Yg==.kvc")));
}

TEST_F(StoreFileTest, CreatedFolderAndFilesGetTheirModesWhateverTheUmask) {
  // Start without the store folder: the write creates it.
  ASSERT_EQ(0, ::rmdir(storeFolder().c_str()));
  // Under this umask a plain mkdir with 0777 would end as 0700 and an open with 0666 as 0600, so
  // the modes expected below need more than the mode passed at creation. The umask belongs to the
  // whole process: both statuses are kept and checked only after it is restored, so that an ASSERT
  // returning early cannot leave it set for later tests.
  mode_t previous = ::umask(077);
  storetest::HeldFile document;
  document.subDomainID = "a";
  std::string text = kSampleText;
  KVCacheStatus written = store.createCacheDocWithData(kName, text, &document.hold);
  // A file the read for update creates is writable by every user too.
  storetest::HeldFile reader;
  std::string readText;
  KVCacheStatus read = store
                           .readAtPath(storePath("Yg==.kvc"), readText,
                                       KVCacheStore::ReadMode::ForUpdateMayCreate, &reader.hold)
                           .status;
  ::umask(previous);
  KVCacheStore::closeKVCDocumentFileHandle(&reader.documentFileHandle);

  ASSERT_EQ(0u, written);
  EXPECT_EQ(0777u, fileMode(storeFolder()));
  EXPECT_EQ(0666u, fileMode(storePath(kName)));
  // The file was created by this very read, yet the status still says not found, since there was
  // no text to hand back.
  EXPECT_EQ(0x301u, read);
  EXPECT_EQ(0666u, fileMode(storePath("Yg==.kvc")));

  // Rewriting an existing file does not change its mode.
  ASSERT_EQ(0, ::chmod(storePath(kName).c_str(), 0640));
  // This write goes over the existing file, whose 0640 must survive: the wide modes are for
  // creation, not for each write.
  writeStoreFile(kName, kShortText);
  EXPECT_EQ(0640u, fileMode(storePath(kName)));
}

TEST_F(StoreFileTest, WriteArgumentsAreChecked) {
  storetest::HeldFile document;
  std::string text = kSampleText;
  EXPECT_EQ(0x307u, store.createCacheDocWithData("", text, &document.hold));
  EXPECT_TRUE(logged(KVC_LOG_WARNING,
                     "Warn:Invalid cache file name reference passed in, empty file name."));
  // A successful call seals the caller's string in place. An unchanged string therefore shows that
  // the empty name was refused before sealing began.
  EXPECT_EQ(kSampleText, text);

  EXPECT_EQ(0x307u, store.writeCacheDocDataAtPath("", storePath(kName), &document.hold));
  EXPECT_TRUE(logged(KVC_LOG_ERROR, "ERROR:Got empty string to create a document."));

  // Nothing written is never reported as written.
  EXPECT_EQ(5u, store.writeCacheDocDataAtPath(kSampleText, storePath(kName), nullptr));
  EXPECT_TRUE(logged(KVC_LOG_ERROR, "ERROR:Invalid document reference passed to write."));
  EXPECT_FALSE(fileExists(storePath(kName)));

  // Sealing fails: nothing is written.
  std::string unsealable = "<KVCInfo>";
  // The text has no closing root tag, and the signature node has its place directly before that
  // tag. The status is the same 2 that a failed write gives, so the log line is what tells them
  // apart.
  EXPECT_EQ(2u, store.createCacheDocWithData(kName, unsealable, &document.hold));
  EXPECT_TRUE(logged(KVC_LOG_ERROR, "ERROR:Failed embed signature to the kvc doc."));
  EXPECT_FALSE(fileExists(storePath(kName)));
}

TEST_F(StoreFileTest, ShorterWriteLeavesExactlyTheNewLength) {
  // The first pass lets the write open the file itself; the second writes through the handle and
  // lock that a read for update left in the hold. Both must cut off the tail of the longer text
  // and give the handle back as -1.
  for (bool throughHeldHandle : {false, true}) {
    writeStoreFile(kName, kSampleText);
    storetest::HeldFile document;
    document.subDomainID = "a";
    if (throughHeldHandle) {
      std::string current;
      ASSERT_EQ(
          0u, store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
      ASSERT_NE(-1, document.documentFileHandle);
    }
    std::string text = kShortText;
    ASSERT_EQ(0u, store.createCacheDocWithData(kName, text, &document.hold));
    EXPECT_EQ(-1, document.documentFileHandle);
    std::string onDisk = readFile(storePath(kName));
    EXPECT_EQ(sealed(kShortText), onDisk) << throughHeldHandle;
    struct stat st;
    ASSERT_EQ(0, ::stat(storePath(kName).c_str(), &st));
    // The signature node adds 72 bytes, so the size must be 19 + 72 = 91. Anything more would be
    // left over from the sample text.
    EXPECT_EQ(static_cast<off_t>(std::string(kShortText).size() + 72), st.st_size);
    EXPECT_TRUE(storetest::canLockShared(storePath(kName)));
  }
}

TEST_F(StoreFileTest, WriteThatDoesNotReachTheFileIsAFailure) {
  writeStoreFile(kName, kShortText);
  std::string before = readFile(storePath(kName));
  std::string big(4096, 'x');
  std::string text = "<KVCInfo><node id=\"a\"><key id=\"k\">" + big + "</key></node></KVCInfo>";
  // The file may not grow past 512 bytes: the write comes up short.
  storetest::Child child = storetest::startChild([&](int) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, and without privilege a lowered hard limit cannot be
    // raised again, so it is set in a child. With SIGXFSZ ignored, a write past the limit returns
    // an error instead of killing the process. The exit codes 10 to 13 name the step that went
    // wrong.
    struct rlimit limit = {512, 512};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    storetest::HeldFile document;
    document.subDomainID = "a";
    std::string copy = text;
    if (store.createCacheDocWithData(kName, copy, &document.hold) != 2) return 11;
    // A failed write must release the handle as well, or the lock would outlast the attempt.
    if (document.documentFileHandle != -1) return 12;
    if (!loggedContaining("ERROR:Writing a chache doc file failed " + storePath(kName))) return 13;
    return 0;
  });
  EXPECT_EQ(0, storetest::finishChild(child));
  // The journal's write fails first, so the file is never touched.
  EXPECT_EQ(before, readFile(storePath(kName)));
}

struct UnprivilegedCase {
  const char* name;
  unsigned mode;  // of the existing store file
  bool write;
  KVCacheStatus expected;
  const char* message;  // start of the expected level-2 line, the path follows
};

// The permission bits do not hold root back, so when the tests run as root the child gives up its
// rights before it touches the file. The parent then checks that neither content nor mode has
// changed.
TEST_F(StoreFileTest, ProcessWithoutRightsCannotReadOrWriteTheFile) {
  const UnprivilegedCase cases[] = {
      {"write to read-only file", 0444, true, 0x30C, "ERROR:Failed to open file for write "},
      {"read of unreadable file", 0000, false, 0x304, "ERROR:Unreadable cache doc reference:"},
  };
  // Let the unprivileged child reach the store folder.
  ASSERT_EQ(0, ::chmod(root().c_str(), 0755));
  ASSERT_EQ(0, ::chmod((root() + "/Orlyn").c_str(), 0755));
  for (const UnprivilegedCase& c : cases) {
    writeStoreFile(kName, kSampleText);
    ASSERT_EQ(0, ::chmod(storePath(kName).c_str(), c.mode));
    std::string before = readFile(storePath(kName));
    storetest::Child child = storetest::startChild([&](int) {
      // The group has to go first: once the user ID is dropped, the process may no longer change
      // its group. When the tests do not run as root, the child keeps the user it has.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
      kvctest::clearLog();
      storetest::HeldFile document;
      document.subDomainID = "a";
      std::string text = kShortText;
      KVCacheStatus status = c.write
                                 ? store.createCacheDocWithData(kName, text, &document.hold)
                                 : store.read(kName, text, KVCacheStore::ReadMode::Plain).status;
      if (status != c.expected) return 11;
      if (document.documentFileHandle != -1) return 12;
      // The write error names the full path, the read error only the file name that was passed in.
      std::string subject = c.write ? storePath(kName) : std::string(kName);
      if (!loggedContaining(c.message + subject)) return 13;
      return 0;
    });
    EXPECT_EQ(0, storetest::finishChild(child)) << c.name;
    EXPECT_EQ(before, readFile(storePath(kName))) << c.name;
    EXPECT_EQ(c.mode, fileMode(storePath(kName))) << c.name;
  }
}

struct DamagedCase {
  const char* name;
  const char* fileName;
  bool olderDamaged;  // a NAME.damaged from an earlier failure exists
  bool present;       // the entry exists at all
  bool moved;
  // For the cases that do not move, this names a file that must not appear.
  const char* asideSuffix;  // where it goes
};

TEST_F(StoreFileTest, DamagedFilesAreMovedAsideNeverDestroyed) {
  // The second case finds .damaged already taken and must go on to .damaged.1 instead of
  // overwriting it. The last two must move nothing, but differ in the log: a name that does not
  // qualify is passed over in silence, while a missing file is reported as an error.
  const DamagedCase cases[] = {
      {"damaged file", "YWJj.kvc", false, true, true, ".damaged"},
      {"keeps an older copy", "YWJj.kvc", true, true, true, ".damaged.1"},
      {"name too short", "YQ==", false, true, false, ".damaged"},
      {"missing file", "YWJj.kvc", false, false, false, ".damaged"},
  };
  for (const DamagedCase& c : cases) {
    kvctest::clearLog();
    std::string path = storePath(c.fileName);
    std::string aside = path + c.asideSuffix;
    ::unlink(path.c_str());
    ::unlink((path + ".damaged").c_str());
    ::unlink((path + ".damaged.1").c_str());
    if (c.olderDamaged) writeFile(path + ".damaged", "older damage");
    if (c.present) writeFile(path, "<KVCInfo><broken");
    // Only a file this store has read (and its caller found damaged) moves.
    std::string read;
    store.read(c.fileName, read, KVCacheStore::ReadMode::Plain);
    // The read above may log lines of its own, such as the failed signature check; they would
    // spoil the test for an empty log below.
    kvctest::clearLog();

    // The text just read goes in along with the name, so the read has to come first.
    EXPECT_EQ(c.moved, store.handleCorruptedKVCFile(c.fileName, read)) << c.name;
    if (c.moved) {
      EXPECT_FALSE(fileExists(path)) << c.name;
      EXPECT_EQ("<KVCInfo><broken", readFile(aside)) << c.name;
      EXPECT_TRUE(logged(KVC_LOG_INFO, "Moved corrupted doc reference:" + path + " to " + aside))
          << c.name;
      if (c.olderDamaged) {
        EXPECT_EQ("older damage", readFile(path + ".damaged")) << c.name;
      }
      // The subdomain now reads as absent.
      std::string text;
      EXPECT_EQ(0x301u, store.read(c.fileName, text, KVCacheStore::ReadMode::Plain).status)
          << c.name;
    } else {
      EXPECT_EQ(c.present, fileExists(path)) << c.name;
      EXPECT_FALSE(fileExists(aside)) << c.name;
    }
    if (!c.moved && c.present) {
      EXPECT_TRUE(capturedLog().empty()) << c.name;
    }
    if (!c.present) {
      EXPECT_TRUE(
          logged(KVC_LOG_ERROR, "ERROR:Couldn't move corrupted cache doc reference:" + path))
          << c.name;
      EXPECT_TRUE(loggedContaining("ERROR:errno :")) << c.name;
    }
  }
}

// A deletion that finds nothing returns the same 0x301 as a read of a missing file, but logs it as
// an error where the read only informs.
TEST_F(StoreFileTest, DeleteRemovesTheFileOrSaysItIsMissing) {
  writeStoreFile(kName, kSampleText);
  EXPECT_EQ(0u, store.deleteCacheDoc(kName));
  EXPECT_FALSE(fileExists(storePath(kName)));
  EXPECT_TRUE(logged(KVC_LOG_INFO, "\n Deleting Cache Document"));

  kvctest::clearLog();
  EXPECT_EQ(0x301u, store.deleteCacheDoc(kName));
  EXPECT_TRUE(logged(KVC_LOG_ERROR, "ERROR:Couldn't find cache doc reference:YQ==.kvc"));

  EXPECT_EQ(0x307u, store.deleteCacheDoc(""));
  EXPECT_TRUE(logged(KVC_LOG_INFO, "No cache doc reference passed in"));
}

TEST_F(StoreFileTest, ClosingAHandleReleasesItOnce) {
  writeStoreFile(kName, kSampleText);
  storetest::HeldFile document;
  std::string text;
  ASSERT_EQ(0u, store.read(kName, text, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
  EXPECT_EQ(kSampleText, text);
  ASSERT_NE(-1, document.documentFileHandle);
  // Even a shared lock is refused while the read for update is held, so its lock is exclusive and
  // other lockers wait until the handle is closed.
  EXPECT_FALSE(storetest::canLockShared(storePath(kName)));
  EXPECT_EQ(0u, KVCacheStore::closeKVCDocumentFileHandle(&document.documentFileHandle));
  EXPECT_EQ(-1, document.documentFileHandle);
  EXPECT_TRUE(storetest::canLockShared(storePath(kName)));
  // The first close set the handle to -1, which makes the second a successful no-op. A stale
  // number could by then belong to another open file, and closing it again would hit that one.
  EXPECT_EQ(0u, KVCacheStore::closeKVCDocumentFileHandle(&document.documentFileHandle));
  EXPECT_EQ(0u, KVCacheStore::closeKVCDocumentFileHandle(nullptr));
  EXPECT_TRUE(capturedLog().empty());
}

}  // namespace
