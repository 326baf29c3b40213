// The built shared library exports the four functions and nothing else:
// checked on its dynamic symbol table and by loading it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "testutil/TestStore.h"

namespace {

#ifdef KVCACHE_WRAPPER_LIBRARY
// The build passes the path in as a macro. Without it the pointer is null, and both tests fail at
// their first assertion rather than skip.
const char* const kLibrary = KVCACHE_WRAPPER_LIBRARY;
#else
const char* const kLibrary = nullptr;
#endif

const std::set<std::string> kExported = {"WrapperKVCacheCreateSession", "WrapperKVCacheGetValue",
                                         "WrapperKVCacheGetAllSubDomains",
                                         "WrapperKVCacheCloseSession"};

TEST(WrapperLibraryTest, OnlyTheFourFunctionsAreExported) {
  ASSERT_NE(kLibrary, nullptr) << "the test is built without the library's path";
  std::string table;
  int status = kvctest::runCommand(std::string("nm -D --defined-only '") + kLibrary + "'", &table);
  ASSERT_EQ(status, 0) << table;

  std::set<std::string> defined;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>[@version]"
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    // nm may append a version, so "name@@V1" is stored as "name". With no '@', find gives npos and
    // substr keeps the whole name.
    defined.insert(name.substr(0, name.find('@')));
  }
  // Set equality catches a missing name as well as an extra one, so a new export needs an entry in
  // kExported.
  EXPECT_EQ(defined, kExported) << table;
}

TEST(WrapperLibraryTest, LoadingItResolvesTheFourFunctionsOnly) {
  ASSERT_NE(kLibrary, nullptr) << "the test is built without the library's path";
  // RTLD_NOW binds the library's function references at load, so an unresolved one fails here
  // instead of at a later call.
  void* image = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(image, nullptr) << ::dlerror();
  for (const std::string& name : kExported)
    EXPECT_NE(::dlsym(image, name.c_str()), nullptr) << name;
  // The last entry is a mangled C++ name, so the check covers C++ symbols besides the plain C
  // ones.
  for (const char* hidden :
       {"KVCacheCreateSession", "KVCacheSetValue", "KVCacheGetValue", "KVCacheCommitSession",
        "KVCacheSetLoggingMethod", "KVCacheFreeKVStringList", "ovu_set_common_files_dir",
        "ovu_strdup", "_ZN7KVCache6LogMsgE11KVCLogLevelPKcz"})
    EXPECT_EQ(::dlsym(image, hidden), nullptr) << hidden;
  ::dlclose(image);
}

}  // namespace
