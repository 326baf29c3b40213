// Shared test fixtures.
//
// TestStoreRoot: a fresh temporary folder installed as the machine-wide
// folder of the process (so the store folder is <root>/Orlyn/KVCache), and a
// log capture installed as the logging callback.  Both are undone when the
// fixture ends.  Forked children inherit both.
#ifndef KVCACHE_TESTS_TESTUTIL_TESTSTORE_H
#define KVCACHE_TESTS_TESTUTIL_TESTSTORE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KVCacheStatus.h"

namespace kvctest {

struct LogLine {
  KVCLogLevel level;
  std::string text;
};

// The lines logged since the last clearLog(), in order.  Process-wide.
const std::vector<LogLine>& capturedLog();
void clearLog();
// True when some captured line at level has exactly this text.
bool logged(KVCLogLevel level, const std::string& text);
// True when some captured line contains the fragment.
bool loggedContaining(const std::string& fragment);

// Makes a fresh temporary folder; removes it (recursively) on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

class TestStoreRoot : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // <root>
  const std::string& root() const { return m_root->path(); }
  // <root>/Orlyn/KVCache (not created by the fixture)
  std::string storeFolder() const;
  // <storeFolder>/<fileName>
  std::string storePath(const std::string& fileName) const;

 private:
  TempDir* m_root = nullptr;
};

// File helpers for tests.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path);  // permission bits
// The entries of a store folder, sorted, without the journals that are
// idle or empty (a journal rests idle between writes): what a session left
// behind.
std::vector<std::string> storeEntries(const std::string& folder);

// Runs command with the shell and appends its standard output to *output.
// Returns its exit status, or -1 when it could not be run or did not exit.
int runCommand(const std::string& command, std::string* output);

// Runs fn in a forked child and returns the child's exit status (0..255),
// or -1 when it did not exit normally.  The child exits with fn's result.
int runInChild(int (*fn)(void*), void* arg);

}  // namespace kvctest

#endif  // KVCACHE_TESTS_TESTUTIL_TESTSTORE_H
