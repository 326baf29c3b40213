// The builders of record child elements: names, ids, number formatting,
// failure without side effects, and linking a list in order.
#include <climits>
#include <cstdint>

#include "RecordTestSupport.h"
#include "records/XmlElementBuilder.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::printElement;

// Selects which of the three builders a case calls, and with it which of text, signedValue and
// unsignedValue is passed on.
enum class Kind { String, Int, Unsigned };

// One row of the table below. Value fields the kind does not use are filled with null or 0, and
// are not read for that row.
struct BuilderCase {
  const char* label;
  Kind kind;
  const char* name;
  // Null means the printed element must have no id attribute at all, as in the first row, rather
  // than an empty one.
  const char* id;
  const char* text;
  int32_t signedValue;
  uint32_t unsignedValue;
  const char* expected;
};

class XmlElementBuilderTest : public kvctest::TestStoreRoot {};

TEST_F(XmlElementBuilderTest, BuildsOneElementWithTextAndOptionalId) {
  const BuilderCase cases[] = {
      {"text without id", Kind::String, "serialNumber", nullptr, "SN-1", 0, 0,
       "<serialNumber>SN-1</serialNumber>"},
      {"text with id", Kind::String, "feature", "f.one", "12", 0, 0,
       "<feature id=\"f.one\">12</feature>"},
      {"markup escaped by the printer", Kind::String, "language", nullptr, "a<b>&\"c'", 0, 0,
       "<language>a&lt;b&gt;&amp;&quot;c&apos;</language>"},
      {"white space kept", Kind::String, "v", nullptr, "  two  spaces ", 0, 0,
       "<v>  two  spaces </v>"},
      {"white space alone as CDATA, which the parse keeps", Kind::String, "v", nullptr, " \n\t ", 0,
       0, "<v><![CDATA[ \n\t ]]></v>"},
      {"int zero", Kind::Int, "platform", nullptr, nullptr, 0, 0, "<platform>0</platform>"},
      {"int minus one", Kind::Int, "flag", nullptr, nullptr, -1, 0, "<flag>-1</flag>"},
      {"int minimum", Kind::Int, "flag", nullptr, nullptr, INT32_MIN, 0,
       "<flag>-2147483648</flag>"},
      {"int maximum with id", Kind::Int, "flag", "x", nullptr, INT32_MAX, 0,
       "<flag id=\"x\">2147483647</flag>"},
      {"unsigned maximum", Kind::Unsigned, "customerID", nullptr, nullptr, 0, UINT32_MAX,
       "<customerID>4294967295</customerID>"},
      {"unsigned above the signed range", Kind::Unsigned, "customerID", nullptr, nullptr, 0,
       2147483648u, "<customerID>2147483648</customerID>"},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts with its own list, so a size of 1 after the call means exactly one element
    // was added.
    KVCElementList list;
    KVCacheStatus status = 0;
    switch (c.kind) {
      case Kind::String:
        status = addChildElementWithNodeAndStringValue(list, c.name, c.id, c.text);
        break;
      case Kind::Int:
        status = addChildElementWithNodeAndIntValue(list, c.name, c.id, c.signedValue);
        break;
      case Kind::Unsigned:
        status = addChildElementWithNodeAndUnsignedIntValue(list, c.name, c.id, c.unsignedValue);
        break;
    }
    // These two are assertions because list[0] is read right after them.
    ASSERT_EQ(0u, status);
    ASSERT_EQ(1u, list.size());
    // A built element has no parent yet; only the list holds it, so the list has to be destroyed
    // or linked to a parent.
    EXPECT_EQ(nullptr, list[0]->Parent());
    EXPECT_EQ(c.expected, printElement(list[0]));
    destroyElementList(list);
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(XmlElementBuilderTest, NullNameFailsWithoutTouchingTheList) {
  KVCElementList list;
  // One element is put in first, so that both a lost and an added entry would show when the list
  // is checked after each failure.
  ASSERT_EQ(0u, addChildElementWithNodeAndStringValue(list, "first", nullptr, "1"));
  struct NullCase {
    const char* label;
    // A plain function pointer is enough, because the lambdas capture nothing and take the list as
    // their argument.
    KVCacheStatus (*add)(KVCElementList&);
  } cases[] = {
      {"string",
       [](KVCElementList& l) {
         return addChildElementWithNodeAndStringValue(l, nullptr, "id", "v");
       }},
      {"int",
       [](KVCElementList& l) {
         return addChildElementWithNodeAndIntValue(l, nullptr, nullptr, 5);
       }},
      {"unsigned",
       [](KVCElementList& l) {
         return addChildElementWithNodeAndUnsignedIntValue(l, nullptr, nullptr, 5u);
       }},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, the message logged by an earlier case would satisfy the log check of a later
    // one.
    kvctest::clearLog();
    EXPECT_EQ(1u, c.add(list));
    // All three builders are expected to log this same text, which carries the name of the int
    // builder, so a change to it affects every row.
    EXPECT_TRUE(
        kvctest::logged(KVC_LOG_INFO, "addChildElementWithNodeAndIntValue Null Arguments."));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("<first>1</first>", printElement(list[0]));
  }
  destroyElementList(list);
}

TEST_F(XmlElementBuilderTest, LinksTheListInOrderAfterExistingChildren) {
  TiXmlElement parent("key");
  // The parent takes ownership of linked children and deletes them when it goes out of scope, so
  // the new element needs no delete here.
  parent.LinkEndChild(new TiXmlElement("old"));
  KVCElementList list;
  // Each builder adds one element to the same list, so the order of a, b and c in the output is
  // the order of these calls.
  ASSERT_EQ(0u, addChildElementWithNodeAndIntValue(list, "a", nullptr, 1));
  ASSERT_EQ(0u, addChildElementWithNodeAndStringValue(list, "b", "id-b", "two"));
  ASSERT_EQ(0u, addChildElementWithNodeAndUnsignedIntValue(list, "c", nullptr, 3u));

  addElementListToParentElement(&parent, list);
  // The elements now belong to the parent. An emptied list keeps them from being freed a second
  // time through it, which is why destroyElementList is not called here.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ("<key><old /><a>1</a><b id=\"id-b\">two</b><c>3</c></key>", printElement(&parent));
  for (TiXmlElement* child = parent.FirstChildElement(); child; child = child->NextSiblingElement())
    EXPECT_EQ(&parent, child->Parent());
}

TEST_F(XmlElementBuilderTest, NullParentLeavesTheListWithItsHolder) {
  KVCElementList list;
  ASSERT_EQ(0u, addChildElementWithNodeAndIntValue(list, "a", nullptr, 1));
  addElementListToParentElement(nullptr, list);
  // With no parent to take it, the element stays in the list, and the caller still has to free it.
  ASSERT_EQ(1u, list.size());
  destroyElementList(list);
}

}  // namespace
