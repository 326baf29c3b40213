// Consumers of the installed application library, each on a scratch store
// chosen with the store root setting: the library is installed into a
// temporary prefix, then
//  - the C example is built with pkg-config (kvcache-app),
//  - the C and C++ examples are built with find_package(KVCache), against
//    the shared library and against the static archive,
//  - the Python package is installed with pip (offline, no build isolation)
//    and its tests and example run against the installed library;
// and every program writes, commits, reads back and deletes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testutil/TestStore.h"

namespace {

#if defined(KVCACHE_TEST_CMAKE) && defined(KVCACHE_TEST_PROJECT_DIR)
constexpr bool kWired = true;
const std::string kCMake = KVCACHE_TEST_CMAKE;
const std::string kCCompiler = KVCACHE_TEST_C_COMPILER;
const std::string kCxxCompiler = KVCACHE_TEST_CXX_COMPILER;
const std::string kBuildDir = KVCACHE_TEST_BUILD_DIR;
const std::string kProjectDir = KVCACHE_TEST_PROJECT_DIR;
const std::string kLibDir = KVCACHE_TEST_LIBDIR;
const std::string kIncludeDir = KVCACHE_TEST_INCLUDEDIR;
const std::string kSanitize = KVCACHE_TEST_SANITIZE_FLAGS;
const std::string kPython = KVCACHE_TEST_PYTHON;
const std::string kAsanRuntime = KVCACHE_TEST_ASAN_RUNTIME;
#else
constexpr bool kWired = false;
const std::string kCMake, kCCompiler, kCxxCompiler, kBuildDir, kProjectDir, kLibDir, kIncludeDir,
    kSanitize, kPython, kAsanRuntime;
#endif

// The command's exit status, with its standard output and error in *output.
int run(const std::string& command, std::string* output) {
  return kvctest::runCommand(command + " 2>&1", output);
}

std::string q(const std::string& text) { return "'" + text + "'"; }

class AppInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWired) << "the test is built without its installation settings";
    for (const char* component : {"KVCache_Runtime", "KVCache_Development"}) {
      std::string output;
      ASSERT_EQ(run(q(kCMake) + " --install " + q(kBuildDir) + " --prefix " + q(prefix()) +
                        " --component " + component,
                    &output),
                0)
          << output;
    }
  }

  std::string prefix() const { return m_prefix.path(); }
  std::string libDir() const { return prefix() + "/" + kLibDir; }
  std::string scratch() const { return m_scratch.path(); }

  // Runs an example on the scratch store and checks what it reports.
  void runExample(const std::string& command, const std::string& greeting) {
    std::string output;
    EXPECT_EQ(run(command + " " + q(scratch()), &output), 0) << command << "\n" << output;
    EXPECT_NE(output.find("read back: " + greeting + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("deleted: yes\n"), std::string::npos) << output;
    // The store was made in the scratch folder, not in the machine's.
    EXPECT_TRUE(kvctest::fileExists(scratch() + "/Orlyn/KVCache")) << command;
  }

  // Runs the settings example on the scratch store: it reads a value, sees
  // a commit made after it read only once it refreshed after the watch
  // event, and keeps its own pending change.
  void runSettingsExample(const std::string& command) {
    std::string output;
    EXPECT_EQ(run(command + " " + q(scratch()), &output), 0) << command << "\n" << output;
    EXPECT_NE(output.find("before the event: blue\n"), std::string::npos) << output;
    EXPECT_NE(output.find("after refresh: green\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ok\n"), std::string::npos) << output;
  }

  // Configures and builds examples/ against the prefix; returns the build folder.
  std::string buildExamplesWithCMake(const std::string& name, bool staticArchive) {
    const std::string build = prefix() + "/" + name;
    std::string output;
    EXPECT_EQ(
        run(q(kCMake) + " -S " + q(kProjectDir + "/examples") + " -B " + q(build) +
                " -DCMAKE_PREFIX_PATH=" + q(prefix()) + " -DCMAKE_C_COMPILER=" + q(kCCompiler) +
                " -DCMAKE_CXX_COMPILER=" + q(kCxxCompiler) + " -DCMAKE_C_FLAGS=" + q(kSanitize) +
                " -DCMAKE_CXX_FLAGS=" + q(kSanitize) + " -DCMAKE_EXE_LINKER_FLAGS=" + q(kSanitize) +
                " -DKVCACHE_EXAMPLES_STATIC=" + (staticArchive ? "ON" : "OFF"),
            &output),
        0)
        << output;
    EXPECT_EQ(run(q(kCMake) + " --build " + q(build), &output), 0) << output;
    return build;
  }

  std::string neededLibraries(const std::string& program) {
    std::string output;
    EXPECT_EQ(run("readelf -d " + q(program) + " | grep NEEDED", &output), 0) << output;
    return output;
  }

  kvctest::TempDir m_prefix, m_scratch;
};

TEST_F(AppInstallTest, InstallsBothLibrariesTheirHeadersAndPackageFiles) {
  for (const std::string& file :
       {libDir() + "/libKVCache.so", libDir() + "/libKVCache.so.1",
        libDir() + "/libKVCacheStatic.a", libDir() + "/libKVCacheWrapper.so",
        prefix() + "/" + kIncludeDir + "/KVCache.h", prefix() + "/" + kIncludeDir + "/KVCache.hpp",
        prefix() + "/" + kIncludeDir + "/KVCacheWrapper.h",
        prefix() + "/" + kIncludeDir + "/KVCacheWatch.h",
        prefix() + "/" + kIncludeDir + "/KVCacheWatch.hpp", libDir() + "/pkgconfig/kvcache.pc",
        libDir() + "/pkgconfig/kvcache-app.pc", libDir() + "/cmake/KVCache/KVCacheConfig.cmake",
        libDir() + "/cmake/KVCache/KVCacheTargets.cmake", prefix() + "/share/man/man3/KVCache.3",
        prefix() + "/share/man/man3/KVCacheCreateSession.3",
        prefix() + "/share/man/man3/KVCacheCommitSession.3",
        prefix() + "/share/man/man3/WrapperKVCacheGetValue.3"})
    EXPECT_TRUE(kvctest::fileExists(file)) << file;
  // Each .pc file names its own library.
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + q(libDir() + "/pkgconfig") + " pkg-config";
  std::string app, wrapper;
  ASSERT_EQ(run(pkgConfig + " --libs kvcache-app", &app), 0) << app;
  ASSERT_EQ(run(pkgConfig + " --libs kvcache", &wrapper), 0) << wrapper;
  EXPECT_NE(app.find("-lKVCache "), std::string::npos) << app;
  EXPECT_NE(wrapper.find("-lKVCacheWrapper"), std::string::npos) << wrapper;
}

TEST_F(AppInstallTest, TheCExampleBuiltWithPkgConfigWritesAndReads) {
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + q(libDir() + "/pkgconfig") + " pkg-config";
  std::string flags;
  ASSERT_EQ(run(pkgConfig + " --cflags --libs kvcache-app", &flags), 0) << flags;
  while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' ')) flags.pop_back();

  const std::string program = prefix() + "/writer_reader_c";
  std::string output;
  ASSERT_EQ(run(q(kCCompiler) + " -std=c11 -pedantic-errors -Wall -Wextra -Werror " + kSanitize +
                    " " + q(kProjectDir + "/examples/c/writer_reader.c") + " -o " + q(program) +
                    " " + flags + " -Wl,-rpath," + q(libDir()),
                &output),
            0)
      << output;
  EXPECT_NE(neededLibraries(program).find("libKVCache.so.1"), std::string::npos);
  runExample(q(program), "hello from C");
}

TEST_F(AppInstallTest, TheCAndCxxExamplesBuiltWithTheCMakePackageWriteAndRead) {
  const std::string build = buildExamplesWithCMake("examples-shared", false);
  if (HasFailure()) return;
  EXPECT_NE(neededLibraries(build + "/writer_reader_cpp").find("libKVCache.so.1"),
            std::string::npos);
  runExample(q(build + "/writer_reader_cpp"), "hello from C++");
  runExample(q(build + "/writer_reader_c"), "hello from C");
  runSettingsExample(q(build + "/settings_watcher_cpp"));
}

TEST_F(AppInstallTest, TheExamplesLinkTheStaticArchiveWithoutTheSharedLibrary) {
  const std::string build = buildExamplesWithCMake("examples-static", true);
  if (HasFailure()) return;
  for (const char* program : {"/writer_reader_cpp", "/writer_reader_c"})
    EXPECT_EQ(neededLibraries(build + program).find("libKVCache"), std::string::npos) << program;
  runExample(q(build + "/writer_reader_cpp"), "hello from C++");
  runExample(q(build + "/writer_reader_c"), "hello from C");
}

TEST_F(AppInstallTest, AProjectOfCAloneLinksTheStaticArchiveThroughTheCMakePackage) {
  // tests/install/consumer enables no language but C, so nothing brings
  // the C++ driver: the package must name the C++ runtime itself.
  const std::string build = prefix() + "/c-only-static";
  std::string output;
  ASSERT_EQ(
      run(q(kCMake) + " -S " + q(kProjectDir + "/tests/install/consumer") + " -B " + q(build) +
              " -DCMAKE_PREFIX_PATH=" + q(prefix()) + " -DCMAKE_C_COMPILER=" + q(kCCompiler) +
              " -DCMAKE_C_FLAGS=" + q(kSanitize) + " -DCMAKE_EXE_LINKER_FLAGS=" + q(kSanitize) +
              " -DKVCACHE_CONSUMER_TARGET=KVCache::KVCacheStatic" +
              " -DKVCACHE_CLIENT_SOURCE=" + q(kProjectDir + "/examples/c/writer_reader.c"),
          &output),
      0)
      << output;
  ASSERT_EQ(run(q(kCMake) + " --build " + q(build), &output), 0) << output;
  EXPECT_EQ(neededLibraries(build + "/client").find("libKVCache"), std::string::npos);
  runExample(q(build + "/client"), "hello from C");
}

TEST_F(AppInstallTest, InstallPyInstallsThePackageForWhicheverPython3RunsIt) {
  // python/install.py needs only the standard library: the test's Python
  // and the first python3 on the PATH (which may lack pip, setuptools or
  // wheel) both get a package they import, with its metadata.
  std::string env =
      "env PYTHONDONTWRITEBYTECODE=1 KVCACHE_LIBRARY=" + q(libDir() + "/libKVCache.so.1");
  if (!kAsanRuntime.empty())
    env += " LD_PRELOAD=" + q(kAsanRuntime) + " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
  int index = 0;
  for (const std::string& python : {q(kPython), std::string("python3")}) {
    SCOPED_TRACE(python);
    const std::string site = prefix() + "/install-py-site-" + std::to_string(index++);
    std::string output;
    ASSERT_EQ(
        run(python + " " + q(kProjectDir + "/python/install.py") + " --target " + q(site), &output),
        0)
        << output;
    output.clear();
    ASSERT_EQ(run("cd " + q(prefix()) + " && " + env + " PYTHONPATH=" + q(site) + " " + python +
                      " -c 'import importlib.metadata as m, kvcache; "
                      "print(kvcache.__file__, kvcache.__version__ == m.version(\"kvcache\"))'",
                  &output),
              0)
        << output;
    EXPECT_EQ(output, site + "/kvcache/__init__.py True\n");
    runExample("cd " + q(prefix()) + " && " + env + " PYTHONPATH=" + q(site) + " " + python + " " +
                   q(kProjectDir + "/examples/python/writer_reader.py"),
               "hello from Python");
  }
}

TEST_F(AppInstallTest, ThePythonPackageInstalledWithPipPassesItsTestsOnTheInstalledLibrary) {
  // pip works on a copy, so that it leaves nothing in the source tree.
  const std::string source = prefix() + "/python-source";
  const std::string site = prefix() + "/python-site";
  std::string output;
  ASSERT_EQ(run("cp -R " + q(kProjectDir + "/python") + " " + q(source), &output), 0) << output;
  ASSERT_EQ(run(q(kPython) + " -m pip install --quiet --no-build-isolation --no-deps --no-index" +
                    " --disable-pip-version-check --target " + q(site) + " " + q(source),
                &output),
            0)
      << output;

  std::string env = "env PYTHONPATH=" + q(site) + " PYTHONDONTWRITEBYTECODE=1 KVCACHE_LIBRARY=" +
                    q(libDir() + "/libKVCache.so.1");
  if (!kAsanRuntime.empty())
    env += " LD_PRELOAD=" + q(kAsanRuntime) + " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
  output.clear();
  ASSERT_EQ(run("cd " + q(prefix()) + " && " + env + " " + q(kPython) +
                    " -c 'import kvcache; print(kvcache.__file__)'",
                &output),
            0)
      << output;
  EXPECT_EQ(output.rfind(site + "/kvcache/", 0), 0u) << "imported from elsewhere: " << output;

  output.clear();
  EXPECT_EQ(run("cd " + q(prefix()) + " && " + env + " " + q(kPython) +
                    " -m pytest -q -p no:cacheprovider " + q(source + "/tests"),
                &output),
            0)
      << output;
  EXPECT_NE(output.find(" passed"), std::string::npos) << output;
  EXPECT_EQ(output.find("failed"), std::string::npos) << output;

  runExample("cd " + q(prefix()) + " && " + env + " " + q(kPython) + " " +
                 q(kProjectDir + "/examples/python/writer_reader.py"),
             "hello from Python");
  runSettingsExample("cd " + q(prefix()) + " && " + env + " " + q(kPython) + " " +
                     q(kProjectDir + "/examples/python/settings_watcher.py"));

  // Type checkers see the installed package's annotations (its py.typed
  // marker), not an untyped module.
  output.clear();
  EXPECT_EQ(
      run("cd " + q(prefix()) + " && env PYTHONPATH=" + q(site) + " " + q(kPython) +
              " -m mypy --strict --cache-dir=/dev/null " + q(source + "/tests/typing_usage.py"),
          &output),
      0)
      << output;
}

}  // namespace
