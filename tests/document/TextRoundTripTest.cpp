// Values survive a write, a print and a fresh parse byte for byte: white
// space, markup, control characters and text that looks like a character
// reference.
#include <gtest/gtest.h>

#include <string>

#include "DocumentTestSupport.h"
#include "testutil/TestStore.h"

namespace {

using kvcdoc::load;
using kvcdoc::print;
using kvcdoc::storedText;
using kvcdoc::valueOf;

struct RoundTripCase {
  const char* name;
  std::string value;
  std::string printedContent;  // the key element's printed content; "" to skip
  std::string afterParse;      // the value read from the reparsed text
};

// Keeps test listings readable: a case prints as its name.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

const RoundTripCase kCases[] = {
    {"leading and trailing blanks", "  a b  ", "  a b  ", "  a b  "},
    {"repeated blanks inside", "a    b", "a    b", "a    b"},
    {"tabs and line breaks", "\ta\nb\r\nc\r", "&#x09;a&#x0A;b&#x0D;&#x0A;c&#x0D;", "\ta\nb\r\nc\r"},
    {"markup characters", "<a href=\"x\">'&'</a>",
     "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;", "<a href=\"x\">'&'</a>"},
    {"control bytes", "\x01x\x1f", "&#x01;x&#x1F;", "\x01x\x1f"},
    {"hex reference text", "&#x41;", "&amp;#x41;", "&#x41;"},
    {"hex reference inside text", "x&#x41;y&#x42;z", "", "x&#x41;y&#x42;z"},
    {"upper-case hex reference text", "&#X41;", "", "&#X41;"},
    {"decimal reference text", "&#65;", "&amp;#65;", "&#65;"},
    {"entity texts", "&amp;&lt;&gt;&quot;&apos;", "&amp;amp;&amp;lt;&amp;gt;&amp;quot;&amp;apos;",
     "&amp;&lt;&gt;&quot;&apos;"},
    {"unfinished references", "&#x&#x4&", "", "&#x&#x4&"},
    {"cdata end marker", "]]>", "", "]]>"},
    {"high bytes untouched", "\xc3\xa9\xff\x80", "\xc3\xa9\xff\x80", "\xc3\xa9\xff\x80"},
    // A value of white space alone goes into a CDATA section: a plain text
    // node of it would be dropped by the parse.
    {"only blanks", "   ", "<![CDATA[   ]]>", "   "},
    {"one blank", " ", "<![CDATA[ ]]>", " "},
    {"only white space", " \t\n ", "<![CDATA[ \t\n ]]>", " \t\n "},
    {"only line breaks", "\r\n\n\r", "<![CDATA[\r\n\n\r]]>", "\r\n\n\r"},
    {"vertical tab and form feed", "\v\f", "<![CDATA[\v\f]]>", "\v\f"},
    // Anything else beside the white space keeps the plain form.
    {"blank and a control byte", " \x01 ", " &#x01; ", " \x01 "},
    {"blank and a letter", "\n a", "&#x0A; a", "\n a"},
    {"blank and a non-breaking space", " \xc2\xa0", " \xc2\xa0", " \xc2\xa0"},
};

class TextRoundTrip : public kvctest::TestStoreRoot,
                      public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TextRoundTrip, KeepsTheValue) {
  const RoundTripCase& c = GetParam();
  auto document = load(storedText("<node id=\"s\"><key id=\"old\">x</key></node>"));
  ASSERT_EQ(document->setValue("s", "k", c.value.c_str()), KVC_STATUS_OK);
  ASSERT_EQ(document->setValue("s", "old", c.value.c_str()), KVC_STATUS_OK);
  EXPECT_EQ(valueOf(*document, "s", "k"), c.value) << "read from memory";
  EXPECT_EQ(valueOf(*document, "s", "old"), c.value) << "read from memory";

  std::string text = print(*document);
  if (!c.printedContent.empty()) {
    EXPECT_NE(text.find("<key id=\"k\">" + c.printedContent + "</key>"), std::string::npos) << text;
  }
  auto reparsed = load(text);
  EXPECT_EQ(valueOf(*reparsed, "s", "k"), c.afterParse) << text;
  EXPECT_EQ(valueOf(*reparsed, "s", "old"), c.afterParse) << text;
  // A value that survived prints the same text again.
  if (c.afterParse == c.value) {
    EXPECT_EQ(print(*reparsed), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(StoredText, ReferencesInStoredTextAreDecoded) {
  auto document =
      load(storedText("<node id=\"s\"><key id=\"k\">&#x41;&#66;&amp;&lt;</key><key id=\"w\">  two  "
                      "words </key></node>"));
  EXPECT_EQ(valueOf(*document, "s", "k"), "AB&<");
  EXPECT_EQ(valueOf(*document, "s", "w"), "  two  words ");
}

// A changed value keeps the text node it is stored in: a CDATA section stays
// one, unless the value holds "]]>" (which would end the section early); a
// blank value becomes one whatever the stored form.
TEST(StoredText, AStoredKeyKeepsItsFormWhenItsValueChanges) {
  struct FormCase {
    const char* name;
    const char* stored;  // the key's stored content
    std::string value;
    std::string printedContent;
  };
  const FormCase cases[] = {
      {"blank section set to text", "<![CDATA[  ]]>", "text", "<![CDATA[text]]>"},
      {"section set to markup", "<![CDATA[old]]>", "<a b=\"c\">&'", "<![CDATA[<a b=\"c\">&']]>"},
      {"section set to line breaks and a letter", "<![CDATA[old]]>", "\r\nx\n",
       "<![CDATA[\r\nx\n]]>"},
      {"section set to a value holding its end", "<![CDATA[old]]>", "a]]>b", "a]]&gt;b"},
      {"section set to blank", "<![CDATA[old]]>", "\t", "<![CDATA[\t]]>"},
      {"plain text set to blank", "old", " \n", "<![CDATA[ \n]]>"},
      {"plain text set to markup", "old", "<&>", "&lt;&amp;&gt;"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto document =
        load(storedText(std::string("<node id=\"s\"><key id=\"k\">") + c.stored + "</key></node>"));
    ASSERT_EQ(document->setValue("s", "k", c.value.c_str()), KVC_STATUS_OK);
    const std::string text = print(*document);
    EXPECT_NE(text.find("<key id=\"k\">" + c.printedContent + "</key>"), std::string::npos) << text;
    EXPECT_EQ(valueOf(*load(text), "s", "k"), c.value) << text;
  }
}

TEST(StoredText, ABlankValueWrittenOverATypedRecordReplacesIt) {
  auto document = load(
      storedText("<node id=\"s\"><key id=\"__radava__\"><productID>1</productID></key></node>"));
  ASSERT_EQ(document->setValue("s", "__radava__", " "), KVC_STATUS_OK);
  std::string text = print(*document);
  EXPECT_NE(text.find("<key id=\"__radava__\"><![CDATA[ ]]></key>"), std::string::npos) << text;
  EXPECT_EQ(valueOf(*load(text), "s", "__radava__"), " ");
}

TEST(StoredText, IdsWithMarkupRoundTrip) {
  auto document = load(storedText(""));
  const char* id = "a\"b<&#x41;>";
  ASSERT_EQ(document->setValue(id, id, "v"), KVC_STATUS_OK);
  auto reparsed = load(print(*document));
  EXPECT_EQ(valueOf(*reparsed, id, id), "v");
}

}  // namespace
