// Entries planted at a store file's name, met through the built binary:
// list, keys, features and dump name the subdomain they cannot read and
// exit 1 (none exits 0 while hiding one), verify says what is wrong and what
// the next commit does, set and set-feature replace the entry, and delete
// removes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CliRunner.h"
#include "api/KVCacheSessionInterface.h"
#include "store/KVCacheStore.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

enum class Plant { Fifo, Symlink, HardLink, FilledFolder, Lease };

struct PlantCase {
  const char* name;
  Plant plant;
  const char* verdict;  // verify's words after "cannot be used: it "
};

// The verdicts differ in what the next commit does: a FIFO or a symbolic link is removed, while a
// file with a second link, a filled folder or a leased file is moved aside. Each text must match
// verify's output word for word.
const PlantCase kCases[] = {
    {"FIFO", Plant::Fifo,
     "is a FIFO, socket or device; the next commit of its subdomain removes it"},
    {"symlink", Plant::Symlink, "is a symbolic link; the next commit of its subdomain removes it"},
    {"hard link", Plant::HardLink,
     "has more than one link; the next commit of its subdomain moves it aside to a damaged name"},
    {"folder with entries", Plant::FilledFolder,
     "is a folder with entries in it; the next commit of its subdomain moves it aside to a "
     "damaged name"},
    {"lease", Plant::Lease,
     "is held under a lease by another process; the next commit of its subdomain moves it "
     "aside to a damaged name"},
};

// The name is asked of the library, so the tests do not repeat its encoding. EXPECT is used
// because ASSERT cannot return from a function with a result; on failure the name returned may be
// unusable.
std::string storeName(const std::string& subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(store.getCacheDocFileName(subdomain.c_str(), name), KVC_STATUS_OK);
  return name;
}

class CliPlantedEntriesTest : public CliTest {
 protected:
  // The base class goes first because ok() needs its store. SIGIO is ignored before any lease is
  // taken, since its default action would end the test process when another process opens the
  // leased file.
  void SetUp() override {
    CliTest::SetUp();
    ::signal(SIGIO, SIG_IGN);  // a lease this process holds is being broken
    // A healthy neighbour that must stay listed, and a feature so that the features document
    // exists and can be replaced by a planted entry.
    ok({"set", "other", "k", "v"});
    ok({"set-feature", "other", "f", "1"});
  }
  void TearDown() override {
    // Closed while SIGIO is still ignored, so a lease being broken late cannot end the process
    // once the default action is back.
    release();
    ::signal(SIGIO, SIG_DFL);
    CliTest::TearDown();
  }
  // Puts the entry at path (a store file), keeping what it held elsewhere.
  void plant(Plant kind, const std::string& path) {
    // The counter keeps the names apart when one test plants several entries: "kept-0", then
    // "kept-1". An ASSERT that fails in here leaves only this function, not the test that called
    // it.
    const std::string kept = root() + "/kept-" + std::to_string(m_round++);
    switch (kind) {
      case Plant::Fifo:
        // mkfifo fails if the name is taken, so the store file has to go first.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        break;
      case Plant::Symlink:
        // The link leads to the intact document, so following it would read well; the commands
        // must object to the link itself.
        ASSERT_EQ(::rename(path.c_str(), kept.c_str()), 0);
        ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
        break;
      case Plant::HardLink:
        // The content stays as it was and only the link count rises to 2.
        ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
        break;
      case Plant::FilledFolder:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
        // With a file inside, the folder cannot be removed by a plain rmdir.
        kvctest::writeFile(path + "/inside", "x");
        break;
      case Plant::Lease:
        // Every open by another process fails while this one holds it.
        m_leased = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(m_leased, 0);
        // The kernel grants a write lease only while nobody else has the file open. Closing the
        // descriptor gives it up.
        ASSERT_EQ(::fcntl(m_leased, F_SETLEASE, F_WRLCK), 0);
        break;
    }
  }
  // May be called repeatedly or with no lease held, since -1 marks that there is nothing to close;
  // the tests call it each round and TearDown calls it again.
  void release() {
    if (m_leased >= 0) ::close(m_leased);
    m_leased = -1;
  }

 private:
  int m_round = 0;
  int m_leased = -1;
};

TEST_F(CliPlantedEntriesTest, ReadsNameTheSubdomainAndExitOneUntilASetReplacesTheEntry) {
  int round = 0;
  for (const PlantCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh subdomain per round keeps what an earlier round moved aside out of this one.
    const std::string app = "app" + std::to_string(round++);
    ok({"set", app, "k", "before"});
    const std::string path = storePath(storeName(app));
    plant(c.plant, path);

    CliResult list = run({"list"});
    EXPECT_EQ(list.exitCode, 1) << list;
    // The exit code reports the unreadable entry, yet the healthy subdomain is still printed.
    EXPECT_NE(list.out.find("other\n"), std::string::npos) << list;
    EXPECT_NE(list.err.find("kvcache: left out of the list: '" + app +
                            "': its store file cannot be read: status 0x30C"),
              std::string::npos)
        << list;
    CliResult keys = run({"keys", app});
    EXPECT_EQ(keys.exitCode, 1) << keys;
    EXPECT_NE(keys.err.find(path), std::string::npos) << keys;
    CliResult dump = run({"dump"});
    EXPECT_EQ(dump.exitCode, 1) << dump;
    EXPECT_NE(dump.err.find("kvcache: left out of the dump: '" + app + "'"), std::string::npos)
        << dump;
    CliResult verify = run({"verify"});
    EXPECT_EQ(verify.exitCode, 1) << verify;
    EXPECT_NE(verify.out.find(storeName(app) + ": cannot be used: it " + c.verdict +
                              " (subdomain '" + app + "')\n"),
              std::string::npos)
        << verify;

    // The commit has to succeed with the planted entry still in place, so the lease is released
    // only afterwards.
    ok({"set", app, "k", "after"});
    release();
    EXPECT_EQ(ok({"get", app, "k"}).out, "after\n");
    EXPECT_NE(ok({"list"}).out.find(app + "\n"), std::string::npos);
  }
}

TEST_F(CliPlantedEntriesTest, AnUnusableFeaturesDocumentIsNamedAndSetFeatureReplacesIt) {
  for (const PlantCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // One document holds the features of all subdomains, so planting at its name affects "other"
    // too. Each round ends with set-feature putting a regular file back, which the next plant()
    // call needs.
    const std::string features = storePath(storeName("__kvc_features__"));
    plant(c.plant, features);
    CliResult list = run({"list"});
    EXPECT_EQ(list.exitCode, 1) << list;
    EXPECT_NE(list.err.find("kvcache: left out of the list: the features document: its store "
                            "file cannot be read"),
              std::string::npos)
        << list;
    CliResult read = run({"features", "other"});
    EXPECT_EQ(read.exitCode, 1) << read;
    EXPECT_NE(read.err.find(features), std::string::npos) << read;
    // A subdomain with features only may be in it: keys must not say "not found".
    CliResult keys = run({"keys", "onlyfeatures"});
    EXPECT_EQ(keys.exitCode, 1) << keys;
    EXPECT_NE(keys.err.find(features), std::string::npos) << keys;

    ok({"set-feature", "other", "f", "2"});
    release();
    EXPECT_EQ(ok({"features", "other"}).out, "f 2\n");
  }
}

TEST_F(CliPlantedEntriesTest, DeleteRemovesThePlantedEntry) {
  int round = 0;
  for (const PlantCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string app = "gone" + std::to_string(round++);
    ok({"set", app, "k", "v"});
    const std::string path = storePath(storeName(app));
    plant(c.plant, path);
    ok({"delete", app});
    release();
    struct stat st;
    // lstat looks at the name itself; stat would follow a symbolic link that was left there and
    // judge its target.
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "still at the subdomain's name";
    EXPECT_EQ(run({"get", app, "k"}).exitCode, 1);
  }
}

}  // namespace
