// The nesting count before a parse, checked against TinyXML itself: the
// count must never be below the depth of the tree that TinyXML builds (on
// an error, of the part it built), whatever hides markup from the parser.
#include <gtest/gtest.h>
#include <pthread.h>
#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <vector>

#include "document/KVCacheIds.h"
#include "support/XmlNesting.h"
#include "testutil/XmlTreeDepth.h"

namespace {

struct ParseJob {
  std::string text;
  size_t depth = 0;
};

void* parseJob(void* arg) {
  ParseJob* job = static_cast<ParseJob*>(arg);
  // Four NULs after the text: TinyXML may step up to three bytes past the
  // terminator of a text that ends in a UTF-8 lead byte.
  std::vector<char> buffer(job->text.begin(), job->text.end());
  buffer.insert(buffer.end(), 4, '\0');
  TiXmlBase::SetCondenseWhiteSpace(false);
  TiXmlDocument* document = new TiXmlDocument();
  document->Parse(buffer.data(), nullptr, TIXML_ENCODING_UNKNOWN);
  job->depth = kvctest::treeDepth(document);
  delete document;
  return nullptr;
}

// The depth of what TinyXML builds from text; a long text is parsed on a
// 512 MiB stack, so that texts a few thousand levels deep can be measured.
size_t tinyXmlDepth(const std::string& text) {
  ParseJob job;
  job.text = text;
  if (text.size() < 1000) {  // shallow enough for this thread's stack
    parseJob(&job);
    return job.depth;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{512} << 20);
  pthread_t thread;
  EXPECT_EQ(0, pthread_create(&thread, &attr, parseJob, &job));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.depth;
}

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr size_t kNoLimit = SIZE_MAX - 1;

struct DepthCase {
  const char* label;
  std::string text;
  size_t depth;  // what TinyXML builds, and the count
};

TEST(XmlNesting, CountsWhatTheParserNests) {
  const DepthCase cases[] = {
      {"empty text", "", 0},
      {"text only", "just text", 0},
      {"lone root", "<a/>", 1},
      {"root with children", "<a><b/><b>t</b><c><d/></c></a>", 3},
      {"the document template", kKVCDocumentTemplate, 3},
      {"siblings at the top", "<a><b/></a><c><d><e/></d></c>", 3},
      {"white space in end tags", "<a><b></b ></a >", 2},
      {"unclosed root", "<a><b><c>", 3},
      {"element names with digits and dots", "<a.1><b-2:x/></a.1>", 2},
      {"markup in a quoted attribute", "<a x=\"</a><b>\"><c/></a>", 2},
      {"single quotes", "<a x='\"</a>'><c/></a>", 2},
      {"markup in a comment", "<a><!-- </a> --><c/></a>", 2},
      {"markup in CDATA", "<a><![CDATA[</a>]]><c/></a>", 2},
      {"markup in a <! entry", "<a><!x </a ><c/></a>", 2},
      {"a question-mark entry ends at >", "<a><?pi </a?><c/></a>", 2},
      {"an end tag at the top is skipped", "</a><b><c/></b>", 2},
      {"a hex reference swallows markup", "<a><b>&#x</b></a><c>x1;</b></a>", 2},
      {"a decimal reference swallows markup", "<a><b>&#</b>#5;<c/></b></a>", 3},
      {"a failed reference stops the parser", "<a><b>&#x</b>zz;<c/>", 2},
      {"a reference in an attribute hides its quote", "<a x=\"&#\"#1;\"><b/></a>", 2},
      {"named references", "<a>&lt;&amp;&gt;&quot;&apos;<b/></a>", 2},
      {"bytes stay bytes without a declaration", "<a>\xE0</a><b/>", 1},
      {"a declaration switches to UTF-8", "<?xml version=\"1.0\"?><a>\xE0</a><b/></a>", 2},
      {"a byte order mark switches to UTF-8", "\xEF\xBB\xBF<a>\xE0</a><b/></a>", 2},
      {"a legacy encoding keeps bytes", "<?xml encoding=\"latin1\"?><a>\xE0</a><b/>", 1},
      {"a four-byte lead byte", "<?xml?><a>\xF0</b><c/></a>", 2},
      {"a declaration inside an element", "<a><?xml version=\"</a>\"?><b/></a>", 2},
      {"an attribute without quotes", "<a x=y><b/></a>", 2},
      {"a stray quote stops the parser", "<a x=y\"><b/></a>", 1},
      {"a missing > after / stops the parser", "<a><b/ ><c/></a>", 2},
  };
  for (const DepthCase& c : cases) {
    EXPECT_EQ(c.depth, tinyXmlDepth(c.text)) << c.label << " (what TinyXML builds)";
    EXPECT_EQ(c.depth, kvcXmlNestingDepth(c.text.c_str(), kNoLimit)) << c.label;
  }
  // Past an end tag with the wrong name TinyXML stops; the count goes on,
  // which can only make it larger.
  const std::string wrongEndTag = "<a><b></c><d><e/></d></a>";
  EXPECT_EQ(2u, tinyXmlDepth(wrongEndTag));
  EXPECT_EQ(3u, kvcXmlNestingDepth(wrongEndTag.c_str(), kNoLimit));
}

// Each piece nests one element deeper than TinyXML's end tags seem to say.
TEST(XmlNesting, HiddenEndTagsDoNotHideTheDepth) {
  const struct {
    const char* label;
    std::string prefix;
    std::string piece;
  } tricks[] = {
      {"plain nesting", "", "<a>"},
      {"end tag in a quoted value", "", "<a x=\"</a>\">"},
      {"end tag in a hex reference", "", "<a>&#x</a>x1;"},
      {"end tag in a decimal reference", "", "<a>&#</a>#1;"},
      {"end tag in a comment", "", "<a><!--</a>-->"},
      {"end tag in CDATA", "", "<a><![CDATA[</a>]]>"},
      {"end tag after a UTF-8 lead byte", "<?xml?>", "<a>\xE0</a>"},
      {"self-closing look-alike in a value", "", "<a x=\"/>\">"},
  };
  const size_t levels = 3000;
  for (const auto& t : tricks) {
    const std::string text = t.prefix + repeat(t.piece, levels);
    EXPECT_EQ(levels, tinyXmlDepth(text)) << t.label << " (what TinyXML builds)";
    EXPECT_EQ(levels, kvcXmlNestingDepth(text.c_str(), kNoLimit)) << t.label;
    EXPECT_TRUE(kvcXmlNestsTooDeep(text.c_str())) << t.label;
  }
}

TEST(XmlNesting, TheBoundIsInclusive) {
  const std::string atBound = repeat("<a>", kKvcMaxXmlNesting) + repeat("</a>", kKvcMaxXmlNesting);
  const std::string beyond = "<r>" + atBound + "</r>";
  EXPECT_FALSE(kvcXmlNestsTooDeep(atBound.c_str()));
  EXPECT_TRUE(kvcXmlNestsTooDeep(beyond.c_str()));
  EXPECT_EQ(kKvcMaxXmlNesting + 1, kvcXmlNestingDepth(beyond.c_str(), kKvcMaxXmlNesting));
  EXPECT_EQ(3u, kvcXmlNestingDepth(beyond.c_str(), 2)) << "counting stops past the limit";
  EXPECT_FALSE(kvcXmlNestsTooDeep(kKVCDocumentTemplate));
  EXPECT_FALSE(kvcXmlNestsTooDeep(nullptr));
}

TEST(XmlNesting, WideTextsAreNotDeep) {
  // A large, flat document: many keys side by side.
  std::string text = "<KVCInfo><node id=\"n\">";
  for (int i = 0; i < 100000; ++i) text += "<key id=\"k" + std::to_string(i) + "\">v</key>";
  text += "</node></KVCInfo>";
  EXPECT_EQ(3u, kvcXmlNestingDepth(text.c_str(), kNoLimit));
  EXPECT_FALSE(kvcXmlNestsTooDeep(text.c_str()));
}

TEST(XmlNesting, ATextWhoseParseWouldRunPastItsEndIsRefused) {
  // In UTF-8 a lead byte takes the next bytes with it, here past the NUL.
  const char* cases[] = {"<?xml?><a>\xF0", "<?xml?><a x=\"\xE0", "\xEF\xBB\xBF<a>b\xC3"};
  for (const char* text : cases) {
    EXPECT_EQ(11u, kvcXmlNestingDepth(text, 10)) << text;
    EXPECT_TRUE(kvcXmlNestsTooDeep(text)) << text;
  }
  // Without a declaration the same bytes are single characters.
  EXPECT_EQ(1u, kvcXmlNestingDepth("<a>\xF0", 10));
}

TEST(XmlNesting, AnEncodingSpelledWithAReferenceCountsBothWays) {
  // "&#85;TF-8" may or may not read as UTF-8: the deeper reading counts.
  const std::string text = "<?xml encoding=\"&#85;TF-8\"?>" + repeat("<a>\xE0</a>", 50);
  EXPECT_GE(kvcXmlNestingDepth(text.c_str(), kNoLimit), tinyXmlDepth(text));
  EXPECT_EQ(50u, kvcXmlNestingDepth(text.c_str(), kNoLimit));
}

// Random texts from pieces that change how TinyXML reads what follows.
TEST(XmlNesting, NeverCountsLessThanTheParserNestsInRandomTexts) {
  const char* pieces[] = {
      "<a>",  "</a>",    "<a/>",         "<b x=\"", "\">", "\"", "'",         "&#x",  "x1;", "&#",
      "#2;",  ";",       "<!--",         "-->",     "<!",  ">",  "<![CDATA[", "]]>",  " ",   "\xE0",
      "\xC3", "<?xml?>", "\xEF\xBB\xBF", "t",       "/",   "<",  "=",         "&amp;"};
  const size_t count = sizeof pieces / sizeof pieces[0];
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = 1 + next() % 40;
    for (size_t i = 0; i < length; ++i) text += pieces[next() % count];
    const size_t counted = kvcXmlNestingDepth(text.c_str(), kNoLimit);
    if (counted == kNoLimit + 1) continue;  // would run past the end: refused anyway
    ASSERT_LE(tinyXmlDepth(text), counted) << "text: " << text;
    ++compared;
  }
  EXPECT_GT(compared, 15000);
}

}  // namespace
