// Installs the library into a temporary prefix, builds a plain-C client
// against the installed files (once through pkg-config, once through the
// CMake package) and runs it against a subdomain that this test wrote with
// the library.
//
// The client can use only the four exported functions, so it reads the
// machine's own store (the library has no setting for another one).  The
// test therefore writes a subdomain with a unique name into the machine's
// store and deletes it afterwards, removing the store folders again when it
// created them.  Without write access to the machine-wide folder (not
// root) the test is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

// Runs a shell command; returns its exit status and appends its output.
int run(const std::string& command, std::string* output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWired) << "the test is built without its installation settings";
    ovu_set_common_files_dir(nullptr);  // the machine's own store
    char machineDir[kOVU_PATH_MAX] = {0};
    if (ovu_common_files_dir(machineDir) == nullptr || ::access(machineDir, W_OK) != 0)
      GTEST_SKIP() << "no write access to the machine-wide folder";
    m_orlyn = std::string(machineDir) + "/Orlyn";
    m_store = m_orlyn + "/KVCache";
    m_hadOrlyn = isDirectory(m_orlyn);
    m_hadStore = isDirectory(m_store);
    m_subdomain = "kvcache.install-test." + std::to_string(::getpid()) + "." +
                  std::to_string(std::time(nullptr));
    m_prefix = new kvctest::TempDir();
    m_seeded = true;

    KVCacheSessionRef session = nullptr;
    ASSERT_EQ(KVCacheCreateSession(1, &session), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheSetValue(session, m_subdomain.c_str(), "greeting", kValue), KVC_STATUS_OK);
    ASSERT_EQ(KVCacheCloseSession(session, true), KVC_STATUS_OK);
  }

  void TearDown() override {
    if (m_seeded) {
      KVCacheSessionRef session = nullptr;
      if (KVCacheCreateSession(1, &session) == KVC_STATUS_OK) {
        KVCacheDeleteSubDomain(session, m_subdomain.c_str());
        EXPECT_EQ(KVCacheCloseSession(session, true), KVC_STATUS_OK);
      }
      // rmdir removes a folder only when it is empty.
      if (!m_hadStore) ::rmdir(m_store.c_str());
      if (!m_hadOrlyn) ::rmdir(m_orlyn.c_str());
    }
    delete m_prefix;
  }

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
    EXPECT_EQ(run(shellQuoted(client) + " " + shellQuoted(m_subdomain) + " greeting " +
                      shellQuoted(kValue),
                  &output),
              0)
        << output;
    EXPECT_NE(output.find(std::string("value: ") + kValue + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("listed: yes\n"), std::string::npos) << output;
  }

  void checkInstalledFiles();
  void buildWithPkgConfigAndRun();
  void buildWithCMakePackageAndRun();

  std::string m_orlyn, m_store, m_subdomain;
  bool m_hadOrlyn = true, m_hadStore = true, m_seeded = false;
  kvctest::TempDir* m_prefix = nullptr;
};

// One test, so that parallel runs never share the machine's store folders.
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
