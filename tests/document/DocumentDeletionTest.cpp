// Deleting keys and subdomains: the tree, the deleted lists and the
// statuses of deleting what is not there.
#include <gtest/gtest.h>

#include <string>

#include "DocumentTestSupport.h"
#include "document/KVCacheSubDomain.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::childIds;
using kvcdoc::load;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::valueOf;
using Strings = std::vector<std::string>;

// Runs deletions on a small text, with two keys in "own" and one in "other", and checks that the
// element tree, the subdomain records and the lists of deleted ids agree. Each test loads its own
// document, so no change carries over. A deletion takes the element out of the tree at once and
// lists its id. Setting the id again makes a new element but leaves the id listed, which the merge
// needs in order to drop the stored one first.
const char kNodes[] =
    "<node id=\"own\"><key id=\"k1\">1</key><key id=\"k2\">2</key></node>"
    "<node id=\"other\"><key id=\"o1\">1</key></node>";

class DocumentDeletion : public kvctest::TestStoreRoot {};

TEST_F(DocumentDeletion, DeletedKeyLeavesTheTreeAndIsListed) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteKeyInSubDomain("own", "k1"), KVC_STATUS_OK);
  EXPECT_EQ(childIds(*document, "own"), Strings{"k2"});
  KVCacheSubDomain* record = document->subDomainRecords.at("own");
  EXPECT_EQ(record->deletedKeys.count("k1"), 1u);
  // The id maps to null, so the list keeps no pointer to the removed element.
  EXPECT_EQ(record->deletedKeys.at("k1"), nullptr);
  EXPECT_EQ(record->children.count("k1"), 0u);
  // valueOf returns the status as text when the read fails, so a deleted key cannot be mistaken
  // for one with an empty value.
  EXPECT_EQ(valueOf(*document, "own", "k1"), "<status 0x207>");
  EXPECT_EQ(valueOf(*document, "own", "k2"), "2");
}

TEST_F(DocumentDeletion, DeletingTheSameKeyTwiceIsNotFound) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteKeyInSubDomain("own", "k1"), KVC_STATUS_OK);
  std::string before = print(*document);
  EXPECT_EQ(document->deleteKeyInSubDomain("own", "k1"), KVC_STATUS_NOT_FOUND);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "NO key found with id <k1> in SubDomain <own>."));
  EXPECT_EQ(print(*document), before);
}

TEST_F(DocumentDeletion, DeletingAKeyOfAMissingSubdomainIsNotFound) {
  auto document = load(storedText(kNodes), "own");
  EXPECT_EQ(document->deleteKeyInSubDomain("gone", "k1"), KVC_STATUS_NOT_FOUND);
  EXPECT_TRUE(kvctest::logged(KVC_LOG_INFO, "NO SubDomain with id <gone> found."));
  // A deletion that finds nothing must not mark the document as changed.
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Committed);
}

TEST_F(DocumentDeletion, DeletingTheLastKeyDeletesTheSubdomain) {
  auto document = load(storedText(kNodes), "own");
  // "other" holds just "o1", so this deletion empties the node and goes on to remove it as well.
  ASSERT_EQ(document->deleteKeyInSubDomain("other", "o1"), KVC_STATUS_OK);
  EXPECT_TRUE(
      kvctest::logged(KVC_LOG_INFO, "No Children found for the subDomain <other>, deleting it."));
  EXPECT_EQ(childIds(*document, ""), (Strings{"__KVCMeta__", "own"}));
  // The id moves from the records to the deleted list, just as a direct deleteSubDomain would have
  // it.
  EXPECT_EQ(document->deletedSubDomains.count("other"), 1u);
  EXPECT_EQ(document->subDomainRecords.count("other"), 0u);
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Updated);
}

TEST_F(DocumentDeletion, DeletedSubdomainIsGoneUntilSetAgain) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteSubDomain("own"), KVC_STATUS_OK);
  // Deleting "own", the id given to load, yields Removed, while losing "other" in the test above
  // yields Updated.
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Removed);
  EXPECT_EQ(valueOf(*document, "own", "k2"), "<status 0x207>");
  EXPECT_EQ(childIds(*document, ""), (Strings{"__KVCMeta__", "other"}));

  ASSERT_EQ(document->setValue("own", "k2", "new"), KVC_STATUS_OK);
  EXPECT_EQ(document->getOpCode(), KVC_OpCode_Added);
  // The new node starts empty and goes to the end: "k1" does not come back and "own" now follows
  // "other".
  EXPECT_EQ(print(*document), storedText("<node id=\"other\"><key id=\"o1\">1</key></node>"
                                         "<node id=\"own\"><key id=\"k2\">new</key></node>"));
  // The id stays listed, so the merge drops the stored node before adding this one.
  EXPECT_EQ(document->deletedSubDomains.count("own"), 1u);
  EXPECT_EQ(kvcdoc::keysOf(*document, "own"), Strings{"k2"});
}

TEST_F(DocumentDeletion, DeletingWhatIsNotThereIsSilentlyNotFound) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteSubDomain("other"), KVC_STATUS_OK);
  // Drops earlier messages, so the empty log below speaks for the two failing calls alone.
  kvctest::clearLog();
  std::string before = print(*document);
  EXPECT_EQ(document->deleteSubDomain("other"), KVC_STATUS_NOT_FOUND);
  EXPECT_EQ(document->deleteSubDomain("never"), KVC_STATUS_NOT_FOUND);
  EXPECT_TRUE(kvctest::capturedLog().empty());
  EXPECT_EQ(print(*document), before);
}

TEST_F(DocumentDeletion, KeyDeletedAndSetAgainStaysListedAndMovesLast) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteKeyInSubDomain("own", "k1"), KVC_STATUS_OK);
  ASSERT_EQ(document->setValue("own", "k1", "again"), KVC_STATUS_OK);
  EXPECT_EQ(childIds(*document, "own"), (Strings{"k2", "k1"}));
  KVCacheSubDomain* record = document->subDomainRecords.at("own");
  // Listed as deleted and Added at the same time: the pair makes the merge remove the stored key
  // and append the new one.
  EXPECT_EQ(record->deletedKeys.count("k1"), 1u);
  EXPECT_EQ(kvcdoc::keyState(*document, "own", "k1"), KVC_OpCode_Added);
}

TEST_F(DocumentDeletion, SetCommittedClearsTheRecordsChanges) {
  auto document = load(storedText(kNodes), "own");
  ASSERT_EQ(document->deleteKeyInSubDomain("own", "k1"), KVC_STATUS_OK);
  ASSERT_EQ(document->setValue("own", "k3", "v"), KVC_STATUS_OK);
  KVCacheSubDomain* record = document->subDomainRecords.at("own");
  // Called on the record, it also reaches the keys below it: "k3" goes from Added to Committed.
  EXPECT_EQ(record->setCommitted(), KVC_STATUS_OK);
  EXPECT_EQ(record->opCode, KVC_OpCode_Committed);
  EXPECT_TRUE(record->deletedKeys.empty());
  EXPECT_EQ(kvcdoc::keyState(*document, "own", "k3"), KVC_OpCode_Committed);
}

}  // namespace
