// The lock protocol between processes: plain reads share, a read for update
// holds the file exclusively until the document's write or close.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "StoreTestSupport.h"
#include "api/KVCacheSessionInterface.h"
#include "platform/PlatformFile.h"

namespace {

using kvctest::readFile;
using storetest::awaitReport;
using storetest::Child;
using storetest::kSampleText;
using storetest::report;

// Sets processes, and separate open files within one process, against each other on one store
// file. A child made by startChild reports ready, then calls the store and reports the status and
// text, while the test holds or releases the lock and watches for silence or an answer. The ready
// report comes first, so it must be taken before a result is awaited. The later tests set a short
// lock timeout and check that a call gives up without changing the file.
const char kName[] = "YQ==.kvc";
const char kNewText[] = "<KVCInfo><node id=\"a\"><key id=\"k\">new</key></node></KVCInfo>";

// How long a reader must stay blocked to count as waiting, and how long it
// may take to finish once the lock is free.
constexpr int kStillWaitingMs = 400;
constexpr int kFinishMs = 10000;

// Differs from the statuses expected here, so a ready report cannot pass for a result.
constexpr uint32_t kReady = 0xFEEDu;

class StoreLockTest : public storetest::StoreTest {
 protected:
  // A child that says it is ready, then reads kName plainly and reports the
  // status and text.
  Child startReader() {
    // Reporting first keeps the child's start-up time out of the later wait for the lock.
    return storetest::startChild([this](int fd) {
      report(fd, kReady);
      std::string text;
      KVCacheStatus status = store.read(kName, text, KVCacheStore::ReadMode::Plain).status;
      report(fd, status, text);
      return 0;
    });
  }

  // Waits for the reader to be ready and checks that it then stays blocked.
  void expectReaderWaits(Child& reader) {
    uint32_t value = 0;
    std::string text;
    ASSERT_TRUE(awaitReport(reader.fd, kFinishMs, value, text));
    ASSERT_EQ(kReady, value);
    // Silence is the pass here, so a successful check costs the full 400 ms.
    EXPECT_FALSE(awaitReport(reader.fd, kStillWaitingMs, value, text))
        << "the read finished while the file was locked, status " << value;
  }

  void expectReaderFinishes(Child& reader, KVCacheStatus status, const std::string& expected) {
    uint32_t value = 0;
    std::string text;
    ASSERT_TRUE(awaitReport(reader.fd, kFinishMs, value, text));
    EXPECT_EQ(status, value);
    EXPECT_EQ(expected, text);
  }
};

TEST_F(StoreLockTest, PlainReadWaitsForAnExclusiveHolder) {
  writeStoreFile(kName, kSampleText);
  // An flock lock belongs to the open file, not to the path, so this separate open conflicts with
  // the one the child makes.
  int holder = ::open(storePath(kName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));

  Child reader = startReader();
  expectReaderWaits(reader);
  // Change the file while still holding the lock: the reader must see this.
  std::string replacement = sealed(kNewText);
  // The file is changed in place. A new file renamed over it would leave a reader that had already
  // opened the old one with the old content.
  ASSERT_EQ(0, ::ftruncate(holder, 0));
  ASSERT_EQ(static_cast<ssize_t>(replacement.size()),
            ::pwrite(holder, replacement.data(), replacement.size(), 0));
  // Unlocking frees the lock for every copy of the descriptor, whereas close alone would keep it
  // while a child still had an inherited copy.
  ASSERT_EQ(0, ::flock(holder, LOCK_UN));
  ::close(holder);

  expectReaderFinishes(reader, 0, kNewText);
  EXPECT_EQ(0, storetest::finishChild(reader));
}

TEST_F(StoreLockTest, PlainReadersShareTheFile) {
  writeStoreFile(kName, kSampleText);
  int holder = ::open(storePath(kName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A read that asked for an exclusive lock would block on this shared one and run out of the 10
  // seconds below.
  ASSERT_EQ(0, ::flock(holder, LOCK_SH));
  Child reader = startReader();
  uint32_t value = 0;
  std::string text;
  // Takes the ready report, which expectReaderWaits does in the other tests.
  ASSERT_TRUE(awaitReport(reader.fd, kFinishMs, value, text));
  expectReaderFinishes(reader, 0, kSampleText);
  ::close(holder);
  EXPECT_EQ(0, storetest::finishChild(reader));
}

TEST_F(StoreLockTest, ReadForUpdateOfEmptyFileKeepsItLocked) {
  kvctest::writeFile(storePath(kName), "");
  storetest::HeldFile document;
  std::string text = "previous";
  // 0x301 comes back with the file open and locked, so this status does not free the caller from
  // closing the handle.
  ASSERT_EQ(0x301u,
            store.read(kName, text, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
  EXPECT_EQ("previous", text);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "Found empty file:" + storePath(kName) +
                                                ": it holds no subdomain; the next commit of its "
                                                "subdomain removes or writes it."));
  ASSERT_NE(-1, document.documentFileHandle);
  EXPECT_FALSE(storetest::canLockShared(storePath(kName)));

  Child reader = startReader();
  expectReaderWaits(reader);
  EXPECT_EQ(0u, KVCacheStore::closeKVCDocumentFileHandle(&document.documentFileHandle));
  EXPECT_EQ(-1, document.documentFileHandle);
  // The file is still empty, so the reader gets the same status, and its text stays as empty as it
  // began.
  expectReaderFinishes(reader, 0x301, "");
  EXPECT_EQ(0, storetest::finishChild(reader));
}

TEST_F(StoreLockTest, ReadForUpdateHoldsTheFileUntilItsWriteEnds) {
  writeStoreFile(kName, kSampleText);
  storetest::HeldFile document;
  // YQ== is the Base64 of a, so the subdomain and the file name agree.
  document.subDomainID = "a";
  std::string current;
  ASSERT_EQ(0u,
            store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);
  EXPECT_EQ(kSampleText, current);
  ASSERT_NE(-1, document.documentFileHandle);

  Child reader = startReader();
  expectReaderWaits(reader);
  std::string text = kNewText;
  // The write works under the lock that the read took and then ends it, which is what lets the
  // reader go on.
  ASSERT_EQ(0u, store.createCacheDocWithData(kName, text, &document.hold));
  EXPECT_EQ(-1, document.documentFileHandle);
  expectReaderFinishes(reader, 0, kNewText);
  EXPECT_EQ(0, storetest::finishChild(reader));
}

TEST_F(StoreLockTest, SecondUpdaterWaitsForTheFirst) {
  writeStoreFile(kName, kSampleText);
  storetest::HeldFile document;
  document.subDomainID = "a";
  std::string current;
  ASSERT_EQ(0u,
            store.read(kName, current, KVCacheStore::ReadMode::ForUpdate, &document.hold).status);

  Child updater = storetest::startChild([this](int fd) {
    report(fd, kReady);
    storetest::HeldFile other;
    std::string text;
    KVCacheStatus status =
        store.read(kName, text, KVCacheStore::ReadMode::ForUpdate, &other.hold).status;
    report(fd, status, text);
    KVCacheStore::closeKVCDocumentFileHandle(&other.documentFileHandle);
    return 0;
  });
  expectReaderWaits(updater);
  std::string text = kNewText;
  ASSERT_EQ(0u, store.createCacheDocWithData(kName, text, &document.hold));
  // The second updater gets the first one's result and not the text from before it, so a change
  // built on it would not undo the first.
  expectReaderFinishes(updater, 0, kNewText);
  EXPECT_EQ(0, storetest::finishChild(updater));
  EXPECT_EQ(sealed(kNewText), readFile(storePath(kName)));
}

}  // namespace

namespace {

// Holds LOCK_EX on a file through an open file of its own, as another
// process would, for the life of the object.
class LockHolder {
 public:
  // flock grants LOCK_EX on a read-only descriptor too. The lock also blocks a store in the same
  // process, because the store opens the file separately.
  explicit LockHolder(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY)) {
    EXPECT_EQ(0, ::flock(m_fd, LOCK_EX));
  }
  // Closing the only descriptor releases the lock.
  ~LockHolder() { ::close(m_fd); }

 private:
  int m_fd;
};

class StoreLockTimeoutTest : public storetest::StoreTest {
 protected:
  void TearDown() override {
    // The bound belongs to the process and not to the fixture, so it would outlast the test.
    KVCacheSetLockTimeout(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS);
    storetest::StoreTest::TearDown();
  }
};

// Each test runs in a process of its own: nothing has set the bound yet, so
// no other process can make a plain program's call wait without end.
TEST_F(StoreLockTimeoutTest, LockWaitsAreBoundedUntilTheProgramChoosesOtherwise) {
  EXPECT_EQ(kvc_platform::lockTimeout(), KVCACHE_DEFAULT_LOCK_TIMEOUT_MS);
  EXPECT_EQ(KVCACHE_DEFAULT_LOCK_TIMEOUT_MS, 30000u);
}

TEST_F(StoreLockTimeoutTest, BoundedWaitsGiveUpWithTheHoldersFileNamed) {
  // The file must be written before the lock is taken, or this write would wait for the holder
  // too.
  writeStoreFile(kName, kSampleText);
  LockHolder holder(storePath(kName));
  // The holder stays for the whole test, so the three cases each wait the full 150 ms, about 450
  // ms together.
  ASSERT_EQ(0u, KVCacheSetLockTimeout(150));
  struct Case {
    const char* name;
    std::function<KVCacheStatus()> run;
  };
  const Case cases[] = {
      {"plain read",
       [&] {
         std::string text;
         return store.read(kName, text, KVCacheStore::ReadMode::Plain).status;
       }},
      {"read for update",
       [&] {
         storetest::HeldFile document;
         std::string text;
         KVCacheStatus status =
             store.read(kName, text, KVCacheStore::ReadMode::ForUpdate, &document.hold).status;
         // Giving up must leave no handle, so the caller has nothing to close.
         EXPECT_EQ(-1, document.documentFileHandle);
         return status;
       }},
      {"write",
       [&] {
         // No read came first, so the write has to get the lock itself.
         storetest::HeldFile document;
         document.subDomainID = "a";
         std::string text = kNewText;
         return store.createCacheDocWithData(kName, text, &document.hold);
       }},
  };
  for (const Case& c : cases) {
    kvctest::clearLog();
    EXPECT_EQ(0x30Cu, c.run()) << c.name;
    EXPECT_TRUE(kvctest::loggedContaining("ERROR:Gave up waiting 150 ms for the lock on the file:" +
                                          storePath(kName) + ": another process holds its lock."))
        << c.name;
  }
  EXPECT_EQ(sealed(kSampleText), readFile(storePath(kName)));
}

TEST_F(StoreLockTimeoutTest, ANonWaitingLockFailsAtOnceWhileTheFileIsHeld) {
  writeStoreFile(kName, kSampleText);
  int folder = kvc_platform::openFolder(storeFolder().c_str());
  ASSERT_GE(folder, 0);
  int fd = kvc_platform::openStoreFile(folder, kName, kvc_platform::OpenMode::ReadOnly, 0, nullptr);
  ASSERT_GE(fd, 0);
  {
    LockHolder holder(storePath(kName));
    // The errno value tells a held lock from a real failure, and has to be read before another
    // call can change it.
    EXPECT_EQ(-1, kvc_platform::tryLockShared(fd));
    EXPECT_EQ(EWOULDBLOCK, errno);
  }
  // The same descriptor succeeds once the holder's scope has ended, so the refusal did not spoil
  // it.
  EXPECT_EQ(0, kvc_platform::tryLockShared(fd));
  kvc_platform::closeFile(fd);
  kvc_platform::closeFile(folder);
}

}  // namespace
