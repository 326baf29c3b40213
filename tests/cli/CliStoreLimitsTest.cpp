// Store files the library will not read, or reads only in part, met
// through the built binary: a file over the size limit and one whose
// document a NUL byte cuts short are refused by every read, named by the
// listings, left in place by every commit and removed by deleting their
// subdomain; a NUL byte after the document's end is not read; an empty file
// (left by a first commit a power cut interrupted) is no file.  No other
// subdomain changes in any case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "store/KVCacheStore.h"

namespace {

using clitest::CliResult;
using clitest::CliTest;

enum class Damage { TooLarge, NulInside, NulAfterEnd, Empty };

std::string storeName(const std::string& subdomain) {
  KVCacheStore store;
  std::string name;
  EXPECT_EQ(store.getCacheDocFileName(subdomain.c_str(), name), KVC_STATUS_OK);
  return name;
}

// What each command does with the file.  Exit codes; texts that must appear.
struct LimitCase {
  const char* name;
  Damage damage;
  int get;
  const char* getOut;  // stdout of "get app a"
  int list;            // "list" (and "dump")
  bool listed;         // app is listed
  int verify;
  int set;       // "set app b 2"
  bool written;  // the set's commit wrote the file (else it is unchanged)
};

const LimitCase kCases[] = {
    {"over the size limit", Damage::TooLarge, 3, "", 1, false, 1, 3, false},
    {"NUL inside the document", Damage::NulInside, 3, "", 1, false, 1, 3, false},
    {"NUL after the document's end", Damage::NulAfterEnd, 0, "1\n", 0, true, 1, 0, true},
    {"empty file", Damage::Empty, 1, "", 0, false, 0, 0, true},
};

// Every entry of folder except those of the subdomain's store file.
std::map<std::string, std::string> othersOf(const std::string& folder, const std::string& name) {
  std::map<std::string, std::string> entries = clitest::snapshotFolder(folder);
  for (auto it = entries.begin(); it != entries.end();)
    it = it->first.compare(0, name.size(), name) == 0 ? entries.erase(it) : std::next(it);
  return entries;
}

class CliStoreLimitsTest : public CliTest {
 protected:
  // Damages the store file at path (which holds keys a and z); the text a
  // read must name: the NUL's offset, or the size.
  std::string damage(Damage kind, const std::string& path) {
    std::string text = kvctest::readFile(path);
    switch (kind) {
      case Damage::TooLarge: {
        // The sealed text, then a hole up to one byte over the limit.
        int fd = ::open(path.c_str(), O_WRONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, KVCacheStore::kMaxStoreFileSize + 1), 0);
        ::close(fd);
        return "holds " + std::to_string(KVCacheStore::kMaxStoreFileSize + 1) +
               " bytes, more than the " + std::to_string(KVCacheStore::kMaxStoreFileSize) +
               " a store file may hold";
      }
      case Damage::NulInside: {
        const size_t at = text.find("\">1</key>");
        EXPECT_NE(at, std::string::npos);
        text[at + 2] = '\0';  // the value of a
        kvctest::writeFile(path, text);
        return "holds a NUL byte at offset " + std::to_string(at + 2);
      }
      case Damage::NulAfterEnd:
        kvctest::writeFile(path, text + std::string("\0<junk", 6));
        return "its document ends at a NUL byte at offset " + std::to_string(text.size());
      case Damage::Empty:
        kvctest::writeFile(path, "");
        return "empty";
    }
    return "";
  }
  struct FileState {
    off_t size = -1;
    ino_t inode = 0;
    std::string head;  // the first 4 KiB
  };
  static FileState stateOf(const std::string& path) {
    FileState state;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return state;
    state.size = st.st_size;
    state.inode = st.st_ino;
    state.head = kvctest::readFile(path).substr(0, 4096);
    return state;
  }
};

TEST_F(CliStoreLimitsTest, EveryCommandMeetsTheFileAsItCanBeReadAndNoOtherSubdomainChanges) {
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    CliTest::TearDown();
    CliTest::SetUp();
    ok({"set", "other", "o", "2"});
    ok({"set-feature", "other", "f", "1"});
    ok({"set", "app", "a", "1"});
    ok({"set", "app", "z", "9"});
    const std::string name = storeName("app");
    const std::string path = storePath(name);
    const std::string words = damage(c.damage, path);
    const auto others = othersOf(storeFolder(), name);
    const FileState before = stateOf(path);

    CliResult get = run({"get", "app", "a"});
    EXPECT_EQ(get.exitCode, c.get) << get;
    EXPECT_EQ(get.out, c.getOut) << get;
    if (c.get == 3) {
      EXPECT_NE(get.err.find(words), std::string::npos) << get;
    }
    if (c.damage == Damage::Empty) {
      EXPECT_EQ(get.err.find("empty"), std::string::npos) << get;
    }

    CliResult list = run({"list"});
    EXPECT_EQ(list.exitCode, c.list) << list;
    EXPECT_EQ(list.out, c.listed ? "app\nother\n" : "other\n") << list;
    EXPECT_EQ(list.err.empty(), c.list == 0) << list;
    if (c.list != 0) {
      EXPECT_NE(list.err.find("left out of the list: 'app': its store file cannot be read"),
                std::string::npos)
          << list;
    }
    CliResult dump = run({"dump"});
    EXPECT_EQ(dump.exitCode, c.list) << dump;
    EXPECT_EQ(
        dump.out.find("\"app\": {\n    \"a\": \"1\",\n    \"z\": \"9\"\n  }") != std::string::npos,
        c.listed)
        << dump;
    EXPECT_NE(dump.out.find("\"o\": \"2\""), std::string::npos) << dump;
    EXPECT_EQ(dump.err.empty(), c.list == 0) << dump;

    CliResult verify = run({"verify"});
    EXPECT_EQ(verify.exitCode, c.verify) << verify;
    const size_t line = verify.out.find(name + ": ");
    ASSERT_NE(line, std::string::npos) << verify;
    const std::string verdict = verify.out.substr(line, verify.out.find('\n', line) - line);
    EXPECT_NE(verdict.find(words), std::string::npos) << verdict;
    EXPECT_NE(verify.out.find(storeName("other") + ": ok"), std::string::npos) << verify;

    // Nothing so far changed the file or set it aside.
    FileState now = stateOf(path);
    EXPECT_EQ(now.size, before.size);
    EXPECT_EQ(now.inode, before.inode);
    EXPECT_EQ(now.head, before.head);
    EXPECT_EQ(clitest::snapshotFolder(storeFolder()).size(), others.size() + 2)
        << "only the file and its journal are the subdomain's";

    CliResult set = run({"set", "app", "b", "2"});
    EXPECT_EQ(set.exitCode, c.set) << set;
    now = stateOf(path);
    if (c.written) {
      const std::string text = kvctest::readFile(path);
      EXPECT_EQ(text.find('\0'), std::string::npos) << "the commit wrote the whole file";
      EXPECT_EQ(ok({"get", "app", "b"}).out, "2\n");
      EXPECT_EQ(run({"get", "app", "a"}).out, c.damage == Damage::Empty ? "" : "1\n");
      EXPECT_NE(ok({"verify"}).out.find(name + ": ok"), std::string::npos);
    } else {
      EXPECT_NE(set.err.find(words), std::string::npos) << set;
      EXPECT_EQ(now.size, before.size);
      EXPECT_EQ(now.inode, before.inode);
      EXPECT_EQ(now.head, before.head);
    }
    EXPECT_EQ(othersOf(storeFolder(), name), others) << "another subdomain changed";

    // Deleting the subdomain removes the file, read or not.
    ok({"delete", "app"});
    struct stat st;
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "still at the subdomain's name";
    EXPECT_EQ(run({"get", "app", "a"}).exitCode, 1);
    ok({"set", "app", "a", "new"});
    EXPECT_EQ(ok({"get", "app", "a"}).out, "new\n");
    EXPECT_EQ(ok({"get", "other", "o"}).out, "2\n");
    EXPECT_EQ(ok({"features", "other"}).out, "f 1\n");
  }
}

}  // namespace
