// The store folder (path, creation, check, listing) and the mapping between
// subdomains and store file names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "support/ovu.h"

namespace {

using kvctest::capturedLog;
using kvctest::logged;

// Checks a KVCacheStore against real folders and files below a test root: a test builds a folder
// state, calls the store, and compares the status, the output argument and the captured log. The
// mapping between subdomains and file names is tested on tables of strings. The folder tests take
// the path from getKVCFolderPath and make the parent folder themselves, because createStoreFolder
// makes just the last level. Output arguments often start with old content, which shows whether a
// call replaces, extends or leaves them.
class StoreFolderTest : public kvctest::TestStoreRoot {
 protected:
  KVCacheStore store;  // unkeyed: nothing here needs the key
};

struct NameCase {
  const char* subdomain;
  const char* fileName;
};

TEST_F(StoreFolderTest, SubdomainsBecomeFileNames) {
  const NameCase cases[] = {
      {"a", "YQ==.kvc"},
      {"settings", "c2V0dGluZ3M=.kvc"},
      {"???", "Pz8-.kvc"},  // minus where standard Base64 has a slash
      {"ab", "YWI=.kvc"},
  };
  for (const NameCase& c : cases) {
    std::string fileName = "old content";
    EXPECT_EQ(0u, store.getCacheDocFileName(c.subdomain, fileName)) << c.subdomain;
    EXPECT_EQ(c.fileName, fileName) << c.subdomain;
  }
  std::string fileName;
  // Null and empty input have codes of their own, 5 and 4, and neither writes a log line.
  EXPECT_EQ(5u, store.getCacheDocFileName(nullptr, fileName));
  EXPECT_EQ(4u, store.getCacheDocFileName("", fileName));
  EXPECT_TRUE(capturedLog().empty());
}

// A null subdomain means that the row says nothing about the output argument.
struct FileNameCase {
  const char* fileName;
  KVCacheStatus status;
  const char* subdomain;  // expected output on success, and after the decode failure
  bool decodeMessage;
};

TEST_F(StoreFolderTest, FileNamesBecomeSubdomains) {
  // QUJ= carries two spare bits after the B, 01 where the canonical QUI= has 00, and they are
  // ignored. The suffix is compared with its case and must end the name; abc.kvc passes that test
  // and fails later, since three characters are no whole Base64 group.
  const FileNameCase cases[] = {
      {"YQ==.kvc", 0, "a", false},
      {"c2V0dGluZ3M=.kvc", 0, "settings", false},
      {"Pz8-.kvc", 0, "???", false},
      {"QUJ=.kvc", 0, "AB", false},  // not the canonical QUI=, still accepted
      {".kvc", 4, nullptr, false},
      {"abc", 4, nullptr, false},
      {"YQ==.KVC", 4, nullptr, false},
      {"YQ==.kvc.damaged", 4, nullptr, false},
      {"abc.kvc", 4, "", true},
  };
  for (const FileNameCase& c : cases) {
    // The checks below count log lines, so what an earlier row logged must be gone.
    kvctest::clearLog();
    // The decode failure row expects an empty string here, so that failure clears the output
    // instead of leaving it.
    std::string subdomain = "previous";
    EXPECT_EQ(c.status, store.getSubdomainIDFromFileName(c.fileName, subdomain)) << c.fileName;
    if (c.subdomain != nullptr) {
      EXPECT_EQ(c.subdomain, subdomain) << c.fileName;
    }
    if (c.decodeMessage) {
      EXPECT_TRUE(logged(KVC_LOG_INFO, std::string("Failed to decode subdomain from file name:") +
                                           c.fileName + "\n"))
          << c.fileName;
      EXPECT_EQ(1u, capturedLog().size()) << c.fileName;
    } else {
      EXPECT_TRUE(capturedLog().empty()) << c.fileName;
    }
  }
}

TEST_F(StoreFolderTest, FolderPathCreatesNothing) {
  std::string path = "unchanged";
  ASSERT_TRUE(getKVCFolderPath(path));
  EXPECT_EQ(storeFolder(), path);
  // Folders are made by commits only, with their designed modes.
  EXPECT_FALSE(kvctest::fileExists(root() + "/Orlyn"));
  EXPECT_FALSE(kvctest::fileExists(storeFolder()));
}

TEST_F(StoreFolderTest, FolderPathFailsWithoutMachineWideFolder) {
  // A plain file where the machine-wide folder should be.
  std::string blocked = root() + "/blocked";
  kvctest::writeFile(blocked, "x");
  ovu_set_common_files_dir(blocked.c_str());
  std::string path;
  // The path is put together as text, so this succeeds even though a plain file is in the way. The
  // trouble shows up as 0x31B in the calls that need the folder.
  EXPECT_TRUE(getKVCFolderPath(path));
  EXPECT_EQ(blocked + "/Orlyn/KVCache", path);
  EXPECT_EQ(0x31Bu, store.isValid());
  std::vector<std::string> names;
  EXPECT_EQ(0x31Bu, store.getAllKvCFileDocumentNames(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(StoreFolderTest, MissingFolderIsReportedThenCreatedWithModeForEveryUser) {
  // A failed listing must neither clear nor extend what the caller already had in the vector.
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(0x31Bu, store.isValid());
  EXPECT_TRUE(logged(KVC_LOG_INFO, "cache store does not exits"));
  EXPECT_EQ(0x31Bu, store.getAllKvCFileDocumentNames(names));
  EXPECT_EQ(std::vector<std::string>{"kept"}, names);

  std::string folder;
  ASSERT_TRUE(getKVCFolderPath(folder));
  ASSERT_EQ(0, ::mkdir((root() + "/Orlyn").c_str(), 0755));
  // With this mask a plain mkdir asking for 0777 would end at 0700, so the 0777 checked below
  // proves that the mask does not limit the folder's mode.
  mode_t previous = ::umask(077);
  // The status is kept and asserted later: an ASSERT that failed here would leave the test with
  // the process-wide mask still changed.
  KVCacheStatus created = store.createStoreFolder(folder.c_str());
  ::umask(previous);
  ASSERT_EQ(0u, created);
  EXPECT_EQ(0777u, kvctest::fileMode(folder));
  EXPECT_EQ(0u, store.isValid());

  // An existing folder is left as it is.
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
  EXPECT_EQ(0u, store.createStoreFolder(folder.c_str()));
  EXPECT_EQ(0755u, kvctest::fileMode(folder));
}

TEST_F(StoreFolderTest, FolderThatCannotBeMadeGives30A) {
  std::string missingParent = root() + "/no/such/KVCache";
  // Two parent levels are absent here, and the call makes neither.
  EXPECT_EQ(0x30Au, store.createStoreFolder(missingParent.c_str()));
  EXPECT_FALSE(kvctest::fileExists(missingParent));
}

TEST_F(StoreFolderTest, ListingNamesEveryEntryDirectlyInside) {
  std::string folder;
  ASSERT_TRUE(getKVCFolderPath(folder));
  ASSERT_EQ(0, ::mkdir((root() + "/Orlyn").c_str(), 0755));
  ASSERT_EQ(0u, store.createStoreFolder(folder.c_str()));
  kvctest::writeFile(storePath("YQ==.kvc"), "x");
  kvctest::writeFile(storePath("notes.txt"), "x");
  ASSERT_EQ(0, ::mkdir(storePath("sub").c_str(), 0755));
  kvctest::writeFile(storePath("sub/inner.kvc"), "x");
  ASSERT_EQ(0, ::mkdir(storePath("sub/deeper").c_str(), 0755));

  // Listing appends: one old name plus three entries gives four. The text file and the subfolder
  // count as entries, while inner.kvc and deeper, one level down, do not.
  std::vector<std::string> names = {"kept"};
  ASSERT_EQ(0u, store.getAllKvCFileDocumentNames(names));
  ASSERT_EQ(4u, names.size());
  EXPECT_EQ("kept", names[0]);
  // A folder's entries come in no fixed order, so they are sorted before comparing; the old name
  // at index 0 is left out.
  std::vector<std::string> listed(names.begin() + 1, names.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{"YQ==.kvc", "notes.txt", "sub"}), listed);
}

TEST_F(StoreFolderTest, EmptyFolderListsNothing) {
  std::string folder;
  ASSERT_TRUE(getKVCFolderPath(folder));
  ASSERT_EQ(0, ::mkdir((root() + "/Orlyn").c_str(), 0755));
  ASSERT_EQ(0u, store.createStoreFolder(folder.c_str()));
  std::vector<std::string> names;
  // An empty folder is a success with no names, unlike a missing one, which gives 0x31B.
  EXPECT_EQ(0u, store.getAllKvCFileDocumentNames(names));
  EXPECT_TRUE(names.empty());
}

}  // namespace

// The process remembers the chain it walked; a change between two calls of
// one store, or of two, is noticed at the next call: the reads, listings
// and listed reads answer as if the chain were walked afresh.
TEST_F(StoreFolderTest, AFolderChangedBetweenTwoCallsIsNoticedAtTheNext) {
  const std::string maker = root() + "/Orlyn";
  const std::string elsewhere = root() + "/elsewhere";
  // An ASSERT inside the lambda leaves only the lambda: a failed command fails the test, but the
  // caller goes on.
  auto run = [](const std::string& command) { ASSERT_EQ(0, std::system(command.c_str())); };
  struct Case {
    const char* label;
    std::function<void()> change;
    KVCacheStatus read;     // of the file that was there
    KVCacheStatus listing;  // 0: lists what the folder now holds
  };
  std::vector<Case> cases = {
      {"Orlyn made writable by everybody", [&] { ASSERT_EQ(0, ::chmod(maker.c_str(), 0777)); },
       KVC_STATUS_OPEN_OR_LOCK_FAILED, KVC_STATUS_OPEN_OR_LOCK_FAILED},
      {"store folder removed", [&] { run("rm -rf '" + storeFolder() + "'"); },
       KVC_STATUS_NO_STORE_FILE, KVC_STATUS_STORE_MISSING},
      {"store folder replaced by an empty one",
       [&] {
         // The old folder is moved, not deleted, so the file lives on in it. A store that kept
         // using the folder it first found would still read the file instead of reporting it gone.
         run("mv '" + storeFolder() + "' '" + elsewhere + "'");
         ASSERT_EQ(0, ::mkdir(storeFolder().c_str(), 0777));
       },
       KVC_STATUS_NO_STORE_FILE, KVC_STATUS_OK},
  };
  // Only root can give a link to another user.
  if (::geteuid() == 0)
    cases.push_back({"store folder replaced by a link another user made",
                     [&] {
                       // The link leads to the real folder with the file in it, so simply
                       // following it would succeed. The lchown below changes the owner of the
                       // link itself and not of its target.
                       run("mv '" + storeFolder() + "' '" + elsewhere + "'");
                       ASSERT_EQ(0, ::symlink(elsewhere.c_str(), storeFolder().c_str()));
                       ASSERT_EQ(0, ::lchown(storeFolder().c_str(), 65534, 65534));
                     },
                     KVC_STATUS_OPEN_OR_LOCK_FAILED, KVC_STATUS_OPEN_OR_LOCK_FAILED});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The moved folder must go as well: with elsewhere still there, mv would put the store folder
    // inside it and not rename it.
    run("rm -rf '" + maker + "' '" + elsewhere + "'");
    ASSERT_EQ(0, ::mkdir(maker.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(storeFolder().c_str(), 0777));
    kvctest::writeFile(storePath("YQ==.kvc"), "<KVCInfo></KVCInfo>");
    std::string text;
    std::vector<std::string> names;
    ASSERT_EQ(0u, store.read("YQ==.kvc", text, KVCacheStore::ReadMode::Plain)
                      .status);  // the chain is known now
    ASSERT_EQ(0u, store.getAllKvCFileDocumentNames(names));
    c.change();
    KVCacheStore other;
    // One store used the chain before the change, the other is made after it; both must give the
    // same answers.
    for (KVCacheStore* reader : {&store, &other}) {
      EXPECT_EQ(c.read, reader->read("YQ==.kvc", text, KVCacheStore::ReadMode::Plain).status);
      names.clear();
      EXPECT_EQ(c.listing, reader->listForReading(names));
      // A listed read is tried only after a listing that worked. The file is not in the new
      // folder, so the status must equal that of the plain read.
      if (c.listing == KVC_STATUS_OK) {
        EXPECT_TRUE(names.empty()) << "the new folder is listed";
        EXPECT_EQ(c.read, reader->readListed("YQ==.kvc", text).status);
      }
      reader->endListing();
    }
  }
}
