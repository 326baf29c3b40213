// Child lookups by id: names ignored, elements without an id passed over,
// first match wins, ids compared byte-wise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "document/KVCacheElementLookup.h"

namespace {

struct LookupCase {
  const char* name;
  // Pasted between the root tags and parsed, so it must be well-formed XML content.
  const char* children;  // content of the parent element
  const char* id;
  int expectedIndex;  // position among the child elements, -1 for none
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

// expectedIndex counts elements only. In "text and comments skipped" the text and the comment
// don't count, so x is at 0. In "no id passed over" the first two keys do count though they have
// no id attribute, so b is at 2. The high-byte ids differ only in their last byte, a9 against a8,
// so the second one must be found at 1.
const LookupCase kLookupCases[] = {
    {"first of several", "<key id=\"a\"/><key id=\"b\"/>", "a", 0},
    {"later child", "<key id=\"a\"/><key id=\"b\"/>", "b", 1},
    {"element name ignored", "<thing id=\"a\"/><other id=\"b\"/>", "b", 1},
    {"no id passed over", "<key/><key name=\"b\"/><key id=\"b\"/>", "b", 2},
    {"first match wins", "<key id=\"b\">1</key><key id=\"b\">2</key>", "b", 0},
    {"case sensitive", "<key id=\"Ab\"/><key id=\"ab\"/>", "ab", 1},
    {"prefix is no match", "<key id=\"abc\"/>", "ab", -1},
    {"longer is no match", "<key id=\"ab\"/>", "abc", -1},
    {"text and comments skipped", "text<!-- c --><key id=\"x\"/>", "x", 0},
    {"grandchildren not searched", "<key id=\"a\"><key id=\"deep\"/></key>", "deep", -1},
    {"high bytes compared exactly", "<key id=\"\xc3\xa9\"/><key id=\"\xc3\xa8\"/>", "\xc3\xa8", 1},
    {"no children", "", "a", -1},
};

class ElementLookup : public ::testing::TestWithParam<LookupCase> {};

// Zero-based: index 1 takes one step from the first child. Running past the end gives null, but a
// negative index gives the first child, so callers must handle -1 themselves.
TiXmlElement* nthChild(TiXmlElement* parent, int index) {
  TiXmlElement* child = parent->FirstChildElement();
  while (child != nullptr && index-- > 0) child = child->NextSiblingElement();
  return child;
}

TEST_P(ElementLookup, FindsTheFirstChildWithTheId) {
  const LookupCase& c = GetParam();
  // TinyXML keeps its white space setting in a process-wide static, so it has to be set before the
  // text is parsed.
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  document.Parse((std::string("<root>") + c.children + "</root>").c_str(), nullptr,
                 TIXML_ENCODING_UNKNOWN);
  ASSERT_FALSE(document.Error()) << document.ErrorDesc();
  TiXmlElement* root = document.RootElement();
  TiXmlElement* expected = c.expectedIndex < 0 ? nullptr : nthChild(root, c.expectedIndex);
  // Guards the table itself. An index beyond the last child would make expected null and quietly
  // turn the case into a "not found" one.
  ASSERT_TRUE(c.expectedIndex < 0 || expected != nullptr);

  EXPECT_EQ(getChildElementWithID(root, c.id), expected);
  // The name passed here matches no element in the table, yet the result must be the same, since
  // only the id decides.
  EXPECT_EQ(getChildElement(root, "unrelated-name", c.id), expected);

  // Counting the children before and after shows that a match removes exactly one element and a
  // miss removes none.
  int before = 0;
  for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) ++before;
  // From here on expected may point to a deleted element, so it is only compared with null and not
  // dereferenced.
  EXPECT_EQ(deleteChildElement(root, c.id), expected != nullptr);
  int after = 0;
  for (TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) ++after;
  EXPECT_EQ(after, expected != nullptr ? before - 1 : before);
  // For "first of several" the index is 0 and one child is left, so b must now be at 0. For "later
  // child" the index is 1 and one child is left, so nothing followed the removed element and the
  // check is skipped.
  if (expected != nullptr && c.expectedIndex < after) {
    // The next element moved into the place of the removed one.
    EXPECT_NE(nthChild(root, c.expectedIndex), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementLookup, ::testing::ValuesIn(kLookupCases),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ElementLookupEdges, NullParentOrIdFindsNothing) {
  TiXmlElement parent("root");
  // The parent takes ownership of the new element and frees it when it goes out of scope.
  parent.LinkEndChild(new TiXmlElement("key"));
  parent.FirstChildElement()->SetAttribute("id", "a");
  EXPECT_EQ(getChildElementWithID(nullptr, "a"), nullptr);
  EXPECT_EQ(getChildElementWithID(&parent, nullptr), nullptr);
  EXPECT_EQ(getChildElement(nullptr, "key", "a"), nullptr);
  EXPECT_FALSE(deleteChildElement(nullptr, "a"));
  EXPECT_FALSE(deleteChildElement(&parent, nullptr));
  // The refused deletions must have left the only child in place.
  EXPECT_NE(parent.FirstChildElement(), nullptr);
}

TEST(ElementLookupEdges, DeleteRemovesOnlyTheFirstMatch) {
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  document.Parse("<r><k id=\"x\">1</k><k id=\"y\"/><k id=\"x\">2</k></r>", nullptr,
                 TIXML_ENCODING_UNKNOWN);
  TiXmlElement* root = document.RootElement();
  ASSERT_TRUE(deleteChildElement(root, "x"));
  // With the first x gone, the same lookup now reaches the later duplicate, recognisable by its
  // text 2. The y element between them has moved to the front.
  TiXmlElement* left = getChildElementWithID(root, "x");
  ASSERT_NE(left, nullptr);
  EXPECT_STREQ(left->GetText(), "2");
  EXPECT_STREQ(root->FirstChildElement()->Attribute("id"), "y");
}

TEST(ElementLookupEdges, NewElementCarriesNameAndId) {
  TiXmlElement* element = newElementWithID("node", "some id");
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(element->Value(), "node");
  EXPECT_STREQ(element->Attribute("id"), "some id");
  // Without a parent nothing else frees the element, so whoever creates it must either link it
  // into a tree or delete it, as done here.
  EXPECT_EQ(element->Parent(), nullptr);
  delete element;
  // When the name or the id is null no element is made, so there is nothing to delete.
  EXPECT_EQ(newElementWithID(nullptr, "a"), nullptr);
  EXPECT_EQ(newElementWithID("node", nullptr), nullptr);
}

TEST(ElementLookupEdges, ElementTextIsTheFirstTextChildOrEmpty) {
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  // Only the very first child counts. The third k does contain the text "tail", but an element
  // comes before it, so the result is empty. A null element gives an empty string too, so callers
  // can use the result without a null check.
  document.Parse("<r><k>v</k><k/><k><e>x</e>tail</k></r>", nullptr, TIXML_ENCODING_UNKNOWN);
  TiXmlElement* first = document.RootElement()->FirstChildElement();
  EXPECT_STREQ(getElementText(first), "v");
  EXPECT_STREQ(getElementText(first->NextSiblingElement()), "");
  EXPECT_STREQ(getElementText(first->NextSiblingElement()->NextSiblingElement()), "");
  EXPECT_STREQ(getElementText(nullptr), "");
}

// Needs a process in which nothing has parsed yet: the death-test child is
// a fresh run of this program, where the first calls come from many threads.
TEST(XmlSettingsDeathTest, FirstConcurrentCallsSwitchCondensingOff) {
  // The threadsafe style starts the program anew for the child instead of only forking, so static
  // state set by earlier tests isn't inherited. The exit code tells the outcome: 2 when condensing
  // was already off at the start, 1 when it is still on after the eight threads have joined, and
  // 0, the expected one, when it is off.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!TiXmlBase::IsWhiteSpaceCondensed()) std::exit(2);  // not a fresh state
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back(kvcEnsureXmlSettings);
        for (std::thread& t : threads) t.join();
        std::exit(TiXmlBase::IsWhiteSpaceCondensed() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(XmlSettings, ParsedValuesKeepTheirWhiteSpace) {
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  // With TinyXML's default condensing this text would read "a b": outer blanks dropped and the
  // inner run cut to one space. Stored values must come back byte for byte, so the blanks and the
  // tab have to survive.
  document.Parse("<r><k>  a \t b  </k></r>", nullptr, TIXML_ENCODING_UNKNOWN);
  EXPECT_STREQ(document.RootElement()->FirstChildElement()->GetText(), "  a \t b  ");
}

}  // namespace
