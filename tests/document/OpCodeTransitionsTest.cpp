// Change states of the document, subdomain record and key record after
// writes and deletions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DocumentTestSupport.h"
#include "document/KVCacheSubDomain.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::keyState;
using kvcdoc::storedText;
using kvcdoc::subState;

constexpr int kNone = -1;  // no record filed
// Plain ints rather than the enum, so that one column of the table can hold either a change state
// or kNone.
constexpr int C = KVC_OpCode_Committed, A = KVC_OpCode_Added, U = KVC_OpCode_Updated,
              R = KVC_OpCode_Removed;

// "own" has two keys, so deleting one leaves a node with a key and deleting both empties it.
// "other" has one key, so a single deletion empties it.
const char kTwoKeys[] =
    "<node id=\"own\"><key id=\"k1\">1</key><key id=\"k2\">2</key></node>"
    "<node id=\"other\"><key id=\"o1\">1</key></node>";

// Builds the document a case starts from; own subdomain "own".
std::unique_ptr<KVCacheDocument> start(const std::string& kind) {
  // This start returns before kTwoKeys is loaded, so its cases hold neither "k1" nor "o1" until
  // their action writes something.
  if (kind == "new") return kvcdoc::fresh("own");
  auto document = kvcdoc::load(storedText(kTwoKeys), "own");
  // The write goes to "other", so the document is already changed while "own" has no write of its
  // own when the action runs.
  if (kind == "updated") {
    // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which a
    // function that returns the document can't do.
    EXPECT_EQ(document->setValue("other", "o1", "x"), KVC_STATUS_OK);
  }
  if (kind == "removed") {
    EXPECT_EQ(document->deleteSubDomain("own"), KVC_STATUS_OK);
  }
  // Only the document's state is overwritten. The nodes and keys stay as loaded, so expected
  // results match those of the "committed" start.
  if (kind == "invalid") document->setOpCode(static_cast<KVC_OpCode>(7));
  return document;
}

struct TransitionCase {
  const char* name;
  const char* startKind;  // "committed", "new", "updated", "removed", "invalid"
  // Returns the status of its last call. Where a case takes several steps, the statuses of the
  // earlier ones are dropped.
  std::function<KVCacheStatus(KVCacheDocument&)> action;
  const char* subdomain;  // records inspected afterwards
  const char* key;
  int document;
  int subRecord;
  int keyRecord;
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }

// The value is the same "v" for every write, which differs from the stored "1" and "2". A second
// write of a key therefore writes the value it already has.
KVCacheStatus set(KVCacheDocument& d, const char* s, const char* k) {
  return d.setValue(s, k, "v");
}

// The three states at the end of a row are the document's, the subdomain record's and the key
// record's, in that order.
const TransitionCase kCases[] = {
    // writes
    {"set existing key", "committed", [](auto& d) { return set(d, "own", "k1"); }, "own", "k1", U,
     U, U},
    {"set new key of existing node", "committed", [](auto& d) { return set(d, "own", "k9"); },
     "own", "k9", U, U, A},
    {"set key of new node", "committed", [](auto& d) { return set(d, "fresh", "k"); }, "fresh", "k",
     U, A, A},
    {"set existing key twice", "committed",
     [](auto& d) {
       set(d, "own", "k1");
       return set(d, "own", "k1");
     },
     "own", "k1", U, U, U},
    {"set new key twice", "committed",
     [](auto& d) {
       set(d, "own", "k9");
       // The key is still missing from the stored text, so the second write must leave its record
       // added, not updated.
       return set(d, "own", "k9");
     },
     "own", "k9", U, U, A},
    {"new document stays added", "new", [](auto& d) { return set(d, "own", "k"); }, "own", "k", A,
     A, A},
    {"updated document stays updated", "updated", [](auto& d) { return set(d, "own", "k1"); },
     "own", "k1", U, U, U},
    {"removed document revives as added", "removed", [](auto& d) { return set(d, "own", "k1"); },
     "own", "k1", A, A, A},
    {"invalid state acts committed", "invalid", [](auto& d) { return set(d, "own", "k1"); }, "own",
     "k1", U, U, U},
    // deletions
    {"delete one of two keys", "committed",
     [](auto& d) { return d.deleteKeyInSubDomain("own", "k1"); }, "own", "k1", U, U, kNone},
    {"delete key of added node", "committed",
     [](auto& d) {
       set(d, "fresh", "a");
       set(d, "fresh", "b");
       // The node's record goes from added to updated, while the remaining key "b" keeps its added
       // record.
       return d.deleteKeyInSubDomain("fresh", "a");
     },
     "fresh", "b", U, U, A},
    {"delete key keeps added document", "new",
     [](auto& d) {
       set(d, "own", "a");
       set(d, "own", "b");
       // The subdomain record drops to updated as in the case before, but the document's own added
       // state must survive the deletion of a key.
       return d.deleteKeyInSubDomain("own", "a");
     },
     "own", "b", A, U, A},
    {"delete key of invalid-state document", "invalid",
     [](auto& d) { return d.deleteKeyInSubDomain("own", "k1"); }, "own", "k2", U, U, kNone},
    {"delete last key of own node", "committed",
     [](auto& d) {
       d.deleteKeyInSubDomain("own", "k1");
       // This deletion empties the node the document was opened for, so the document itself
       // becomes removed. Emptying "other" in the next case only makes it updated.
       return d.deleteKeyInSubDomain("own", "k2");
     },
     "own", "k2", R, kNone, kNone},
    {"delete last key of other node", "committed",
     [](auto& d) { return d.deleteKeyInSubDomain("other", "o1"); }, "other", "o1", U, kNone, kNone},
    {"delete own subdomain", "committed", [](auto& d) { return d.deleteSubDomain("own"); }, "own",
     "k1", R, kNone, kNone},
    {"delete own subdomain of new document", "new",
     [](auto& d) {
       set(d, "own", "k");
       return d.deleteSubDomain("own");
     },
     "own", "k", R, kNone, kNone},
    {"delete other subdomain of added document", "new",
     [](auto& d) {
       set(d, "other", "k");
       // Unlike a key deletion, dropping a whole other node turns an added document into an
       // updated one.
       return d.deleteSubDomain("other");
     },
     "other", "k", U, kNone, kNone},
    {"delete meta of committed document", "committed",
     [](auto& d) { return d.deleteSubDomain("__KVCMeta__"); }, "__KVCMeta__", "VERSION", U, kNone,
     kNone},
};

class OpCodeTransitions : public kvctest::TestStoreRoot,
                          public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(OpCodeTransitions, MoveAsExpected) {
  const TransitionCase& c = GetParam();
  auto document = start(c.startKind);
  // Fatal, because the states below mean nothing unless the action succeeded.
  ASSERT_EQ(c.action(*document), KVC_STATUS_OK);
  EXPECT_EQ(static_cast<int>(document->getOpCode()), c.document);
  EXPECT_EQ(subState(*document, c.subdomain), c.subRecord);
  EXPECT_EQ(keyState(*document, c.subdomain, c.key), c.keyRecord);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpCodeTransitions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TransitionCase>& info) {
                           // GoogleTest takes only letters, digits and underscores here, so "set
                           // new key twice" becomes "set_new_key_twice". Case names must stay
                           // distinct after this replacement.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
