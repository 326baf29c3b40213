// The product libraries carry none of the tests' fault layers: no symbol of
// the power-cut or failing file systems (nor of their call records and
// fault plans) is in the full symbol table of the
// wrapper, the application library or the static archive.  The table is
// read with plain nm (not -D): the fault layers' symbols would be hidden
// from the dynamic table, so only the full one shows whether they were
// linked in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testutil/TestStore.h"

namespace {

struct Library {
  const char* name;
  const char* path;
};

std::vector<Library> productLibraries() {
  std::vector<Library> libraries;
#ifdef KVCACHE_WRAPPER_LIBRARY
  libraries.push_back({"libKVCacheWrapper.so", KVCACHE_WRAPPER_LIBRARY});
#endif
#ifdef KVCACHE_APP_LIBRARY
  libraries.push_back({"libKVCache.so", KVCACHE_APP_LIBRARY});
  libraries.push_back({"libKVCacheStatic.a", KVCACHE_APP_STATIC_LIBRARY});
#endif
  return libraries;
}

// The demangled names of every symbol in the library's full symbol table.
std::vector<std::string> symbolNames(const std::string& path) {
  std::string table;
  int status = kvctest::runCommand("nm -C '" + path + "' 2>&1", &table);
  EXPECT_EQ(status, 0) << table;
  std::vector<std::string> names;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) names.push_back(line);
  return names;
}

bool anyContains(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& name : names)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

TEST(ProductLibrariesTest, NoFaultLayerIsLinkedIntoAnyProductLibrary) {
  std::vector<Library> libraries = productLibraries();
  ASSERT_EQ(libraries.size(), 3u) << "the test is built without the libraries' paths";
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.name);
    std::vector<std::string> names = symbolNames(library.path);
    // The table is readable and holds the internals (a stripped library
    // would pass the checks below without proving anything).
    ASSERT_TRUE(anyContains(names, "KVCacheStore")) << "no internal symbols listed";
    ASSERT_TRUE(anyContains(names, "FileSystem")) << "the platform layer is missing";
    for (const char* faultLayer : {"PowerCut", "Failing", "FsCall", "FsFault"})
      for (const std::string& name : names)
        EXPECT_EQ(name.find(faultLayer), std::string::npos) << name;
  }
}

}  // namespace
