// The reference check of the test command (scripts/check-reference.py):
// the tree as it is has an entry for every public name, and each kind of
// gap made in a copy of the tree -- a new C function or exported name
// without a page, a page that lost a function, a stale page, a page groff
// warns about, a Python name without an entry or a docstring, a stale
// entry -- fails the check with a line naming it.
#include <gtest/gtest.h>

#include <string>

#include "testutil/TestStore.h"

namespace {

#ifdef KVCACHE_TEST_PROJECT_DIR
const std::string kProjectDir = KVCACHE_TEST_PROJECT_DIR;
const std::string kPython = KVCACHE_TEST_PYTHON;
#else
const std::string kProjectDir, kPython;
#endif

std::string q(const std::string& text) { return "'" + text + "'"; }

// Runs the check on the tree at root; its exit status, its output in *output.
int check(const std::string& root, std::string* output) {
  return kvctest::runCommand(
      q(kPython) + " " + q(kProjectDir + "/scripts/check-reference.py") + " " + q(root) + " 2>&1",
      output);
}

TEST(ReferenceCheckTest, EveryPublicNameOfTheTreeHasItsEntry) {
  ASSERT_FALSE(kProjectDir.empty()) << "the test is built without the project's paths";
  std::string output;
  EXPECT_EQ(check(kProjectDir, &output), 0) << output;
  EXPECT_EQ(output, "");
}

TEST(ReferenceCheckTest, EachGapFailsTheCheckNamingIt) {
  ASSERT_FALSE(kProjectDir.empty()) << "the test is built without the project's paths";
  struct Case {
    const char* name;
    std::string change;  // a shell command run in a copy of the tree
    std::string reported;
  } cases[] = {
      {"a function declared in a header",
       "printf 'KVCACHE_API KVCacheStatus KVCacheNewCall(int x);\\n' >> include/KVCacheWatch.h",
       "missing man page: man/man3/KVCacheNewCall.3 for KVCacheNewCall (include/KVCacheWatch.h)"},
      {"a name in the export list", "echo KVCacheListedOnly >> src/api/KVCache.exports",
       "missing man page: man/man3/KVCacheListedOnly.3"},
      {"a name in a macOS export list", "echo _WrapperListed >> src/api/KVCacheWrapper.exports",
       "missing man page: man/man3/WrapperListed.3"},
      {"a link removed", "rm man/man3/KVCacheCommitSession.3",
       "missing man page: man/man3/KVCacheCommitSession.3"},
      {"a group page that no longer lists a function",
       "sed -i 's/KVCacheCommitSession, //' man/man3/KVCacheCreateSession.3",
       "man/man3/KVCacheCreateSession.3: its NAME section does not list KVCacheCommitSession"},
      {"a synopsis without the function",
       "sed -i '/KVCacheStatus KVCacheCommitSession(/d' man/man3/KVCacheCreateSession.3",
       "its SYNOPSIS does not declare KVCacheCommitSession()"},
      {"a link for a function that is gone",
       "echo '.so man3/KVCacheGetValue.3' > man/man3/KVCacheGone.3",
       "man/man3/KVCacheGone.3: a link for KVCacheGone, which is not a public function"},
      {"a link to no page", "echo '.so man3/KVCacheNowhere.3' > man/man3/KVCacheSetValue.3",
       "man/man3/KVCacheSetValue.3: a link must be"},
      {"a page groff warns about", "echo .BADMACRO >> man/man3/KVCacheStatusText.3",
       "man/man3/KVCacheStatusText.3: groff:"},
      {"a Python method without an entry",
       "sed -i 's/^    def commit(self) -> None:/    def reload_later(self) -> None:\\n        "
       "pass\\n\\n&/' "
       "python/kvcache/__init__.py",
       "missing Python reference entry: Session.reload_later (member)"},
      {"a Python method without a docstring",
       "sed -i 's/^    def commit(self) -> None:/    def reload_later(self) -> None:\\n        "
       "pass\\n\\n&/' "
       "python/kvcache/__init__.py",
       "Session.reload_later has no docstring"},
      {"a Python function without entry",
       "printf '\\n\\ndef new_helper() -> None:\\n    \"\"\"Does nothing.\"\"\"\\n' >> "
       "python/kvcache/__init__.py",
       "missing Python reference entry: new_helper (function)"},
      {"a Python entry removed", "sed -i '/^#### `Session.get(/d' python/README.md",
       "missing Python reference entry: Session.get (member)"},
      {"a Python entry for nothing", "printf '\\n#### `Session.vanished()`\\n' >> python/README.md",
       "the reference entry Session.vanished names nothing public"},
      {"a dataclass field not named",
       "sed -i 's/^    customer_id: int = 0$/&\\n    new_field: int = 0/' "
       "python/kvcache/__init__.py",
       "the entry of RadavaData does not name its field `new_field`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvctest::TempDir copy;
    std::string output;
    ASSERT_EQ(
        kvctest::runCommand("cd " + q(kProjectDir) + " && mkdir -p " + q(copy.path() + "/src") +
                                " && cp -R include man python " + q(copy.path()) +
                                " && cp -R src/api " + q(copy.path() + "/src") + " && cd " +
                                q(copy.path()) + " && " + c.change + " 2>&1",
                            &output),
        0)
        << output;
    output.clear();
    EXPECT_EQ(check(copy.path(), &output), 1) << output;
    EXPECT_NE(output.find(c.reported), std::string::npos) << output;
  }
}

}  // namespace
