// The application library exports the session interface and nothing else:
// checked on the dynamic symbol table of libKVCache.so, by loading it, and
// on the global symbols of libKVCacheStatic.a.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "testutil/TestStore.h"

namespace {

#ifdef KVCACHE_APP_LIBRARY
const char* const kShared = KVCACHE_APP_LIBRARY;
const char* const kStatic = KVCACHE_APP_STATIC_LIBRARY;
#else
const char* const kShared = nullptr;
const char* const kStatic = nullptr;
#endif

const std::set<std::string> kExported = {
    // process-wide settings and texts
    "KVCacheSetStoreRoot", "KVCacheSetLockTimeout", "KVCacheSetLoggingMethod", "KVCacheStatusText",
    "KVCacheLastError",
    // sessions
    "KVCacheCreateSession", "KVCacheCloseSession", "KVCacheCommitSession", "KVCacheRefreshSession",
    "KVCacheIsValid", "KVCacheGetVersion", "KVCacheGetSessionType",
    "KVCacheResetCachedDocumentsTimeStamp",
    // values, keys and subdomains
    "KVCacheSetValue", "KVCacheGetValue", "KVCacheCopyValue", "KVCacheGetAllKeysFromSubDomain",
    "KVCacheGetAllSubDomains", "KVCacheFreeKVStringList", "KVCacheDeleteSubDomain",
    "KVCacheDeleteKeyInSubDomain",
    // typed records
    "KVCacheGetRadavaData", "KVCacheSetRadavaData", "KVCacheFreeRadavaData",
    "KVCacheDeleteRadavaData", "KVCacheSetASNRadavaData", "KVCacheGetASNRadavaData",
    "KVCacheDeleteASNRadavaData",
    // features
    "KVCacheGetFeatures", "KVCacheSetFeatures", "KVCacheGetFeatureStatus",
    "KVCacheSetFeatureStatus", "KVCacheDeleteAllFeaturesFromSubDomain", "KVCacheFreeFeatures",
    // the store watcher
    "KVCacheWatcherCreate", "KVCacheWatcherFd", "KVCacheWatcherWait", "KVCacheWatcherReadChanges",
    "KVCacheWatcherFreeChanges", "KVCacheWatcherIsPolling", "KVCacheWatcherClose"};

// Internal names that must stay inside: the wrapper's functions, support
// routines, the session class, the store and the TinyXML glue.
const char* const kInternal[] = {"WrapperKVCacheCreateSession",
                                 "WrapperKVCacheGetValue",
                                 "ovu_set_common_files_dir",
                                 "ovu_strdup",
                                 "_ZN7KVCache6LogMsgE11KVCLogLevelPKcz",
                                 "_ZN7KVCache16m_loggingfunctionE"};

// name -> nm type letter of every defined global symbol ("<addr> <type> <name>").
std::map<std::string, char> definedSymbols(const std::string& nmCommand) {
  std::string table;
  int status = kvctest::runCommand(nmCommand, &table);
  EXPECT_EQ(status, 0) << table;
  std::map<std::string, char> symbols;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "A") continue;  // the version node itself
    symbols[name.substr(0, name.find('@'))] = type[0];
  }
  return symbols;
}

// C++ inline functions and template instantiations (mangled names) and the
// compiler's exception-handling references (DW.ref.) are the only weak
// definitions: a program may share them with its own copies.  No C
// function of the library is among them.
bool isMangledCxxName(const std::string& name) {
  return name.rfind("_Z", 0) == 0 || name.rfind("DW.ref.", 0) == 0;
}

TEST(AppLibraryTest, TheSharedLibraryExportsTheSessionInterfaceOnly) {
  ASSERT_NE(kShared, nullptr) << "the test is built without the library's path";
  std::set<std::string> names;
  for (const auto& [name, type] :
       definedSymbols(std::string("nm -D --defined-only '") + kShared + "'")) {
    EXPECT_EQ(type, 'T') << name;
    names.insert(name);
  }
  EXPECT_EQ(names, kExported);
}

TEST(AppLibraryTest, EveryExportCarriesTheLibrarysVersionNode) {
  ASSERT_NE(kShared, nullptr);
  std::string table;
  int status = kvctest::runCommand(std::string("nm -D --defined-only '") + kShared + "'", &table);
  ASSERT_EQ(status, 0);
  for (const std::string& name : kExported)
    EXPECT_NE(table.find(" " + name + "@@KVCACHE_1\n"), std::string::npos) << name;
  std::string soname;
  status = kvctest::runCommand(std::string("objdump -p '") + kShared + "' | grep SONAME", &soname);
  EXPECT_NE(soname.find("libKVCache.so.1"), std::string::npos) << soname;
}

TEST(AppLibraryTest, LoadingItResolvesTheSessionInterfaceOnly) {
  ASSERT_NE(kShared, nullptr);
  void* image = ::dlopen(kShared, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(image, nullptr) << ::dlerror();
  for (const std::string& name : kExported)
    EXPECT_NE(::dlsym(image, name.c_str()), nullptr) << name;
  for (const char* hidden : kInternal) EXPECT_EQ(::dlsym(image, hidden), nullptr) << hidden;
  ::dlclose(image);
}

TEST(AppLibraryTest, TheStaticArchiveDefinesTheSessionInterfaceOnly) {
  ASSERT_NE(kStatic, nullptr);
  std::set<std::string> strong;
  for (const auto& [name, type] :
       definedSymbols(std::string("nm -g --defined-only '") + kStatic + "'")) {
    if (type == 'W' || type == 'V' || type == 'u') {
      EXPECT_TRUE(isMangledCxxName(name)) << name;
    } else {
      strong.insert(name);
    }
  }
  EXPECT_EQ(strong, kExported);
}

}  // namespace
