// Runs the built kvcache binary as a child process and captures what it
// does: exit status, standard output and standard error, separately.
//
// The binary is $KVCACHE_BUILD_DIR/tools/kvcache.  CliTest is a fixture
// with a fresh temporary root; run() passes it as --root so that every
// command works on <root>/Orlyn/KVCache.
#ifndef KVCACHE_TESTS_CLI_CLIRUNNER_H
#define KVCACHE_TESTS_CLI_CLIRUNNER_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil/TestStore.h"

namespace clitest {

struct CliResult {
  int exitCode = -1;  // -1: the child did not exit normally
  std::string out;
  std::string err;
};

// The path of the kvcache binary; empty (with a test failure) when the
// build directory is not in the environment.
std::string toolPath();

// Runs the tool with exactly these arguments; input is fed on its stdin.
// With stdoutPath the child's stdout is that file (opened for writing,
// e.g. /dev/full) instead of a pipe, and out stays empty.
CliResult runTool(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& stdoutPath = "");

// Runs program with these arguments, as runTool does.
CliResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = "", const std::string& stdoutPath = "");

// An entry of the build's CMakeCache.txt ("KVCache_SOURCE_DIR:STATIC"), or
// "" with a test failure.
std::string cacheEntry(const std::string& name);

// Every entry directly inside folder (files: their bytes; folders: "<dir>").
std::map<std::string, std::string> snapshotFolder(const std::string& folder);

class CliTest : public kvctest::TestStoreRoot {
 protected:
  // runTool with "--root <root>" in front of args.
  CliResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& stdoutPath = "");
  // Runs and expects exit 0 with an empty stderr.
  CliResult ok(const std::vector<std::string>& args, const std::string& input = "");
};

// For gtest messages.
std::ostream& operator<<(std::ostream& out, const CliResult& result);

}  // namespace clitest

#endif  // KVCACHE_TESTS_CLI_CLIRUNNER_H
