// Key lookups of a subdomain node answer as a scan of its children does
// (the first key element with the id), also once the node is indexed: after
// many lookups, with duplicate ids in the stored text, across deletions and
// new keys, and in a merge that applies many changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheSubDomain.h"

namespace {

using kvcdoc::load;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::valueOf;

std::string key(const std::string& id, const std::string& value) {
  return "<key id=\"" + id + "\">" + value + "</key>";
}

// More lookups than the node answers by scanning, so that the index is in
// use for what follows.
void warmUp(KVCacheDocument& document, int count = 64) {
  for (int i = 0; i < count; ++i) valueOf(document, "sub", ("absent" + std::to_string(i)).c_str());
}

TEST(KeyIndex, FirstOfDuplicateIdsIsFoundAndTheNextOneAfterItsDeletion) {
  auto document = load(storedText("<node id=\"sub\">" + key("d", "first") + key("x", "1") +
                                  key("d", "second") + "</node>"));
  warmUp(*document);
  EXPECT_EQ(valueOf(*document, "sub", "d"), "first");
  ASSERT_EQ(document->deleteKeyInSubDomain("sub", "d"), 0u);
  EXPECT_EQ(valueOf(*document, "sub", "d"), "second");
  ASSERT_EQ(document->deleteKeyInSubDomain("sub", "d"), 0u);
  EXPECT_EQ(valueOf(*document, "sub", "d"), "<status 0x207>");
  EXPECT_EQ(valueOf(*document, "sub", "x"), "1");
}

TEST(KeyIndex, ManyNewKeysAreEachFoundAndDeletedOnesAreGone) {
  auto document = load(storedText("<node id=\"sub\">" + key("old", "o") + "</node>"));
  const int kKeys = 500;
  for (int i = 0; i < kKeys; ++i)
    ASSERT_EQ(document->setValue("sub", ("k" + std::to_string(i)).c_str(),
                                 ("v" + std::to_string(i)).c_str()),
              0u);
  for (int i = 0; i < kKeys; i += 2)
    ASSERT_EQ(document->deleteKeyInSubDomain("sub", ("k" + std::to_string(i)).c_str()), 0u);
  for (int i = 0; i < kKeys; ++i) {
    const std::string id = "k" + std::to_string(i);
    EXPECT_EQ(valueOf(*document, "sub", id.c_str()),
              i % 2 == 0 ? "<status 0x207>" : "v" + std::to_string(i));
  }
  EXPECT_EQ(valueOf(*document, "sub", "old"), "o");
  // A deleted key set again is one element, found again.
  ASSERT_EQ(document->setValue("sub", "k0", "again"), 0u);
  EXPECT_EQ(valueOf(*document, "sub", "k0"), "again");
  const std::vector<std::string> keys = kvcdoc::keysOf(*document, "sub");
  EXPECT_EQ(keys.size(), 1u + kKeys / 2 + 1);
}

TEST(KeyIndex, MergeOfManyChangesTouchesTheFirstDuplicateOnly) {
  // The session changes many keys, among them one whose id the stored text
  // holds twice, and deletes another duplicated one and sets it again: the
  // merge removes the first "e" and gives the second one the new value.
  const std::string stored = storedText("<node id=\"sub\">" + key("d", "one") + key("e", "x") +
                                        key("d", "two") + key("e", "y") + "</node>");
  auto cached = load(stored);
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(cached->setValue("sub", ("n" + std::to_string(i)).c_str(), "new"), 0u);
  ASSERT_EQ(cached->setValue("sub", "d", "changed"), 0u);
  ASSERT_EQ(cached->deleteKeyInSubDomain("sub", "e"), 0u);
  ASSERT_EQ(cached->setValue("sub", "e", "z"), 0u);

  KVCacheDocument merged(KVC_OpCode_Committed);
  ASSERT_EQ(merged.initWithXMLStringAndMergeCachedDoc("sub", "c3Vi.kvc", stored, cached.get()), 0u);
  const std::string text = print(merged);
  EXPECT_NE(text.find(key("d", "changed") + key("d", "two") + key("e", "z")), std::string::npos)
      << text;
  for (int i = 0; i < 40; ++i)
    EXPECT_NE(text.find(key("n" + std::to_string(i), "new")), std::string::npos) << i;
}

}  // namespace
