// Installs the library into a temporary prefix, builds a plain-C client
// against the installed files (once through pkg-config, once through the
// CMake package) and runs it against a subdomain that this test wrote with
// the library.
//
// The client can use only the four exported functions, so it reads the
// machine's own store (the wrapper has no setting for another one).  The
// test never touches the machine's store: it writes the subdomain into a
// temporary folder and runs the client in a private mount namespace where
// that folder is mounted over the machine-wide folder.  Where no namespace
// can be had (neither root's nor a user namespace), the test is skipped with
// a note.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "api/KVCacheSessionInterface.h"
#include "support/ovu.h"
#include "testutil/TestStore.h"

namespace {

#if defined(KVCACHE_TEST_CMAKE) && defined(KVCACHE_TEST_BUILD_DIR)
constexpr bool kWired = true;
const std::string kCMake = KVCACHE_TEST_CMAKE;
const std::string kCompiler = KVCACHE_TEST_C_COMPILER;
const std::string kBuildDir = KVCACHE_TEST_BUILD_DIR;
const std::string kSourceDir = KVCACHE_TEST_SOURCE_DIR;
const std::string kLibDir = KVCACHE_TEST_LIBDIR;
const std::string kIncludeDir = KVCACHE_TEST_INCLUDEDIR;
const std::string kSanitize = KVCACHE_TEST_SANITIZE_FLAGS;
#else
constexpr bool kWired = false;
const std::string kCMake, kCompiler, kBuildDir, kSourceDir, kLibDir, kIncludeDir, kSanitize;
#endif

const char* const kValue = "hello from the library";
const char* const kSubdomain = "kvcache.install-test";

// Runs a shell command; returns its exit status and appends its output.
// The command's exit status, with its standard output and error in *output.
int run(const std::string& command, std::string* output) {
  return kvctest::runCommand(command + " 2>&1", output);
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// Ways to get a mount namespace of one's own: as root, or, where only user
// namespaces are allowed, as root of a user namespace.
const char* const kNamespaces[] = {"unshare --mount --propagation private",
                                   "unshare --user --map-root-user --mount --propagation private"};

// The command line that runs a program with root mounted over the
// machine-wide folder, in a mount namespace of its own (made by unshare).
std::string inPrivateView(const std::string& unshare, const std::string& root,
                          const std::string& machineDir, const std::string& program) {
  return unshare + " sh -c 'mount --bind \"$0\" \"$1\" && shift && exec \"$@\"' " +
         shellQuoted(root) + " " + shellQuoted(machineDir) + " " + program;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWired) << "the test is built without its installation settings";
    ovu_set_common_files_dir(nullptr);
    char machineDir[kOVU_PATH_MAX] = {0};
    ASSERT_NE(ovu_common_files_dir(machineDir), nullptr);
    m_machineDir = machineDir;
    m_root = new kvctest::TempDir();
    m_prefix = new kvctest::TempDir();
    std::string output;
    for (const char* unshare : kNamespaces) {
      if (run(inPrivateView(unshare, root(), m_machineDir, "true"), &output) == 0) {
        m_unshare = unshare;
        break;
      }
    }
    if (m_unshare.empty()) GTEST_SKIP() << "no private mount namespace for the client: " << output;

    // The machine key lives outside the machine-wide folder or is copied
    // into the view, so that the client verifies the seal as this process.
    const std::string dbusId = m_machineDir + "/dbus/machine-id";
    if (kvctest::fileExists(dbusId)) {
      ASSERT_EQ(::mkdir((root() + "/dbus").c_str(), 0755), 0);
      kvctest::writeFile(root() + "/dbus/machine-id", kvctest::readFile(dbusId));
    }
    ovu_set_common_files_dir(root().c_str());
    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(session, kSubdomain, "greeting", kValue), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCloseSession(session, true), KVC_STATUS_OK);
  }

  void TearDown() override {
    ovu_set_common_files_dir(nullptr);
    delete m_prefix;
    delete m_root;
  }

  const std::string& root() const { return m_root->path(); }
  std::string prefix() const { return m_prefix->path(); }
  std::string libDir() const { return prefix() + "/" + kLibDir; }

  void install() {
    for (const char* component : {"KVCache_Runtime", "KVCache_Development"}) {
      std::string output;
      ASSERT_EQ(run(shellQuoted(kCMake) + " --install " + shellQuoted(kBuildDir) + " --prefix " +
                        shellQuoted(prefix()) + " --component " + component,
                    &output),
                0)
          << output;
    }
  }

  void runClient(const std::string& client) {
    std::string output;
    EXPECT_EQ(run(inPrivateView(m_unshare, root(), m_machineDir,
                                shellQuoted(client) + " " + shellQuoted(kSubdomain) + " greeting " +
                                    shellQuoted(kValue)),
                  &output),
              0)
        << output;
    EXPECT_NE(output.find(std::string("value: ") + kValue + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("listed: yes\n"), std::string::npos) << output;
  }

  void checkInstalledFiles();
  void buildWithPkgConfigAndRun();
  void buildWithCMakePackageAndRun();

  std::string m_machineDir;
  std::string m_unshare;  // the unshare command that works here
  kvctest::TempDir* m_root = nullptr;
  kvctest::TempDir* m_prefix = nullptr;
};

TEST_F(InstallTest, TheInstalledLibraryServesPlainCClients) {
  install();
  if (HasFatalFailure()) return;
  SCOPED_TRACE("installed files");
  checkInstalledFiles();
  SCOPED_TRACE("pkg-config client");
  buildWithPkgConfigAndRun();
  SCOPED_TRACE("CMake package client");
  buildWithCMakePackageAndRun();
}

void InstallTest::checkInstalledFiles() {
  for (const std::string& file :
       {libDir() + "/libKVCacheWrapper.so", prefix() + "/" + kIncludeDir + "/KVCacheWrapper.h",
        prefix() + "/" + kIncludeDir + "/KVCacheStatus.h",
        prefix() + "/" + kIncludeDir + "/KVCacheRecords.h", libDir() + "/pkgconfig/kvcache.pc",
        libDir() + "/cmake/KVCache/KVCacheConfig.cmake",
        libDir() + "/cmake/KVCache/KVCacheConfigVersion.cmake",
        libDir() + "/cmake/KVCache/KVCacheTargets.cmake"})
    EXPECT_TRUE(kvctest::fileExists(file)) << file;
  // The installed image exports the four functions only.
  std::string output;
  ASSERT_EQ(run("nm -D --defined-only " + shellQuoted(libDir() + "/libKVCacheWrapper.so") +
                    " | grep -v ' Wrapper'",
                &output),
            1)
      << output;
}

void InstallTest::buildWithPkgConfigAndRun() {
  const std::string pkgConfig =
      "PKG_CONFIG_PATH=" + shellQuoted(libDir() + "/pkgconfig") + " pkg-config";
  std::string flags;
  ASSERT_EQ(run(pkgConfig + " --cflags --libs kvcache", &flags), 0) << flags;
  while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' ')) flags.pop_back();
  EXPECT_NE(flags.find("-lKVCacheWrapper"), std::string::npos) << flags;

  const std::string client = prefix() + "/client-pkgconfig";
  std::string output;
  ASSERT_EQ(run(shellQuoted(kCompiler) + " -std=c11 -Wall -Wextra -Werror " + kSanitize + " " +
                    shellQuoted(kSourceDir + "/client.c") + " -o " + shellQuoted(client) + " " +
                    flags + " -Wl,-rpath," + shellQuoted(libDir()),
                &output),
            0)
      << output;
  runClient(client);
}

void InstallTest::buildWithCMakePackageAndRun() {
  const std::string build = prefix() + "/consumer-build";
  std::string output;
  ASSERT_EQ(run(shellQuoted(kCMake) + " -S " + shellQuoted(kSourceDir + "/consumer") + " -B " +
                    shellQuoted(build) + " -DCMAKE_PREFIX_PATH=" + shellQuoted(prefix()) +
                    " -DCMAKE_C_COMPILER=" + shellQuoted(kCompiler) + " -DCMAKE_C_FLAGS=" +
                    shellQuoted(kSanitize) + " -DCMAKE_EXE_LINKER_FLAGS=" + shellQuoted(kSanitize) +
                    " -DKVCACHE_CLIENT_SOURCE=" + shellQuoted(kSourceDir + "/client.c"),
                &output),
            0)
      << output;
  ASSERT_EQ(run(shellQuoted(kCMake) + " --build " + shellQuoted(build), &output), 0) << output;
  runClient(build + "/client");
}

}  // namespace
