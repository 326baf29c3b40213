// The stored-text scanner: what it accepts and refuses, the values it
// decodes, and that on every text it accepts it answers exactly as the
// TinyXML tree does -- on fixed cases and on random printed and mutated texts.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheStoredForm.h"
#include "document/KVCacheStoredText.h"
#include "testutil/StoredTextDifferential.h"

namespace {

// Version 2 with a stamp made of digits is a pair for which loadsUnchanged() answers true, so
// texts built on this node aren't held back by their meta data.
const std::string kMeta =
    "<node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
    "<key id=\"TimeStamp\">100</key></node>";

std::string doc(const std::string& nodes) { return "<KVCInfo>" + kMeta + nodes + "</KVCInfo>"; }
std::string oneKey(const std::string& key) { return doc("<node id=\"s\">" + key + "</node>"); }
// Searches from the back, so the byte lands before the root's own end tag even if a value
// contained the same characters. The text must contain that tag, or insert throws.
std::string beforeEndTag(std::string text, char byte) {
  return text.insert(text.rfind("</KVCInfo>"), 1, byte);
}

struct ValueCase {
  const char* name;
  std::string text;
  bool accepted;
  const char* node;  // asked for when accepted
  const char* key;
  const char* value;  // null: the key is missing
};

// Each text: the scanner (both readers) against the tree, the verdict
// expected, and the value asked.
template <size_t N>
void expectValueCases(const ValueCase (&cases)[N]) {
  // A refused text has to pass the mismatch check too. The verdict is compared separately, so a
  // scanner that refused too much would fail even though it never gave a wrong answer.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(c.text);
    EXPECT_EQ(comparison.mismatch, "");
    EXPECT_EQ(comparison.accepted, c.accepted);
    // If the verdict was wrong, the failure is already recorded. Going on would hit the fatal scan
    // check and end the loop before the remaining cases ran.
    if (!c.accepted || !comparison.accepted) continue;
    // A new scanner for each case, and scan() must succeed before value() is asked.
    KVCacheStoredText scanned(c.text);
    ASSERT_TRUE(scanned.scan());
    const char* value = nullptr;
    KVCacheStoredText::Lookup lookup = scanned.value(c.node, c.key, &value);
    // Either kind of miss will do here. "missing key" has its node but not the key, while the text
    // with junk after a NUL has no node "s" at all.
    if (c.value == nullptr) {
      EXPECT_NE(lookup, KVCacheStoredText::Lookup::Found);
    } else {
      ASSERT_EQ(lookup, KVCacheStoredText::Lookup::Found);
      EXPECT_EQ(std::string(value), c.value);
    }
  }
}

TEST(StoredTextTest, AcceptsThePrintedFormAndRefusesTheRest) {
  // References keep only their low byte: &#x141; and &#321; are both 0x141 and give 0x41, "A". By
  // the same rule &#x100; would give a NUL, so it is refused. In "first of two nodes wins", key
  // "j" stands only in the second "s" node and therefore counts as missing. Texts with a NUL are
  // built with an explicit length, since a plain literal would end at that byte.
  const ValueCase cases[] = {
      {"plain value", oneKey("<key id=\"k\">v 1</key>"), true, "s", "k", "v 1"},
      {"named entities", oneKey("<key id=\"k\">&amp;&lt;&gt;&quot;&apos;</key>"), true, "s", "k",
       "&<>\"'"},
      {"hex reference", oneKey("<key id=\"k\">&#x41;&#x0a;</key>"), true, "s", "k", "A\n"},
      {"decimal reference", oneKey("<key id=\"k\">&#65;</key>"), true, "s", "k", "A"},
      {"references keep the low byte", oneKey("<key id=\"k\">&#x141;&#321;</key>"), true, "s", "k",
       "AA"},
      {"raw quote and greater-than", oneKey("<key id=\"k\">a\"b>c'</key>"), true, "s", "k",
       "a\"b>c'"},
      {"bytes above 0x7F", oneKey("<key id=\"k\">\xC3\xA9\xFF</key>"), true, "s", "k",
       "\xC3\xA9\xFF"},
      {"white space kept around text", oneKey("<key id=\"k\">  a  </key>"), true, "s", "k",
       "  a  "},
      {"only white space reads empty", oneKey("<key id=\"k\">   </key>"), true, "s", "k", ""},
      {"a tab reference alone reads empty", oneKey("<key id=\"k\">&#x09;&#x20;</key>"), true, "s",
       "k", ""},
      {"empty element", oneKey("<key id=\"k\" />"), true, "s", "k", ""},
      {"element first reads empty", oneKey("<key id=\"k\"><a n=\"1\" m=\"2\">x</a><b /></key>"),
       true, "s", "k", ""},
      {"first of two keys wins", oneKey("<key id=\"k\">1</key><key id=\"k\">2</key>"), true, "s",
       "k", "1"},
      {"first of two nodes wins",
       doc("<node id=\"s\"><key id=\"k\">1</key></node><node "
           "id=\"s\"><key id=\"k\">2</key><key id=\"j\">3</key></node>"),
       true, "s", "j", nullptr},
      {"encoded id", doc("<node id=\"a&amp;b\"><key id=\"&lt;k\">v</key></node>"), true, "a&b",
       "<k", "v"},
      {"missing key", oneKey("<key id=\"k\">v</key>"), true, "s", "other", nullptr},
      {"text after the root ends at a NUL", doc("") + std::string("\0junk", 5), true, "s", "k",
       nullptr},
      {"reference to NUL", oneKey("<key id=\"k\">&#x100;</key>"), false, "", "", nullptr},
      {"reference without digits", oneKey("<key id=\"k\">&#x;</key>"), false, "", "", nullptr},
      {"upper-case X", oneKey("<key id=\"k\">&#X41;</key>"), false, "", "", nullptr},
      {"unknown entity", oneKey("<key id=\"k\">&nbsp;</key>"), false, "", "", nullptr},
      {"bare ampersand", oneKey("<key id=\"k\">a&b</key>"), false, "", "", nullptr},
      {"raw control byte", oneKey("<key id=\"k\">a\tb</key>"), false, "", "", nullptr},
      {"CDATA section", oneKey("<key id=\"k\"><![CDATA[ <&x> ]]></key>"), true, "s", "k", " <&x> "},
      {"blank CDATA section", oneKey("<key id=\"k\"><![CDATA[ \t]]></key>"), true, "s", "k", " \t"},
      {"CDATA in a node", doc("<node id=\"s\"><![CDATA[x]]></node>"), false, "", "", nullptr},
      {"CDATA and more", oneKey("<key id=\"k\"><![CDATA[x]]>y</key>"), false, "", "", nullptr},
      {"unterminated CDATA", oneKey("<key id=\"k\"><![CDATA[x</key>"), false, "", "", nullptr},
      {"comment", oneKey("<!--c--><key id=\"k\">v</key>"), false, "", "", nullptr},
      {"declaration", "<?xml version=\"1.0\"?>" + doc(""), false, "", "", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF" + doc(""), false, "", "", nullptr},
      {"white space after the root", doc("") + "\n", false, "", "", nullptr},
      {"white space between elements", oneKey("<key id=\"k\">v</key> <key id=\"j\">w</key>"), false,
       "", "", nullptr},
      {"mixed content", oneKey("<key id=\"k\">v<a /></key>"), false, "", "", nullptr},
      {"key without id", oneKey("<key>v</key>"), false, "", "", nullptr},
      {"key with a second attribute", oneKey("<key id=\"k\" x=\"1\">v</key>"), false, "", "",
       nullptr},
      {"single quotes", doc("<node id='a\"b'><key id='k'>v</key></node>"), true, "a\"b", "k", "v"},
      {"single quote inside single quotes", oneKey("<key id='k''>v</key>"), false, "", "", nullptr},
      {"duplicate attribute deeper down", oneKey("<key id=\"k\"><a n=\"1\" n=\"2\" /></key>"),
       false, "", "", nullptr},
      {"end tag with space", oneKey("<key id=\"k\">v</key >"), false, "", "", nullptr},
      {"empty tag without space", oneKey("<key id=\"k\"/>"), false, "", "", nullptr},
      {"wrong end tag", oneKey("<key id=\"k\">v</kex>"), false, "", "", nullptr},
      {"unterminated", oneKey("<key id=\"k\">v</key>").substr(0, 60), false, "", "", nullptr},
      {"ending right after a start tag", "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">",
       false, "", "", nullptr},
      {"text in a node", doc("<node id=\"s\">v</node>"), false, "", "", nullptr},
      {"attribute on the root", "<KVCInfo a=\"1\">" + kMeta + "</KVCInfo>", false, "", "", nullptr},
      {"too deep", oneKey("<key id=\"k\"><a><a><a><a><a><a>x</a></a></a></a></a></a></key>"), false,
       "", "", nullptr},
      {"empty text", "", false, "", "", nullptr},
      // The parser reads up to the first NUL byte: what follows a NUL after
      // the root is never read, one before the root's end cuts it short.
      {"NUL after the root", oneKey("<key id=\"k\">v</key>") + std::string("\0<x>", 4), true, "s",
       "k", "v"},
      {"NUL after the root, then a second root",
       oneKey("<key id=\"k\">v</key>") + std::string("\0", 1) + oneKey("<key id=\"k\">w</key>"),
       true, "s", "k", "v"},
      {"NUL inside a value", oneKey(std::string("<key id=\"k\">v") + '\0' + "w</key>"), false, "",
       "", nullptr},
      {"NUL before the root's end tag", beforeEndTag(oneKey("<key id=\"k\">v</key>"), '\0'), false,
       "", "", nullptr},
  };
  // Two rows are easy to misread. The "unterminated" text is cut at 60 bytes, which falls inside
  // the meta node: 57 bytes reach the end of the VERSION key, and "<ke" of the next one remains.
  // The "too deep" text has nine levels: root, node, key and six nested elements.
  expectValueCases(cases);
}

// Keys that begin like the key before them (whose name, start and end tag
// the scanner then takes at once) but differ further on, and keys near the
// end of the text: the reader of common keys must hand every form it does
// not take to the general reader, and the two must agree.
TEST(StoredTextTest, KeysThatBeginLikeTheKeyBeforeAreCheckedToTheirEnd) {
  // Stands in front of the key under test in most rows, so that the scanner has a name and an end
  // tag to compare the next key with.
  const std::string k = "<key id=\"a\">1</key>";
  // The row with a wrong end tag changes only the last letter of this 16-letter name, so a
  // comparison that stopped early would accept it.
  const std::string lng = "<averylongkeyname id=\"a\">1</averylongkeyname>";
  // The wrong end tags differ at different places: "</kex>" in the name's last letter, "</ke>" in
  // length, and "</keyx" only in the byte where ">" belongs. "<keyx" shares all of "<key" but is a
  // valid longer name, so it must be accepted and not taken for a repeat of the key before.
  const ValueCase cases[] = {
      {"same start, wrong end tag", oneKey(k + "<key id=\"b\">2</kex>"), false, "", "", nullptr},
      {"same start, end tag one byte short", oneKey(k + "<key id=\"b\">2</ke>"), false, "", "",
       nullptr},
      {"same start, longer name", oneKey(k + "<keyx id=\"b\">2</keyx>"), true, "s", "b", "2"},
      {"same start, end tag with another byte for its '>'",
       oneKey(k + "<key id=\"b\">2</keyx<key id=\"c\">3</key>"), false, "", "", nullptr},
      {"same start, end tag of a longer name", oneKey(k + "<key id=\"b\">2</keyx>"), false, "", "",
       nullptr},
      {"names that change", oneKey("<k id=\"1\">a</k>" + k + "<k id=\"3\">c</k>"), true, "s", "3",
       "c"},
      {"a long name twice", oneKey(lng + "<averylongkeyname id=\"b\">2</averylongkeyname>"), true,
       "s", "b", "2"},
      {"a long name, wrong end tag",
       oneKey(lng + "<averylongkeyname id=\"b\">2</averylongkeynamf>"), false, "", "", nullptr},
      {"same start, id with a reference", oneKey(k + "<key id=\"&lt;b\">2</key>"), true, "s", "<b",
       "2"},
      {"same start, raw '<' in the id", oneKey(k + "<key id=\"a<b\">2</key>"), false, "", "",
       nullptr},
      {"same start, text with references", oneKey(k + "<key id=\"b\">x&amp;&#x41;y</key>"), true,
       "s", "b", "x&Ay"},
      {"same start, unknown entity", oneKey(k + "<key id=\"b\">x&bad;</key>"), false, "", "",
       nullptr},
      {"same start, control byte", oneKey(k + "<key id=\"b\">x\ty</key>"), false, "", "", nullptr},
      {"same start, NUL in the text", oneKey(k + std::string("<key id=\"b\">x\0y</key>", 22)),
       false, "", "", nullptr},
      {"same start, quote in the text", oneKey(k + "<key id=\"b\">a\"b</key>"), true, "s", "b",
       "a\"b"},
      {"same start, empty form", oneKey(k + "<key id=\"b\" />"), true, "s", "b", ""},
      {"same start, broken empty form", oneKey(k + "<key id=\"b\" /x"), false, "", "", nullptr},
      {"same start, empty content", oneKey(k + "<key id=\"b\"></key>"), true, "s", "b", ""},
      {"same start, CDATA", oneKey(k + "<key id=\"b\"><![CDATA[<&>]]></key>"), true, "s", "b",
       "<&>"},
      {"same start, elements", oneKey(k + "<key id=\"b\"><x y=\"1\" /></key>"), true, "s", "b", ""},
      {"same start, more after the id", oneKey(k + "<key id=\"b\"x>2</key>"), false, "", "",
       nullptr},
      {"same start, second attribute", oneKey(k + "<key id=\"b\" n=\"1\">2</key>"), false, "", "",
       nullptr},
      {"end tags near the end of the text",
       "<r><node id=\"s\">" + k + "<key id=\"b\">2</key></node></r>", true, "s", "b", "2"},
      {"text ending inside an end tag", "<r><node id=\"s\">" + k + "<key id=\"b\">2</key", false,
       "", "", nullptr},
      {"text ending inside an id", "<r><node id=\"s\">" + k + "<key id=\"b", false, "", "",
       nullptr},
  };
  expectValueCases(cases);
}

// The common-key reader finds the bytes it stops at in masks of 64 bytes
// at a time (blocks at multiples of 64 from the text's start); a byte
// misread at some place of a block, or a block that reads past the text,
// shows here as an answer that differs from the general reader's or the
// tree's.
std::string keysText(const std::string& keys) {
  // The root is called "r" and there is no meta node, and the scanner accepts both. The frame is
  // just 27 bytes, 16 before the keys and 11 after, which leaves the tests below free to place
  // keys exactly.
  return "<r><node id=\"s\">" + keys + "</node></r>";
}
// A key whose value pads the text so that what follows it starts at offset.
std::string padTo(size_t offset, const std::string& before) {
  // The padding key is itself an ordinary key, so it also continues the run of keys that begin and
  // end alike.
  const std::string open = "<key id=\"pad\">";
  const size_t fixed = before.size() + open.size() + std::string("</key>").size();
  // Takes the distance modulo 64, so the padding is at most 63 bytes. fixed % 64 is below 64, so
  // adding 64 * 4 keeps the unsigned subtraction from wrapping, and as a multiple of 64 it doesn't
  // change the remainder. With 35 bytes before it, fixed is 35 + 14 + 6 = 55: offset 0 needs 9
  // bytes to reach 64, and offset 55 needs none.
  const size_t length = (offset + 64 * 4 - fixed % 64) % 64;
  return before + open + std::string(length, 'p') + "</key>";
}

TEST(StoredTextTest, KeysAnswerAlikeWhereverTheyLieInABlockOf64Bytes) {
  // Must equal the opening that keysText writes. padTo counts it in, so that offsets run from the
  // start of the text, and it is cut off again before keysText adds its own.
  const std::string prefix = "<r><node id=\"s\">";
  struct BlockCase {
    const char* name;
    std::string key;    // placed at offsets 0..63 and 60..70 of a block
    const char* value;  // of id "x"; null: refused
  };
  // In "bytes from 0x80" the first key's id only begins with "x", so the answer has to come from
  // the second key. In "'>' in the id and text" the character is ordinary data in both places and
  // must not end a tag.
  const BlockCase cases[] = {
      {"plain", "<key id=\"x\">value</key>", "value"},
      {"empty form", "<key id=\"x\" />", ""},
      {"empty content", "<key id=\"x\"></key>", ""},
      {"quote in the text", "<key id=\"x\">a\"b\"c</key>", "a\"b\"c"},
      {"'>' in the id and text", "<key id=\"x\">a>b</key><key id=\"y>\">c</key>", "a>b"},
      {"references", "<key id=\"x\">&amp;&lt;&#x41;&#66;</key>", "&<AB"},
      {"reference in the id", "<key id=\"&#x78;\">r</key>", "r"},
      {"unknown entity", "<key id=\"x\">a&b;c</key>", nullptr},
      {"bare '&'", "<key id=\"x\">a & b</key>", nullptr},
      {"control byte", "<key id=\"x\">a\x01z</key>", nullptr},
      {"tab", "<key id=\"x\">a\tz</key>", nullptr},
      {"line feed in the id", "<key id=\"x\n\">a</key>", nullptr},
      {"NUL", std::string("<key id=\"x\">a\0z</key>", 21), nullptr},
      {"bytes from 0x80", "<key id=\"x\xC3\xA9\">\xE2\x82\xAC\xFF</key><key id=\"x\">2</key>", "2"},
      {"raw '<' in the text", "<key id=\"x\">a<b</key>", nullptr},
      {"raw '<' in the id", "<key id=\"x<\">a</key>", nullptr},
      {"CDATA", "<key id=\"x\"><![CDATA[<\"&>]]></key>", "<\"&>"},
      {"another name", "<k id=\"x\">n</k>", "n"},
      {"long value", "<key id=\"x\">" + std::string(150, 'v') + "</key>",
       "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"
       "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv"},
  };
  for (const BlockCase& c : cases) {
    for (size_t offset = 0; offset < 64 + 7; ++offset) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(offset % 64));
      // Keys of the same form before it, so that it is read in the run of
      // keys that begin and end alike, and after it.
      const std::string keys =
          padTo(offset, prefix + "<key id=\"a\">1</key>") + c.key + "<key id=\"z\">26</key>";
      // Removing the prefix and letting keysText put it back leaves the offsets as padTo worked
      // them out.
      const std::string text = keysText(keys.substr(prefix.size()));
      // Checks the padding itself. If padTo or the frame changed, the cases might still pass
      // without covering the places they are meant to cover.
      ASSERT_EQ(text.find(c.key) % 64, offset % 64);
      kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(text);
      ASSERT_EQ(comparison.mismatch, "");
      // Fatal like the checks around it, so one wrong form stops the test at its first offset and
      // doesn't repeat the failure for the others.
      ASSERT_EQ(comparison.accepted, c.value != nullptr);
      if (c.value == nullptr) continue;
      KVCacheStoredText scanned(text);
      ASSERT_TRUE(scanned.scan());
      const char* value = nullptr;
      ASSERT_EQ(scanned.value("s", "x", &value), KVCacheStoredText::Lookup::Found);
      EXPECT_EQ(std::string(value), c.value);
      // The key behind the tested one must be found as well, which shows that the scanner went on
      // at the right byte after an unusual form.
      ASSERT_EQ(scanned.value("s", "z", &value), KVCacheStoredText::Lookup::Found);
      EXPECT_EQ(std::string(value), "26");
    }
  }
}

TEST(StoredTextTest, TextsEndingAnywhereInABlockAreReadToTheirLastByte) {
  // Texts of every length from one block (the shortest, 64 bytes) to past
  // three, whole and cut short: the last block is read from a copy, and
  // nothing past the end counts.
  for (size_t length = 64; length <= 200; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    // The frame has an empty second value and is exactly 64 bytes: 27 for root and node, 19 for
    // key "a" and 18 for key "b". That is why the loop starts at 64.
    const std::string frame = keysText("<key id=\"a\">1</key><key id=\"b\"></key>");
    ASSERT_LE(frame.size(), length);
    std::string keys = "<key id=\"a\">1</key><key id=\"b\">";
    // The value takes up the whole difference: it is empty at length 64 and has 136 bytes at
    // length 200.
    keys += std::string(length - frame.size(), 'v') + "</key>";
    const std::string text = keysText(keys);
    ASSERT_EQ(text.size(), length);
    kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(text);
    ASSERT_EQ(comparison.mismatch, "");
    EXPECT_TRUE(comparison.accepted);
    KVCacheStoredText scanned(text);
    ASSERT_TRUE(scanned.scan());
    const char* value = nullptr;
    ASSERT_EQ(scanned.value("s", "b", &value), KVCacheStoredText::Lookup::Found);
    EXPECT_EQ(std::string(value), std::string(length - frame.size(), 'v'));
    // Each cut ends the text in a different tag. Cutting 1 byte takes the root's last ">", 6
    // leaves "</nod", and 13 leaves "</ke" of the second key. Cutting length - 30 keeps the first
    // 30 bytes, which end at the "<" of the first key's end tag. The braces give every entry the
    // type size_t, as the list needs a single type.
    for (size_t cut : {size_t{1}, size_t{6}, size_t{13}, length - 30}) {
      const std::string shorter = text.substr(0, text.size() - cut);
      comparison = kvctest::compareStoredTextWithTree(shorter);
      ASSERT_EQ(comparison.mismatch, "") << "cut by " << cut;
      // None of the shortened texts closes its root, so each must be refused whatever block its
      // end falls in.
      EXPECT_FALSE(comparison.accepted) << "cut by " << cut;
    }
  }
}

TEST(StoredTextTest, EveryByteAtEveryPlaceOfABlockIsReadAsTheTreeReadsIt) {
  // A run of common keys, and each byte that the reader stops at or steps
  // over (and its neighbours), then each piece, put in at every place of
  // two blocks of the node.
  std::string keys;
  // The values grow from 3 to 58 bytes in steps of 5, so tags and quotes fall at varying distances
  // from the block boundaries.
  for (int i = 0; i < 12; ++i)
    keys += "<key id=\"k" + std::to_string(i) + "\">" + std::string(3 + 5 * i, 'a' + i) + "</key>";
  const std::string text = keysText(keys);
  // Starts at the first key, offset 16, and leaves the opening tags of root and node untouched.
  const size_t from = text.find("<key");
  const int bytes[] = {0,    1,   9,   10,  13,  0x1F, ' ', '!',  '"',  '#',  '%',  '&',
                       '\'', '/', ';', '<', '=', '>',  '?', 0x7F, 0x80, 0xC3, 0xFE, 0xFF};
  const std::string pieces[] = {"&amp;", "&#x41;", "&x;",      "</key>",       "<key id=\"n\">",
                                " />",   "\"\"",   "\xC3\xA9", "<![CDATA[c]]>"};
  int accepted = 0;
  for (size_t at = from; at < from + 2 * 64; ++at) {
    for (int byte : bytes) {
      // Works on a fresh copy each time, so changes don't add up and a failure points to a single
      // byte at a single place.
      std::string changed = text;
      changed[at] = static_cast<char>(byte);
      kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(changed);
      ASSERT_EQ(comparison.mismatch, "") << "byte " << byte << " at " << at;
      accepted += comparison.accepted ? 1 : 0;
    }
    for (const std::string& piece : pieces) {
      std::string changed = text;
      // Unlike the overwritten byte above, an inserted piece also shifts everything behind it, so
      // the later tags move to other places in their blocks.
      changed.insert(at, piece);
      kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(changed);
      ASSERT_EQ(comparison.mismatch, "") << "piece " << piece << " at " << at;
      accepted += comparison.accepted ? 1 : 0;
    }
  }
  // Changes inside ids and values keep most texts readable: the fast path
  // is exercised, not only refusals.
  EXPECT_GT(accepted, 2 * 64 * 6);
}

TEST(StoredTextTest, KeysOfOneNodeAreFoundInAnyOrder) {
  // Many keys, some of them in other forms, asked before and after the
  // index exists, first and last key first.
  std::string keys;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "k" + std::to_string(i);
    // This test comes first, so 38, which also satisfies the next condition, is written as CDATA.
    if (i % 7 == 3) {
      keys += "<key id=\"" + id + "\"><![CDATA[c" + std::to_string(i) + "]]></key>";
    } else if (i % 11 == 5 && i >= 10) {
      // Writes the tens digit of the id as a hexadecimal reference. For 16 the sum is 31, and
      // &#x31; is the character "1", so the id decodes to "k16". Of the 40 keys, 16 and 27 take
      // this form. The lower limit of 10 keeps out 5, whose id would decode to "k05".
      keys += "<key id=\"k&#x" + std::to_string(30 + i / 10) + ";" + std::to_string(i % 10) +
              "\">r" + std::to_string(i) + "</key>";
    } else {
      keys += "<key id=\"" + id + "\">v" + std::to_string(i) + "</key>";
    }
  }
  // The repeated "k1" stands last, so an index in which later keys replaced earlier ones would
  // answer "second" where "v1" is expected.
  const std::string text = oneKey(keys + "<key id=\"k1\">second</key>");
  kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(text);
  EXPECT_EQ(comparison.mismatch, "");
  EXPECT_TRUE(comparison.accepted);
  for (bool lastFirst : {false, true}) {
    SCOPED_TRACE(lastFirst ? "last key first" : "first key first");
    // Each direction gets its own scanner, so the second pass can't profit from anything that
    // lookups of the first one built.
    KVCacheStoredText scanned(text);
    ASSERT_TRUE(scanned.scan());
    for (int n = 0; n < 40; ++n) {
      const int i = lastFirst ? 39 - n : n;
      const char* value = nullptr;
      ASSERT_EQ(scanned.value("s", ("k" + std::to_string(i)).c_str(), &value),
                KVCacheStoredText::Lookup::Found)
          << i;
      // The conditions must stay in the order used to build the keys, or 38 would be expected with
      // the wrong prefix.
      const std::string expected = i % 7 == 3               ? "c" + std::to_string(i)
                                   : i % 11 == 5 && i >= 10 ? "r" + std::to_string(i)
                                                            : "v" + std::to_string(i);
      // One side is a std::string, so this compares the characters and not the pointers.
      EXPECT_EQ(value, expected) << i;
    }
  }
}

TEST(StoredTextTest, TellsWhetherTheDocumentWouldLoadUnchanged) {
  struct Case {
    const char* version;  // null: no VERSION key
    const char* stamp;    // null: no TimeStamp key
    bool unchanged;
  };
  // The rows show the rule. A version that reads as the number 1 gives false even when written "
  // 1", "+1" or "01", while "abc" passes. The stamp must be present and consist of digits: "0042"
  // is fine, but an empty one, a sign, a space or a trailing letter is not.
  const Case cases[] = {
      {"2", "100", true},    {"3", "0042", true},  {"abc", "7", true}, {"1", "100", false},
      {" 1", "100", false},  {"+1", "100", false}, {"01", "1", false}, {"2", "", false},
      {"2", "12a", false},   {"2", " 5", false},   {"2", "-5", false}, {nullptr, "100", false},
      {"2", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version ? c.version : "(none)") + " / " +
                 (c.stamp ? c.stamp : "(none)"));
    // A null leaves the key out, whereas an empty string writes a key without content. The table
    // uses both for the stamp, and both must give false.
    std::string meta = "<node id=\"__KVCMeta__\">";
    if (c.version != nullptr) meta += std::string("<key id=\"VERSION\">") + c.version + "</key>";
    if (c.stamp != nullptr) meta += std::string("<key id=\"TimeStamp\">") + c.stamp + "</key>";
    const std::string text = "<KVCInfo>" + meta + "</node><node id=\"s\" /></KVCInfo>";
    kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(text);
    // Even the texts that wouldn't load unchanged are accepted by the scanner: the two verdicts
    // are independent of each other.
    ASSERT_TRUE(comparison.accepted);
    EXPECT_EQ(comparison.mismatch, "");
    KVCacheStoredText scanned(text);
    ASSERT_TRUE(scanned.scan());
    EXPECT_EQ(scanned.loadsUnchanged(), c.unchanged);
  }
  // No meta node at all.
  KVCacheStoredText bare("<KVCInfo><node id=\"s\" /></KVCInfo>");
  ASSERT_TRUE(bare.scan());
  EXPECT_FALSE(bare.loadsUnchanged());
}

TEST(StoredTextTest, ListsKeysAndNodesInDocumentOrder) {
  const std::string text =
      doc("<node id=\"b\"><key id=\"z\">1</key><key id=\"a\" /><key id=\"z\">2</key></node>"
          "<node id=\"a\" />");
  KVCacheStoredText scanned(text);
  ASSERT_TRUE(scanned.scan());
  std::vector<std::string_view> keys;
  // The duplicate "z" is listed twice, although a lookup of that id would only ever reach the
  // first one.
  ASSERT_TRUE(scanned.keyIds("b", keys));
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"z", "a", "z"}));
  // Passes the vector that still holds three ids. It must come back empty, so keyIds replaces the
  // contents and doesn't append.
  ASSERT_TRUE(scanned.keyIds("a", keys));
  EXPECT_TRUE(keys.empty());
  // False means that the node is missing. An existing node without keys, as asked just before,
  // gives true with an empty list.
  EXPECT_FALSE(scanned.keyIds("c", keys));
  std::set<std::string> nodes;
  // The set sorts the ids and removes repeats, so this checks which nodes are reported and not
  // their order.
  scanned.addNodeIds(nodes);
  EXPECT_EQ(nodes, (std::set<std::string>{"__KVCMeta__", "a", "b"}));
}

TEST(StoredTextTest, ValuesStayAtTheirAddressAndLookupsUseTheIndexAlike) {
  std::string nodes = "<node id=\"s\">";
  for (int i = 0; i < 100; ++i)
    nodes += "<key id=\"k" + std::to_string(i) + "\">v" + std::to_string(i) + "</key>";
  nodes += "</node>";
  // Adds enough empty nodes that finding a node, and not only a key, goes through many entries.
  for (int i = 0; i < 30; ++i) nodes += "<node id=\"n" + std::to_string(i) + "\" />";
  KVCacheStoredText scanned(doc(nodes));
  ASSERT_TRUE(scanned.scan());
  std::vector<const char*> first;
  // The first round stores the address of each value, and the second asks for the same keys again
  // and expects the same pointers. Callers can therefore keep a value while they do further
  // lookups on the same scanner.
  for (int round = 0; round < 2; ++round) {
    for (int i = 99; i >= 0; --i) {
      const char* value = nullptr;
      ASSERT_EQ(scanned.value("s", ("k" + std::to_string(i)).c_str(), &value),
                KVCacheStoredText::Lookup::Found);
      EXPECT_EQ(std::string(value), "v" + std::to_string(i));
      if (round == 0)
        first.push_back(value);
      else
        EXPECT_EQ(value, first[static_cast<size_t>(99 - i)]);
    }
    const char* value = nullptr;
    // The three misses tell the results apart: "n29" is the last node that exists and lacks the
    // key, whereas "n30" is one past it and isn't there at all.
    EXPECT_EQ(scanned.value("s", "k100", &value), KVCacheStoredText::Lookup::NoKey);
    EXPECT_EQ(scanned.value("n29", "k1", &value), KVCacheStoredText::Lookup::NoKey);
    EXPECT_EQ(scanned.value("n30", "k1", &value), KVCacheStoredText::Lookup::NoNode);
  }
}

// --- random texts -------------------------------------------------------------

class TextMaker {
 public:
  // The seed fixes the sequence of draws, so a failing round comes up again when the test is
  // rerun.
  explicit TextMaker(unsigned seed) : m_random(seed) {}

  // Gives 0 to n - 1. n must be above zero, as the remainder is taken by it.
  int below(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }

  // Ids and values drawn mostly from a few names (so that duplicates and
  // lookups meet), sometimes any bytes 1..255.
  std::string anyText(bool mayBeEmpty) {
    // The draw below uses the literal 12, so it has to change along with the length of this list.
    static const char* const kCommon[] = {"a",   "b", "key", "VERSION", "TimeStamp", "__KVCMeta__",
                                          "x y", " ", "&",   "<>",      "\"'",       "&#x41;"};
    std::string text;
    if (below(3) != 0) {
      text = kCommon[below(12)];
    } else {
      // The length is 0 to 5 if the text may be empty and 1 to 6 otherwise. The common names above
      // are all non-empty, so they suit both kinds of caller.
      int length = below(6) + (mayBeEmpty ? 0 : 1);
      // Leaves out NUL, which would cut the text short where it is passed on through c_str().
      for (int i = 0; i < length; ++i) text += static_cast<char>(1 + below(255));
    }
    // Only ever sets the flag. printed() clears it at its start, so afterwards it speaks for every
    // id and value of that document together.
    if (text.find("&#x") != std::string::npos) passesReferenceThrough = true;
    return text;
  }

  // A random document, printed as the commit prints it.
  std::string printed() {
    passesReferenceThrough = false;
    kvcEnsureXmlSettings();
    TiXmlDocument document;
    TiXmlElement* root = new TiXmlElement("KVCInfo");
    document.LinkEndChild(root);
    // One document in eight has no meta node, and within the node VERSION and TimeStamp are each
    // left out one time in six.
    if (below(8) != 0) {
      TiXmlElement* meta = node(root, "__KVCMeta__");
      static const char* const kVersions[] = {"2", "1", " 1", "3", "abc", ""};
      // The last stamp is all digits but too large for a 64-bit integer, so it tests how the two
      // sides treat overflow.
      static const char* const kStamps[] = {"100", "0042", "", "12a", " 5", "99999999999999999999"};
      if (below(6) != 0) key(meta, "VERSION", kVersions[below(6)]);
      key(meta, "IsValid", "1");
      if (below(6) != 0) key(meta, "TimeStamp", kStamps[below(6)]);
    }
    for (int n = below(4); n > 0; --n) {
      // The id may repeat an earlier one or be "__KVCMeta__" itself, so duplicate nodes and a
      // second meta node do occur.
      TiXmlElement* element = node(root, anyText(true));
      for (int k = below(5); k > 0; --k) {
        // About one key in six holds an element in place of text.
        if (below(6) == 0) {
          TiXmlElement* record = key(element, anyText(true), nullptr);
          TiXmlElement* field = new TiXmlElement("field");
          field->SetAttribute("name", anyText(true).c_str());
          if (below(2) == 0) field->LinkEndChild(new TiXmlText(anyText(false).c_str()));
          record->LinkEndChild(field);
        } else {
          // The temporary string behind c_str() lives until the end of this statement, long enough
          // for key() to copy it into the text node.
          key(element, anyText(true), below(8) == 0 ? nullptr : anyText(false).c_str());
        }
      }
    }
    return kvcPrintStored(document);
  }

  // text with one to three random changes.
  std::string mutated(std::string text) {
    static const char* const kPieces[] = {
        "&",
        "&amp;",
        "&#x41;",
        "&#65;",
        "&#x;",
        "&#;",
        "&#x0;",
        "&#0;",
        "&#X41;",
        "&foo;",
        "&#x1x2;",
        "<!--c-->",
        "<![CDATA[x]]>",
        "<?xml?>",
        " ",
        "\t",
        "\n",
        "\"",
        "'",
        "<",
        ">",
        "/",
        "</key>",
        "<key id=\"a\">",
        " />",
        "<a />",
        "\xEF\xBB\xBF",
        "id=\"b\"",
        "&#256;",
        "&#x2020;",
        "&#9;",
        "&#x20;",
        "\xA0",
        "=",
    };
    for (int changes = 1 + below(3); changes > 0; --changes) {
      // An empty text is handled apart because below() can't take 0. Otherwise the offset is
      // inside the text, so the insert, erase and substr calls below stay in range.
      size_t at = text.empty() ? 0 : static_cast<size_t>(below(static_cast<int>(text.size())));
      switch (below(4)) {
        case 0:
          // The count comes from the array itself, so pieces can be added without changing this
          // line.
          text.insert(at, kPieces[below(static_cast<int>(sizeof kPieces / sizeof kPieces[0]))]);
          break;
        case 1:
          // Near the end of the text fewer bytes may be left than asked for, and erase then stops
          // at the end.
          text.erase(at, static_cast<size_t>(1 + below(4)));
          break;
        case 2:
          if (!text.empty()) text[at] = static_cast<char>(1 + below(255));
          break;
        default:
          // Repeats up to 19 bytes in place, which can double part of a tag, an id or a value. A
          // draw of zero leaves the text as it was.
          text.insert(at, text.substr(at, static_cast<size_t>(below(20))));
          break;
      }
    }
    return text;
  }

  // The last printed document holds a value with "&#x", which the printer
  // passes through unescaped.
  bool passesReferenceThrough = false;

 private:
  TiXmlElement* node(TiXmlElement* root, const std::string& id) {
    // The root takes ownership through LinkEndChild, so the returned pointer is only valid as long
    // as the document lives.
    TiXmlElement* element = new TiXmlElement("node");
    element->SetAttribute("id", id.c_str());
    root->LinkEndChild(element);
    return element;
  }
  TiXmlElement* key(TiXmlElement* node, const std::string& id, const char* value) {
    TiXmlElement* element = new TiXmlElement("key");
    element->SetAttribute("id", id.c_str());
    // Null and empty differ: a null value adds no text node at all, so the element has no children
    // when it is printed.
    if (value != nullptr) {
      TiXmlText* text = new TiXmlText(value);
      // Half of the values go through this choice and the rest stay plain text, so blank values
      // are printed both as CDATA and as bare white space.
      if (below(2) == 0) kvcChooseTextForm(text);  // as a value write stores it
      element->LinkEndChild(text);
    }
    node->LinkEndChild(element);
    // Returned so that a caller can attach further children, as printed() does with its "field"
    // element.
    return element;
  }

  std::mt19937 m_random;
};

TEST(StoredTextTest, RandomPrintedAndMutatedTextsAnswerAsTheTree) {
  TextMaker maker(20261223);
  int mutatedAccepted = 0;
  for (int round = 0; round < 4000; ++round) {
    // The flag tested below describes the latest printed() call, so no other text may be drawn
    // from the maker before it is read.
    const std::string printed = maker.printed();
    kvctest::StoredTextComparison comparison = kvctest::compareStoredTextWithTree(printed);
    ASSERT_EQ(comparison.mismatch, "") << "printed text: " << printed;
    // The printer passes "&#x" through unescaped; everything else it writes
    // is the form the scanner takes.
    if (!maker.passesReferenceThrough) {
      // Acceptance is required only if no reference was passed through. With one, the text may be
      // accepted or refused, but the mismatch check above holds either way.
      ASSERT_TRUE(comparison.accepted) << "printed text refused: " << printed;
    }

    const std::string changed = maker.mutated(printed);
    comparison = kvctest::compareStoredTextWithTree(changed);
    ASSERT_EQ(comparison.mismatch, "") << "mutated text: " << changed;
    // A mutation can leave the text unchanged, for instance by repeating zero bytes. Such a text
    // was already counted as a printed one and would prove nothing here.
    if (comparison.accepted && changed != printed) ++mutatedAccepted;
  }
  // The mutations must also reach texts the scanner accepts, or the
  // comparison above would prove little about them.
  EXPECT_GT(mutatedAccepted, 100);
}

TEST(StoredTextTest, MergesValuesIntoTheTextAsTheTreeMergeWrites) {
  struct Case {
    const char* name;
    std::string text;
    // Keys and their new values, in the order in which they are handed to the merge.
    std::vector<std::pair<std::string, std::string>> values;
    // False: the scanner leaves this text to the tree. The mismatch must be empty even then.
    bool merged;
  };
  // The first row gives its keys unsorted, two of them present and two new, so the order of the
  // output is tested as well. The merge is declined where copying the rest of the text would
  // differ from a reprint: &#65; would be printed as a plain "A". It is also declined for a key
  // that holds elements and for version 1, which doesn't load unchanged.
  const std::vector<Case> cases = {
      {"new and changed keys",
       oneKey("<key id=\"k\">old</key><key id=\"z\">1</key>"),
       {{"z", "2"}, {"b", "<&>\""}, {"a", "first"}, {"k", "new"}},
       true},
      {"a key written empty gains its text", oneKey("<key id=\"k\" />"), {{"k", "v"}}, true},
      {"an empty node gains keys", doc("<node id=\"s\" />"), {{"k", "v"}}, true},
      {"a new node", doc(""), {{"k", " \t"}, {"j", "\x01x"}}, true},
      {"blank values become CDATA", oneKey("<key id=\"k\">x</key>"), {{"k", "  "}}, true},
      {"CDATA gives way to text", oneKey("<key id=\"k\"><![CDATA[ ]]></key>"), {{"k", "y"}}, true},
      {"a text that would print otherwise",
       oneKey("<key id=\"k\">&#65;</key>"),
       {{"k", "v"}},
       false},
      {"a key holding elements", oneKey("<key id=\"k\"><f /></key>"), {{"k", "v"}}, false},
      {"bytes after a NUL after the root are dropped",
       oneKey("<key id=\"k\">old</key>") + std::string("\0junk</KVCInfo>", 16),
       {{"k", "new"}},
       true},
      {"an old version",
       "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">1</key>"
       "<key id=\"TimeStamp\">5</key></node></KVCInfo>",
       {{"k", "v"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row merges into the node "s", which some texts have with keys, one has empty and
    // others lack.
    kvctest::StoredTextComparison comparison = kvctest::compareMergeWithTree(c.text, "s", c.values);
    EXPECT_EQ(comparison.mismatch, "");
    EXPECT_EQ(comparison.accepted, c.merged);
  }
}

TEST(StoredTextTest, RandomMergesWriteWhatTheTreeMergeWrites) {
  TextMaker maker(77);
  int merged = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string text = maker.printed();
    // About a quarter of the texts are mutated, so most rounds start from a form the scanner can
    // take, while some must be declined.
    if (maker.below(4) == 0) text = maker.mutated(text);
    std::vector<std::pair<std::string, std::string>> changes;
    std::set<std::string> keys;
    // Draws up to three changes. Zero is allowed, so a merge with nothing to write is compared as
    // well.
    for (int n = maker.below(4); n > 0; --n) {
      std::string key = maker.anyText(false);
      // The set lets each key through once, so no merge is given two values for the same key. A
      // repeated draw is skipped, which can leave fewer changes than drawn.
      if (keys.insert(key).second) changes.emplace_back(key, maker.anyText(false));
    }
    // Comes from the same pool of names as the node ids, so the merge meets existing nodes as well
    // as ones it has to add.
    const std::string subdomain = maker.anyText(false);
    kvctest::StoredTextComparison comparison =
        kvctest::compareMergeWithTree(text, subdomain, changes);
    // Applies to declined texts too, and ends the test at the first difference with the text that
    // caused it.
    ASSERT_EQ(comparison.mismatch, "") << "text: " << text;
    if (comparison.accepted) ++merged;
  }
  // Texts that merge on the scanner's side must come up often enough, or the
  // comparison above would prove little.
  EXPECT_GT(merged, 100);
}

}  // namespace
