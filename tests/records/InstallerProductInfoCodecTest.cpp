// The installer product info codec: flag sets and the expiration pair, the
// exact stored form, round trips, and stored text written by hand.
#include <cstring>
#include <string>

#include "RecordTestSupport.h"
#include "records/InstallerProductInfoCodec.h"
#include "testutil/TestStore.h"

namespace {

using recordtest::expectInstallerEquals;
using recordtest::parseXml;
using recordtest::printElement;

// Adds nothing to the base class. The tests carry product info from struct to XML and back, first
// for the flag set and expiration parts alone, then for the whole record.
class InstallerProductInfoCodecTest : public kvctest::TestStoreRoot {};

// The start for inputs and expected records: a test sets just the fields it cares about and the
// rest compare as 0.
asnInst_InstallerProductInfo zeroInfo() {
  asnInst_InstallerProductInfo info;
  std::memset(&info, 0, sizeof info);
  return info;
}

TEST_F(InstallerProductInfoCodecTest, FlagBytesMapToLowAndHighWordsLittleEndian) {
  // The first byte is the lowest: 1, 2, 3, 4 give 1 + 2*256 + 3*65536 + 4*16777216 = 67305985, and
  // the last four bytes form FlagsHigh in the same way. The case with 0x80 at both ends puts the
  // first byte in bit 7 of FlagsLow and the last in bit 31 of FlagsHigh, which mixed-up byte or
  // word order would move.
  struct Case {
    uint8_t bytes[8];
    uint16_t control;
    uint32_t low;
    uint32_t high;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, 3, 67305985u, 134678021u},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0u, 0u},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 4294967295u, 4294967295u},
      {{0x80, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000, 0x80u, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low);
    asnInst_Bitmap64c source = recordtest::bitmap(c.control, c.bytes);
    kvcBitmap64cType bitmap;
    ASSERT_EQ(0u, bitmap.ImportFromASNStruct(source));
    EXPECT_EQ(c.control, bitmap.Control);
    EXPECT_EQ(c.low, bitmap.FlagsLow);
    EXPECT_EQ(c.high, bitmap.FlagsHigh);

    TiXmlElement element("ProductPlatforms");
    ASSERT_EQ(0u, bitmap.ExportToXmlElement(&element));
    // The numbers are stored as unsigned decimals, so 0x80000000 has to appear as 2147483648 and
    // not as a negative number.
    EXPECT_EQ("<ProductPlatforms><Control>" + std::to_string(c.control) + "</Control><FlagsLow>" +
                  std::to_string(c.low) + "</FlagsLow><FlagsHigh>" + std::to_string(c.high) +
                  "</FlagsHigh></ProductPlatforms>",
              printElement(&element));

    kvcBitmap64cType back;
    ASSERT_EQ(0u, back.ImportFromXmlElement(&element));
    asnInst_Bitmap64c target;
    // The filler makes a field or flag byte that the export forgets stand out, above all in the
    // all-zero case.
    std::memset(&target, 0xEE, sizeof target);
    ASSERT_EQ(0u, back.ExportToASNStruct(target));
    EXPECT_EQ(c.control, target.Control);
    EXPECT_EQ(0, std::memcmp(c.bytes, target.FlagBytes, 8));
  }
}

TEST_F(InstallerProductInfoCodecTest, FlagSetAndExpirationImportStatuses) {
  // One table serves both types: expiration selects which one reads the element and what first and
  // second are compared with. The status names the kind of field that failed: 1 for Control, 2 for
  // either flag word, 4 for ExpirationType and 5 for ExpirationValue. A child without text is
  // passed over and its field stays 0.
  struct Case {
    const char* label;
    const char* xml;
    bool expiration;
    KVCacheStatus status;
    uint32_t first;   // Control / ExpirationType
    uint32_t second;  // FlagsLow / ExpirationValue
  } cases[] = {
      {"no children", "<e/>", false, 0, 0, 0},
      {"child without text skipped", "<e><Control/><FlagsLow>5</FlagsLow></e>", false, 0, 0, 5},
      {"unknown child ignored", "<e><Other>x</Other><Control>2</Control></e>", false, 0, 2, 0},
      {"Control letters", "<e><Control>ab</Control></e>", false, 1, 0, 0},
      {"FlagsLow letters", "<e><FlagsLow>ab</FlagsLow></e>", false, 2, 0, 0},
      {"FlagsHigh letters", "<e><Control>1</Control><FlagsHigh>zz</FlagsHigh></e>", false, 2, 1, 0},
      {"Control kept as 32 bits", "<e><Control>70000</Control></e>", false, 0, 70000, 0},
      {"expiration read",
       "<e><ExpirationValue>9</ExpirationValue><ExpirationType>3</ExpirationType></e>", true, 0, 3,
       9},
      {"ExpirationType letters", "<e><ExpirationType>q</ExpirationType></e>", true, 4, 0, 0},
      {"ExpirationValue letters", "<e><ExpirationValue>q</ExpirationValue></e>", true, 5, 0, 0},
      {"expiration child without text",
       "<e><ExpirationType/><ExpirationValue>1</ExpirationValue></e>", true, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto xml = parseXml(c.xml);
    if (c.expiration) {
      kvcASNExpirationType expiration;
      EXPECT_EQ(c.status, expiration.ImportFromXmlElement(xml->RootElement()));
      // The fields are checked after a failure as well. A value read before the bad child stays,
      // such as Control 1 in the FlagsHigh case, and the others must still be 0.
      EXPECT_EQ(c.first, expiration.ExpirationType);
      EXPECT_EQ(c.second, expiration.ExpirationValue);
    } else {
      kvcBitmap64cType bitmap;
      EXPECT_EQ(c.status, bitmap.ImportFromXmlElement(xml->RootElement()));
      // Control 70000 is not cut here, since this object holds 32 bits. The cut to 16 bits shows
      // only once the struct is filled, where the same text gives 4464.
      EXPECT_EQ(c.first, bitmap.Control);
      EXPECT_EQ(c.second, bitmap.FlagsLow);
    }
  }
}

TEST_F(InstallerProductInfoCodecTest, WritesThirteenElementsInFieldOrder) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t none[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  asnInst_InstallerProductInfo info = zeroInfo();
  // This value must not turn up in the stored form, because the writer leaves RecordSize out.
  info.RecordSize = 777;
  // The plain numbers differ from each other, so two swapped elements would change the expected
  // text.
  info.ProductIdentifier = 1;
  info.ProductRevision = 2;
  info.ProductPlatforms = recordtest::bitmap(3, bytes);
  info.ProductLocales = recordtest::bitmap(0, none);
  info.DefaultProductLocale = recordtest::bitmap(0, none);
  info.SeatNumber = 4;
  info.ProductAttributes = recordtest::bitmap(0, none);
  info.DeliveryMethods = recordtest::bitmap(0, none);
  info.Expiration.ExpirationType = 5;
  info.Expiration.ExpirationValue = 6;
  info.CustomerAttributes = recordtest::bitmap(0, none);
  info.CustomerIdentifier = 7;
  info.OemIdentifier = 8;
  // The largest 16-bit value has to be written as 65535, not as -1.
  info.OemRelease = 65535;
  // The key already holds a text and an element. Both must be gone after the write, while the id
  // attribute stays.
  auto xml = parseXml("<key id=\"__asn_prod_info__\">old text<old/></key>");
  ASSERT_EQ(0u, setInstallerProductInfoToXML(xml->RootElement(), &info));
  // A flag set of zeros is still written with all three children; nothing is left out for being 0.
  const std::string zeroSet = "<Control>0</Control><FlagsLow>0</FlagsLow><FlagsHigh>0</FlagsHigh>";
  EXPECT_EQ(
      "<key id=\"__asn_prod_info__\"><ProductIdentifier>1</ProductIdentifier>"
      "<ProductRevision>2</ProductRevision><ProductPlatforms><Control>3</Control>"
      "<FlagsLow>67305985</FlagsLow><FlagsHigh>134678021</FlagsHigh></ProductPlatforms>"
      "<ProductLocales>" +
          zeroSet + "</ProductLocales><DefaultProductLocale>" + zeroSet +
          "</DefaultProductLocale><SeatNumber>4</SeatNumber><ProductAttributes>" + zeroSet +
          "</ProductAttributes><DeliveryMethods>" + zeroSet +
          "</DeliveryMethods><Expiration><ExpirationType>5</ExpirationType>"
          "<ExpirationValue>6</ExpirationValue></Expiration><CustomerAttributes>" +
          zeroSet +
          "</CustomerAttributes><CustomerIdentifier>7</CustomerIdentifier>"
          "<OemIdentifier>8</OemIdentifier><OemRelease>65535</OemRelease></key>",
      printElement(xml->RootElement()));
}

TEST_F(InstallerProductInfoCodecTest, RoundTripsEveryFieldAndSetsRecordSize) {
  for (asnInst_InstallerProductInfo info : recordtest::installerExtremes()) {
    SCOPED_TRACE(info.ProductIdentifier);
    TiXmlElement key("key");
    ASSERT_EQ(0u, setInstallerProductInfoToXML(&key, &info));
    // Printing and parsing again makes the reader work from text, so a value that does not survive
    // as text is noticed.
    auto xml = parseXml(printElement(&key));
    asnInst_InstallerProductInfo out;
    // The filler shows up in a field that the reader fails to set.
    std::memset(&out, 0xA5, sizeof out);
    ASSERT_EQ(0u, getInstallerProductInfoFromXML(xml->RootElement(), &out));
    asnInst_InstallerProductInfo expected = info;
    // The size is not stored. The reader sets it to 92 on success, whatever the source record
    // held.
    expected.RecordSize = 92;
    expectInstallerEquals(expected, out);
  }
}

TEST_F(InstallerProductInfoCodecTest, ReadsStoredTextWrittenByHand) {
  // The expect function changes a zeroed record, so each case lists just the fields that should
  // differ from 0. A stored RecordSize of 92 marks the successful reads.
  struct Case {
    const char* label;
    const char* xml;
    KVCacheStatus status;
    void (*expect)(asnInst_InstallerProductInfo&);
  } cases[] = {
      {"16-bit fields keep the low 16 bits",
       "<key><ProductIdentifier>70000</ProductIdentifier><CustomerIdentifier>70000"
       "</CustomerIdentifier><OemIdentifier>65536</OemIdentifier><OemRelease>-1</OemRelease>"
       "<ProductPlatforms><Control>70000</Control></ProductPlatforms>"
       "<Expiration><ExpirationType>70000</ExpirationType></Expiration></key>",
       0,
       [](asnInst_InstallerProductInfo& e) {
         // 70000 - 65536 = 4464. In the same way 65536 becomes 0 and -1 becomes 65535, and no
         // error is reported for any of them.
         e.ProductIdentifier = 4464;
         e.CustomerIdentifier = 4464;
         e.OemIdentifier = 0;
         e.OemRelease = 65535;
         e.ProductPlatforms.Control = 4464;
         e.Expiration.ExpirationType = 4464;
         e.RecordSize = 92;
       }},
      {"32-bit fields, any order, unknown elements ignored",
       "<key><SeatNumber>4294967295</SeatNumber><Unknown>x</Unknown><ProductRevision> +12abc"
       "</ProductRevision><DeliveryMethods><Control>1</Control><Other>9</Other>"
       "<FlagsHigh>134678021</FlagsHigh><FlagsLow>67305985</FlagsLow></DeliveryMethods></key>",
       0,
       [](asnInst_InstallerProductInfo& e) {
         e.SeatNumber = 4294967295u;
         // The text is " +12abc": leading space and a plus sign are accepted, and reading stops at
         // the first letter.
         e.ProductRevision = 12;
         const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         // FlagsHigh stands before FlagsLow in the text, yet the bytes come out as 1 to 8, because
         // children are matched by name and not by position.
         e.DeliveryMethods = recordtest::bitmap(1, bytes);
         e.RecordSize = 92;
       }},
      {"flag set without children and a Control without text",
       "<key><ProductLocales/><ProductAttributes><Control/><FlagsLow>255</FlagsLow>"
       "</ProductAttributes></key>",
       0,
       [](asnInst_InstallerProductInfo& e) {
         // 255 fills only the lowest byte of FlagsLow, which is the first flag byte. The Control
         // without text stays 0 instead of failing the read.
         const uint8_t bytes[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
         e.ProductAttributes = recordtest::bitmap(0, bytes);
         e.RecordSize = 92;
       }},
      {"no children", "<key/>", 0, [](asnInst_InstallerProductInfo& e) { e.RecordSize = 92; }},
      {"FlagsHigh letters fail the read; earlier fields stay",
       "<key><ProductIdentifier>5</ProductIdentifier><CustomerAttributes><FlagsHigh>abc"
       "</FlagsHigh></CustomerAttributes><SeatNumber>9</SeatNumber></key>",
       0x405, [](asnInst_InstallerProductInfo& e) { e.ProductIdentifier = 5; }},
      {"plain number without text", "<key><ProductIdentifier/></key>", 0x405,
       [](asnInst_InstallerProductInfo&) {}},
      {"plain number of letters", "<key><OemRelease>x</OemRelease></key>", 0x405,
       [](asnInst_InstallerProductInfo&) {}},
      {"expiration value of letters",
       "<key><Expiration><ExpirationValue>no</ExpirationValue></Expiration></key>", 0x405,
       [](asnInst_InstallerProductInfo&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto xml = parseXml(c.xml);
    asnInst_InstallerProductInfo out;
    // The cases expect 0 in every field they do not set, so the reader has to clear the struct
    // itself, also when it then fails.
    std::memset(&out, 0xA5, sizeof out);
    // The errors of the nested parts all come out as 0x405 here. Elements are read in text order
    // and the first bad one ends the read: in the FlagsHigh case ProductIdentifier 5 is already
    // set, while SeatNumber 9 behind the error is not. RecordSize stays 0 on failure. A plain
    // number without text is an error, unlike a Control without text.
    EXPECT_EQ(c.status, getInstallerProductInfoFromXML(xml->RootElement(), &out));
    asnInst_InstallerProductInfo expected = zeroInfo();
    c.expect(expected);
    expectInstallerEquals(expected, out);
  }
}

TEST_F(InstallerProductInfoCodecTest, NullArguments) {
  asnInst_InstallerProductInfo info = zeroInfo();
  // Each call gets one good argument and one null, so the 5 can be put down to the null alone.
  TiXmlElement key("key");
  EXPECT_EQ(5u, setInstallerProductInfoToXML(nullptr, &info));
  EXPECT_EQ(5u, setInstallerProductInfoToXML(&key, nullptr));
  EXPECT_EQ(5u, getInstallerProductInfoFromXML(nullptr, &info));
  EXPECT_EQ(5u, getInstallerProductInfoFromXML(&key, nullptr));
}

}  // namespace
