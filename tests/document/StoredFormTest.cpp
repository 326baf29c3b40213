// The stored form: the bytes the printer writes, and what the guarded parse
// refuses, reports and keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/KVCacheStoredForm.h"
#include "support/XmlNesting.h"

namespace {

// nested(2) gives "<a><a></a></a>", and nested(0) gives an empty text.
std::string nested(size_t levels) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += "<a>";
  for (size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

TEST(StoredForm, PrintsEveryElementOnOneLineWithoutWhiteSpaceBetween) {
  TiXmlDocument document;
  TiXmlElement* root = new TiXmlElement("KVCInfo");
  // LinkEndChild hands the node to its parent, which deletes it. That is why nothing here frees
  // the elements made with new.
  document.LinkEndChild(root);
  TiXmlElement* node = new TiXmlElement("node");
  // A double quote in the id makes the printer put single quotes around the attribute, and the
  // quote itself is still written as an entity.
  node->SetAttribute("id", "a\"b");
  root->LinkEndChild(node);
  TiXmlElement* plain = new TiXmlElement("key");
  plain->SetAttribute("id", "k");
  plain->LinkEndChild(new TiXmlText("x<y&z>"));
  node->LinkEndChild(plain);
  TiXmlElement* empty = new TiXmlElement("key");
  empty->SetAttribute("id", "e");
  node->LinkEndChild(empty);
  TiXmlElement* blank = new TiXmlElement("key");
  blank->SetAttribute("id", "c");
  TiXmlText* cdata = new TiXmlText(" \t");
  // Without the CDATA mark this value would be plain white space, which a parse doesn't bring back
  // as a value.
  cdata->SetCDATA(true);
  blank->LinkEndChild(cdata);
  node->LinkEndChild(blank);

  const std::string keys =
      "<key id=\"k\">x&lt;y&amp;z&gt;</key><key id=\"e\" /><key id=\"c\"><![CDATA[ \t]]></key>";
  EXPECT_EQ(kvcPrintStored(document), "<KVCInfo><node id='a&quot;b'>" + keys + "</node></KVCInfo>");
  // Prints one element through the overload for parts. The text must equal the piece of the full
  // print above, with no line break or indentation added.
  EXPECT_EQ(kvcPrintStored(*empty), "<key id=\"e\" />")
      << "a part prints as it stands in the whole";
}

struct ParseCase {
  const char* name;
  std::string text;
  StoredParse outcome;
};

// The two cases around kKvcMaxXmlNesting fix the bound as inclusive. The one with 100000 levels
// matters because TinyXML's parser recurses for each nested element.
const ParseCase kParseCases[] = {
    {"stored form", "<KVCInfo><node id=\"a\"><key id=\"k\">v</key></node></KVCInfo>",
     StoredParse::Parsed},
    {"nested to the bound", nested(kKvcMaxXmlNesting), StoredParse::Parsed},
    {"nested one level past the bound", nested(kKvcMaxXmlNesting + 1), StoredParse::TooDeep},
    {"nested far past the bound", nested(100000), StoredParse::TooDeep},
    {"unclosed element", "<KVCInfo><node id=\"a\">", StoredParse::Malformed},
    {"mismatched end tag", "<a><b></a>", StoredParse::Malformed},
    {"empty text", "", StoredParse::Malformed},
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class GuardedParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GuardedParse, SaysHowItEnded) {
  const ParseCase& c = GetParam();
  // Starts with a document in place, so that the null expected for a refused text shows that the
  // parse cleared the pointer.
  std::unique_ptr<TiXmlDocument> document(new TiXmlDocument());
  EXPECT_EQ(kvcParseStored(c.text.c_str(), document), c.outcome);
  switch (c.outcome) {
    case StoredParse::Parsed:
      ASSERT_NE(document, nullptr);
      EXPECT_FALSE(document->Error());
      EXPECT_NE(document->FirstChildElement(), nullptr);
      break;
    // A malformed text differs from a refused one: the document stays, because it carries the
    // error description.
    case StoredParse::Malformed:
      ASSERT_NE(document, nullptr);
      EXPECT_TRUE(document->Error());
      EXPECT_STRNE(document->ErrorDesc(), "");
      break;
    // Reached by the TooDeep rows of the table.
    default:
      EXPECT_EQ(document, nullptr) << "a refused text leaves no document";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardedParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// White space inside a value is the value's: the parse keeps it, so that the
// printer writes back what was read.
TEST(StoredForm, TheParseKeepsWhiteSpaceInValues) {
  // TinyXML condenses white space by default, which would turn this value into "two words" and
  // lose the outer and the doubled spaces.
  const std::string text =
      "<KVCInfo><node id=\"a\"><key id=\"k\">  two  words </key></node></KVCInfo>";
  // Starts null, unlike the document in the parameterized test: the parse has to create one
  // itself.
  std::unique_ptr<TiXmlDocument> document;
  ASSERT_EQ(kvcParseStored(text.c_str(), document), StoredParse::Parsed);
  // Steps from the root to the node and then to its key.
  const TiXmlElement* key = document->FirstChildElement()->FirstChildElement()->FirstChildElement();
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->GetText(), "  two  words ");
  // Comparing the whole text proves the round trip for the tags and the id as well as for the
  // value.
  EXPECT_EQ(kvcPrintStored(*document), text);
}

}  // namespace
