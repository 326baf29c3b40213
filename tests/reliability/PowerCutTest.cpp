// Simulated power cuts at every step of real commits.
//
// Each workload is a store made with real files and one or two commits
// through the session interface, recorded by the power-cut layer.  For
// every step of the recording, every disk state the layer's model allows
// after a cut there (unflushed data dropped whole, kept, or torn at 512-byte
// sectors; unflushed folder entries dropped or kept) is written into a fresh
// store folder and read back by a new session: every subdomain's values,
// typed records and features must read exactly as before or exactly as
// after the interrupted commit (only as after once it returned), and no file
// may be moved aside.
//
// The same checks must find bad states when the flushes that make commits
// safe are hidden from the recording (PowerCutSelfCheckTest).
//
// Run size: KVCACHE_POWERCUT_LARGE=1 generates many more torn variants and
// combinations per cut (thousands of states per workload).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "api/KVCacheSessionInterface.h"
#include "platform/FileSystem.h"
#include "platform/PlatformFile.h"
#include "reliability/PowerCutSupport.h"
#include "reliability/ReliabilitySupport.h"
#include "store/KVCacheStore.h"
#include "support/ovu.h"
#include "testutil/TestStore.h"

namespace {

using kvcpower::commitWith;
using kvcpower::Workload;

std::string keyName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "key-%04d", i);
  return name;
}

std::string valueOf(const std::string& tag, int i, size_t length) {
  std::string value = tag + "-" + std::to_string(i) + "-";
  while (value.size() < length) value += static_cast<char>('a' + (value.size() + i) % 26);
  return value.substr(0, length);
}

void setKeys(KVCacheSessionRef session, const char* subdomain, int from, int to,
             const std::string& tag, size_t length) {
  for (int i = from; i < to; ++i)
    EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(session, subdomain, keyName(i).c_str(),
                                             valueOf(tag, i, length).c_str()));
}

KVCRadavaData radava(int version) {
  static std::string serial, display, product, language;
  serial = "SN-" + std::to_string(version) + "-0042";
  display = "DSN-" + std::to_string(version);
  product = std::to_string(version) + ".0.1";
  language = version % 2 == 0 ? "de_DE" : "en_US";
  KVCRadavaData data = {};
  data.productID = 100 + version;
  data.serialNumber = &serial[0];
  data.displaySerialNumber = &display[0];
  data.scenarioKey = 7 * version;
  data.productVersion = &product[0];
  data.platform = 2;
  data.language = &language[0];
  data.isTryAndBuy = version % 2;
  data.customerID = 9000u + static_cast<uint32_t>(version);
  return data;
}

asnInst_InstallerProductInfo installerInfo(int version) {
  asnInst_InstallerProductInfo info = {};
  info.ProductIdentifier = static_cast<uint16_t>(300 + version);
  info.ProductRevision = 40u + static_cast<uint32_t>(version);
  info.ProductPlatforms.Control = 1;
  info.ProductPlatforms.FlagBytes[0] = 0x5a;
  info.SeatNumber = 25;
  info.Expiration.ExpirationType = 2;
  info.Expiration.ExpirationValue = 86400u * static_cast<uint32_t>(version);
  info.CustomerIdentifier = 77;
  return info;
}

void setFeatures(KVCacheSessionRef session, const char* subdomain,
                 const std::vector<std::pair<std::string, int32_t>>& list) {
  std::vector<KVCFeatureRecord> records(list.size());
  std::vector<KVCFeatureRecord*> pointers;
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    ids.push_back(list[i].first);
    records[i].featureID = &ids.back()[0];
    records[i].status = list[i].second;
    pointers.push_back(&records[i]);
  }
  pointers.push_back(nullptr);
  KVCFeatures features = {pointers.data()};
  EXPECT_EQ(KVC_STATUS_OK, KVCacheSetFeatures(session, subdomain, &features));
}

// alpha: 120 keys (a file of some 20 sectors), beta: 10 keys, both committed.
void baseStore() {
  ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
              setKeys(s, "alpha", 0, 120, "a", 20);
              setKeys(s, "beta", 0, 10, "b", 30);
            }));
}

const std::vector<std::string> kSubdomains = {"alpha", "beta", "gamma", "many"};

// Every tenth key of alpha gets a new value of the same length, so that the
// changes are spread over the whole file.
Workload setKeepingSize() {
  return {"SetKeepingSize", kSubdomains, baseStore, {[] {
            return commitWith([](KVCacheSessionRef s) {
              for (int i = 0; i < 120; i += 10) setKeys(s, "alpha", i, i + 1, "z", 20);
            });
          }}};
}

Workload setGrowing() {
  return {"SetGrowing", kSubdomains, baseStore, {[] {
            return commitWith([](KVCacheSessionRef s) { setKeys(s, "alpha", 120, 180, "g", 40); });
          }}};
}

Workload setShrinking() {
  return {"SetShrinking",
          kSubdomains,
          [] {
            baseStore();
            ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
                        KVCacheSetValue(s, "alpha", "big", std::string(4000, 'B').c_str());
                      }));
          },
          {[] {
            return commitWith([](KVCacheSessionRef s) {
              EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(s, "alpha", "big", "small"));
            });
          }}};
}

Workload deleteManyKeys() {
  return {
      "Delete1000Keys",
      kSubdomains,
      [] {
        baseStore();
        ASSERT_EQ(KVC_STATUS_OK,
                  commitWith([](KVCacheSessionRef s) { setKeys(s, "many", 0, 1100, "m", 12); }));
      },
      {[] {
        return commitWith([](KVCacheSessionRef s) {
          for (int i = 0; i < 1000; ++i)
            EXPECT_EQ(KVC_STATUS_OK, KVCacheDeleteKeyInSubDomain(s, "many", keyName(i).c_str()));
        });
      }}};
}

Workload firstCommit() {
  return {"FirstCommitOfNewSubdomain", kSubdomains, baseStore, {[] {
            return commitWith([](KVCacheSessionRef s) { setKeys(s, "gamma", 0, 80, "c", 25); });
          }}};
}

// No store folder yet: the commit creates the maker's folder, the store
// folder and the file.
Workload firstCommitOnANewMachine() {
  return {"FirstCommitOnANewMachine", kSubdomains, [] {}, {[] {
            return commitWith([](KVCacheSessionRef s) { setKeys(s, "alpha", 0, 40, "n", 20); });
          }}};
}

Workload deleteKey() {
  return {"DeleteKey", kSubdomains, baseStore, {[] {
            return commitWith([](KVCacheSessionRef s) {
              EXPECT_EQ(KVC_STATUS_OK, KVCacheDeleteKeyInSubDomain(s, "alpha", keyName(3).c_str()));
            });
          }}};
}

// What a crash left of alpha: its file and journal, and how a store read
// of the file went.
struct Leftover {
  const kvcrel::FileReading& reading;
  const std::string& file;
  const std::string& journal;
};

// Records the growing set on the base store and puts in place the first
// state of a cut (the latest cuts first) that fits: what the restarted
// machine finds.
void storeLeftByACrash(bool (*fits)(const Leftover&), const char* what) {
  baseStore();
  std::string folder;
  ASSERT_TRUE(getKVCFolderPath(folder));
  std::string root;
  {
    char buffer[kOVU_PATH_MAX + 1] = {};
    ASSERT_NE(nullptr, ovu_common_files_dir(buffer));
    root = buffer;
  }
  Workload growing = setGrowing();
  growing.setup = [] {};
  kvcpower::Recording earlier = kvcpower::record(growing, root);
  ASSERT_EQ(1u, earlier.statuses.size());
  ASSERT_EQ(KVC_STATUS_OK, earlier.statuses[0]);
  std::string alpha;
  {
    KVCacheStore store;
    ASSERT_EQ(KVC_STATUS_OK, store.getCacheDocFileName("alpha", alpha));
  }
  bool found = false;
  for (size_t k = earlier.layer->steps(); k > 0 && !found; --k) {
    earlier.layer->forEachStateAfter(
        k, kvcpower::cutOptions(), [&](const kvc_platform::PowerCutFileSystem::DiskState& state) {
          kvcpower::clearFolder(root);
          if (!kvc_platform::PowerCutFileSystem::materialise(state, root)) return true;
          const std::string file = kvctest::readFile(folder + "/" + alpha);
          const std::string journal = kvctest::readFile(folder + "/" + alpha + ".journal");
          for (const kvcrel::FileReading& reading : kvcrel::inspectStore(folder))
            if (reading.fileName == alpha && reading.parseStatus == KVC_STATUS_OK &&
                fits(Leftover{reading, file, journal}))
              found = true;
          return !found;
        });
  }
  ASSERT_TRUE(found) << "no cut left " << what;
}

// A commit of values spread over alpha's file after a crash.  The store a
// crash left is what the restarted machine finds: durable, so the setup is
// not recorded.
Workload commitAfterACrash(const char* name, void (*setup)()) {
  Workload workload{name, kSubdomains, setup, {[] {
                      return commitWith([](KVCacheSessionRef s) {
                        for (int i = 5; i < 120; i += 10) setKeys(s, "alpha", i, i + 1, "j", 20);
                      });
                    }}};
  workload.recordSetup = false;
  return workload;
}

// The file torn while it was rewritten; its journal holds the new text.
Workload commitFindingJournal() {
  return commitAfterACrash("CommitFindingJournal", [] {
    storeLeftByACrash(
        [](const Leftover& left) { return left.reading.fromJournal && left.reading.fileTorn; },
        "a torn file beside a complete journal");
  });
}

// The journal torn while it was written; the file still holds its old,
// complete text.
Workload commitFindingTornJournal() {
  return commitAfterACrash("CommitFindingTornJournal", [] {
    storeLeftByACrash(
        [](const Leftover& left) {
          KVCacheStore store;
          std::string text;
          return !left.reading.fromJournal && !left.reading.fileTorn && !left.journal.empty() &&
                 left.journal != left.file && store.initialize() == KVC_STATUS_OK &&
                 !store.unsealVerified(left.journal, text);
        },
        "a torn journal beside a complete file");
  });
}

Workload twoCommits() {
  return {
      "TwoCommitsBackToBack",
      kSubdomains,
      baseStore,
      {[] { return commitWith([](KVCacheSessionRef s) { setKeys(s, "alpha", 5, 6, "t", 60); }); },
       [] {
         return commitWith([](KVCacheSessionRef s) {
           setKeys(s, "alpha", 6, 7, "u", 20);
           setKeys(s, "beta", 1, 2, "u", 20);
         });
       }}};
}

Workload deleteSubdomain() {
  return {"DeleteSubdomain", kSubdomains, baseStore, {[] {
            return commitWith([](KVCacheSessionRef s) {
              EXPECT_EQ(KVC_STATUS_OK, KVCacheDeleteSubDomain(s, "alpha"));
            });
          }}};
}

Workload deleteLastKey() {
  return {"DeleteLastKey",
          kSubdomains,
          [] {
            baseStore();
            ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
                        EXPECT_EQ(KVC_STATUS_OK, KVCacheSetValue(s, "gamma", "only", "one"));
                      }));
          },
          {[] {
            return commitWith([](KVCacheSessionRef s) {
              EXPECT_EQ(KVC_STATUS_OK, KVCacheDeleteKeyInSubDomain(s, "gamma", "only"));
            });
          }}};
}

Workload typedRecords() {
  return {"TypedRecords",
          kSubdomains,
          [] {
            baseStore();
            ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
                        KVCRadavaData data = radava(1);
                        EXPECT_EQ(KVC_STATUS_OK, KVCacheSetRadavaData(s, "alpha", &data));
                      }));
          },
          {[] {
            return commitWith([](KVCacheSessionRef s) {
              KVCRadavaData data = radava(2);
              EXPECT_EQ(KVC_STATUS_OK, KVCacheSetRadavaData(s, "alpha", &data));
              asnInst_InstallerProductInfo info = installerInfo(2);
              EXPECT_EQ(KVC_STATUS_OK, KVCacheSetASNRadavaData(s, "alpha", &info));
            });
          }}};
}

Workload features() {
  return {"Features",
          kSubdomains,
          [] {
            baseStore();
            ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
                        setFeatures(s, "beta", {{"export", 1}, {"print", 0}});
                      }));
          },
          {[] {
            return commitWith([](KVCacheSessionRef s) {
              std::vector<std::pair<std::string, int32_t>> list;
              for (int i = 0; i < 60; ++i) list.emplace_back("feature-" + std::to_string(i), i % 4);
              setFeatures(s, "alpha", list);
              EXPECT_EQ(KVC_STATUS_OK, KVCacheSetFeatureStatus(s, "beta", "print", 3));
            });
          }}};
}

// 185 bytes: a file name of 252 characters, whose journal gets the derived
// name (NAME.journal would not fit).
const std::string kLongSubdomain(185, 'L');

Workload longName() {
  Workload workload{"LongNameWithDerivedJournal",
                    {"alpha", "beta", kLongSubdomain},
                    [] {
                      baseStore();
                      ASSERT_EQ(KVC_STATUS_OK, commitWith([](KVCacheSessionRef s) {
                                  setKeys(s, kLongSubdomain.c_str(), 0, 60, "l", 30);
                                }));
                    },
                    {[] {
                      return commitWith([](KVCacheSessionRef s) {
                        for (int i = 0; i < 60; i += 7)
                          setKeys(s, kLongSubdomain.c_str(), i, i + 1, "m", 45);
                      });
                    }}};
  return workload;
}

// A writer that knows no journal: under the file's LOCK_EX it reads alpha,
// adds a key in front of the others and writes the sealed text over the
// file in place, then flushes it.
KVCacheStatus commitWithoutJournal() {
  KVCacheStore store;
  std::string name, folder, text;
  if (store.initialize() != KVC_STATUS_OK || store.getCacheDocFileName("alpha", name) != 0 ||
      !getKVCFolderPath(folder) ||
      store.read(name, text, KVCacheStore::ReadMode::Plain).status != KVC_STATUS_OK)
    return KVC_STATUS_UNUSABLE_CONTENT;
  const std::string node = "<node id=\"alpha\">";
  const size_t at = text.find(node);
  if (at == std::string::npos) return KVC_STATUS_UNUSABLE_CONTENT;
  text.insert(at + node.size(), "<key id=\"foreign\">written without journal</key>");
  if (store.embedSignature(text) != KVC_STATUS_OK) return KVC_STATUS_UNUSABLE_CONTENT;
  const int dir = kvc_platform::openFolder(folder.c_str());
  const int fd = dir < 0 ? -1
                         : kvc_platform::openStoreFile(
                               dir, name.c_str(), kvc_platform::OpenMode::ReadWrite, 0, nullptr);
  bool written =
      fd >= 0 && kvc_platform::lockExclusive(fd) == 0 &&
      kvc_platform::writeAt(fd, text.data(), text.size(), 0) == static_cast<int64_t>(text.size()) &&
      kvc_platform::truncateFile(fd, static_cast<int64_t>(text.size())) == 0 &&
      kvc_platform::syncFile(fd) == 0;
  if (fd >= 0) kvc_platform::closeFile(fd);
  if (dir >= 0) kvc_platform::closeFile(dir);
  return written ? KVC_STATUS_OK : KVC_STATUS_UNUSABLE_CONTENT;
}

// This version's commit, one by a writer that knows no journal, and this
// version's again: nothing the second wrote is lost, whatever the journal
// of the first holds.
Workload mixedVersions() {
  Workload workload{
      "CommitByAWriterWithoutJournalInBetween",
      kSubdomains,
      baseStore,
      {[] { return commitWith([](KVCacheSessionRef s) { setKeys(s, "alpha", 3, 30, "v", 24); }); },
       commitWithoutJournal,
       [] {
         return commitWith([](KVCacheSessionRef s) { setKeys(s, "alpha", 50, 60, "w", 28); });
       }}};
  workload.unprotected = {1};
  return workload;
}

// What a workload does to the size of alpha's file (or many's): the
// workloads named after a size change must make it.
enum class SizeChange { Same, Grows, Shrinks, Any };

struct Case {
  Workload (*make)();
  SizeChange change;
  const char* watched;  // the subdomain whose file size is checked
};

const Case kCases[] = {
    {setKeepingSize, SizeChange::Same, "alpha"},
    {setGrowing, SizeChange::Grows, "alpha"},
    {setShrinking, SizeChange::Shrinks, "alpha"},
    {deleteManyKeys, SizeChange::Shrinks, "many"},
    {firstCommit, SizeChange::Any, "gamma"},
    {firstCommitOnANewMachine, SizeChange::Grows, "alpha"},
    {deleteKey, SizeChange::Shrinks, "alpha"},
    {commitFindingJournal, SizeChange::Any, "alpha"},
    {commitFindingTornJournal, SizeChange::Any, "alpha"},
    {twoCommits, SizeChange::Any, "alpha"},
    {deleteSubdomain, SizeChange::Any, "alpha"},
    {deleteLastKey, SizeChange::Any, "gamma"},
    {typedRecords, SizeChange::Grows, "alpha"},
    {features, SizeChange::Any, "__kvc_features__"},
    {longName, SizeChange::Grows, kLongSubdomain.c_str()},
    {mixedVersions, SizeChange::Grows, "alpha"},
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.make().name; }

long long storeFileSize(const std::string& folder, const char* subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(KVC_STATUS_OK, store.getCacheDocFileName(subdomain, name));
  struct stat st;
  return ::stat((folder + "/" + name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class PowerCutTest : public kvctest::TestStoreRoot, public ::testing::WithParamInterface<Case> {};

void report(const std::string& name, const kvcpower::Figures& figures) {
  std::printf(
      "power cut figures: %s steps=%zu cuts=%zu states=%zu bad=%zu (after return %zu), read by "
      "the tool %zu (of them %zu with an empty store file)\n",
      name.c_str(), figures.steps, figures.cuts, figures.states, figures.bad,
      figures.badAfterReturn, figures.toolStates, figures.toolWithEmpty);
}

TEST_P(PowerCutTest, EveryCutReadsAsBeforeOrAfter) {
  const Case& test = GetParam();
  Workload workload = test.make();
  const std::string folder = storeFolder();
  long long sizeBefore = -2;
  auto setup = workload.setup;
  workload.setup = [&] {
    setup();
    sizeBefore = storeFileSize(folder, test.watched);
  };
  kvcpower::Recording recording = kvcpower::record(workload, root());
  if (HasFatalFailure()) return;
  for (KVCacheStatus status : recording.statuses) ASSERT_EQ(KVC_STATUS_OK, status);
  const long long sizeAfter = storeFileSize(folder, test.watched);
  switch (test.change) {
    case SizeChange::Same:
      EXPECT_EQ(sizeBefore, sizeAfter);
      break;
    case SizeChange::Grows:
      EXPECT_LT(sizeBefore, sizeAfter);
      break;
    case SizeChange::Shrinks:
      EXPECT_GT(sizeBefore, sizeAfter);
      break;
    case SizeChange::Any:
      break;
  }
  // Each commit changed what the store reads (a workload that changes
  // nothing would prove nothing).
  for (size_t i = 1; i < recording.snapshots.size(); ++i)
    EXPECT_NE(recording.snapshots[i - 1], recording.snapshots[i]) << "commit " << i;
  ASSERT_GT(recording.layer->steps(), 0u);

  kvcpower::Figures figures =
      kvcpower::checkCuts(workload, recording, kvcpower::cutOptions(), root());
  report(workload.name, figures);
  if (std::getenv("KVCACHE_POWERCUT_STEPS") != nullptr)
    for (size_t k = 0; k < recording.layer->steps(); ++k)
      std::printf("  step %zu: %s\n", k, recording.layer->describeStep(k).c_str());
  EXPECT_EQ(0u, figures.bad);
  for (const std::string& example : figures.examples) ADD_FAILURE() << example;
  EXPECT_GT(figures.states, figures.cuts);
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerCutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.make().name;
                         });

// The checks must find the damage a commit does when the flushes that make
// it safe are missing.  A layer above the recording swallows chosen flushes
// (they still succeed, but never reach the recording, so the model treats
// what they covered as unflushed).
class FlushesHidden : public kvc_platform::FileSystem {
 public:
  FlushesHidden(kvc_platform::FileSystem& below, bool journals, bool folders)
      : m_below(below), m_journals(journals), m_folders(folders) {}
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    int fd = m_below.openAt(folder, name, flags, mode);
    if (fd < 0) return fd;
    const std::string text = name;
    const std::string suffix = ".journal";
    const bool journal = text.size() > suffix.size() &&
                         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (journal) m_journalFds.insert(fd);
    if ((flags & O_DIRECTORY) != 0) m_folderFds.insert(fd);
    return fd;
  }
  int close(int fd) override {
    m_journalFds.erase(fd);
    m_folderFds.erase(fd);
    return m_below.close(fd);
  }
  int sync(int fd) override {
    if (m_journals && m_journalFds.count(fd) != 0) return 0;
    if (m_folders && m_folderFds.count(fd) != 0) return 0;
    return m_below.sync(fd);
  }
  int dataSync(int fd) override {
    if (m_journals && m_journalFds.count(fd) != 0) return 0;
    if (m_folders && m_folderFds.count(fd) != 0) return 0;
    return m_below.dataSync(fd);
  }
  ssize_t readAt(int fd, void* b, size_t n, off_t o) override {
    return m_below.readAt(fd, b, n, o);
  }
  ssize_t writeAt(int fd, const void* b, size_t n, off_t o) override {
    return m_below.writeAt(fd, b, n, o);
  }
  int truncate(int fd, off_t length) override { return m_below.truncate(fd, length); }
  int stat(int fd, struct stat* st, kvc_platform::StatTimes times) override {
    return m_below.stat(fd, st, times);
  }
  int statAt(int folder, const char* name, struct stat* st, int flags,
             kvc_platform::StatTimes times) override {
    return m_below.statAt(folder, name, st, flags, times);
  }
  int lock(int fd, int operation) override { return m_below.lock(fd, operation); }
  int renameAt(int folder, const char* from, const char* to) override {
    return m_below.renameAt(folder, from, to);
  }
  int unlinkAt(int folder, const char* name, int flags) override {
    return m_below.unlinkAt(folder, name, flags);
  }
  int makeFolderAt(int folder, const char* name, mode_t mode) override {
    return m_below.makeFolderAt(folder, name, mode);
  }
  int changeMode(int fd, mode_t mode) override { return m_below.changeMode(fd, mode); }
  int controlFlags(int fd, int command, int argument) override {
    return m_below.controlFlags(fd, command, argument);
  }
  int listFolder(int folder, std::vector<std::string>& names) override {
    return m_below.listFolder(folder, names);
  }

 private:
  kvc_platform::FileSystem& m_below;
  bool m_journals;
  bool m_folders;
  std::set<int> m_journalFds;
  std::set<int> m_folderFds;
};

struct BrokenCase {
  Workload (*make)();
  bool journals;
  bool folders;
  const char* label;
};

const BrokenCase kBrokenCases[] = {
    // The file is rewritten while its new text is only in the page cache.
    {setGrowing, true, false, "JournalUnflushedWhileGrowing"},
    {setKeepingSize, true, false, "JournalUnflushedKeepingSize"},
    {setShrinking, true, false, "JournalUnflushedWhileShrinking"},
    {deleteManyKeys, true, false, "JournalUnflushedDeleting1000Keys"},
    // A new subdomain's name is never made durable, so a cut after the
    // commit returned loses it.
    {firstCommit, false, true, "FolderUnflushedOnFirstCommit"},
    // A deletion that returned comes back.
    {deleteSubdomain, false, true, "FolderUnflushedOnDeletion"},
};

void PrintTo(const BrokenCase& test, std::ostream* out) { *out << test.label; }

class PowerCutSelfCheckTest : public kvctest::TestStoreRoot,
                              public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(PowerCutSelfCheckTest, FindsBadStatesWhenFlushesAreMissing) {
  const BrokenCase& test = GetParam();
  Workload workload = test.make();
  kvcpower::Recording recording =
      kvcpower::record(workload, root(), [&](kvc_platform::FileSystem& below) {
        return new FlushesHidden(below, test.journals, test.folders);
      });
  if (HasFatalFailure()) return;
  for (KVCacheStatus status : recording.statuses) ASSERT_EQ(KVC_STATUS_OK, status);
  kvcpower::Figures figures =
      kvcpower::checkCuts(workload, recording, kvcpower::cutOptions(), root());
  report(std::string(test.label) + " (flushes hidden)", figures);
  EXPECT_GT(figures.bad, 0u);
  ASSERT_FALSE(figures.examples.empty());
  if (test.folders) {
    EXPECT_GT(figures.badAfterReturn, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Broken, PowerCutSelfCheckTest, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
