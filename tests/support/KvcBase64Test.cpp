// The file-name-safe Base64 variant: encoder and lenient decoder.
#include <gtest/gtest.h>

#include <string>

#include "support/KvcBase64.h"

namespace {

std::string encode(const std::string& bytes) {
  // The old content has to vanish: an encoder that appended to out would fail the comparisons in
  // the callers.
  std::string out = "stale";
  uint64_t length = kvc::kvc_specific_base64_encode(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  EXPECT_EQ(length, out.size());
  return out;
}

struct EncodeCase {
  std::string bytes;
  std::string text;
};

TEST(KvcBase64, Encodes) {
  // The cases pin the two digits that differ from standard Base64: three 0xFF bytes are four
  // groups of value 63, written "-", and 0xF8 starts with the bits 111110, value 62, written "+".
  const EncodeCase cases[] = {
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"settings", "c2V0dGluZ3M="},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFF\xFF", "----"},
      {"???", "Pz8-"},
      {"\xFB\xFF", "+-8="},
      {"\xF8", "+A=="},
      {std::string("\0\0\0", 3), "AAAA"},
      {std::string("a\0b", 3), "YQBi"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(encode(c.bytes), c.text) << c.text;
}

TEST(KvcBase64, EncodesNothingForNullDataOrZeroLength) {
  std::string out = "stale";
  EXPECT_EQ(kvc::kvc_specific_base64_encode(nullptr, 5, out), 0u);
  EXPECT_EQ(out, "");
  out = "stale";
  const unsigned char data[] = "abc";
  EXPECT_EQ(kvc::kvc_specific_base64_encode(data, 0, out), 0u);
  EXPECT_EQ(out, "");
}

// Sixteen bytes are five groups of three and one byte over, so 6 * 4 = 24 characters, the last
// group being two digits and "==".
TEST(KvcBase64, SixteenBytesGiveTwentyFourCharacters) {
  std::string digest(16, '\x5A');
  std::string text = encode(digest);
  EXPECT_EQ(text.size(), 24u);
  EXPECT_EQ(text.substr(22), "==");
}

TEST(KvcBase64, LongInputHasNoLineBreaksAndOnlyNameSafeCharacters) {
  std::string all;
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string text = encode(all);
  // Each started group of three bytes gives four characters: 1024 bytes make 1026 / 3 * 4 = 1368.
  EXPECT_EQ(text.size(), (all.size() + 2) / 3 * 4);
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-="),
      std::string::npos);
}

// The declared length is kept apart from the text so that a case can declare less or more than the
// text holds.
struct DecodeCase {
  std::string text;
  uint64_t length;  // declared length
  std::string bytes;
};

TEST(KvcBase64, Decodes) {
  // In "QUJ=" three digits carry 18 bits, of which 16 become "AB" and the last two, 01, are
  // dropped; "QUI=" has 00 there and gives the same bytes. In "QU/D" the two digits before the
  // slash carry 12 bits, enough for one byte.
  const DecodeCase cases[] = {
      {"YQ==", 4, "a"},
      {"YWI=", 4, "ab"},
      {"YWJj", 4, "abc"},
      {"c2V0dGluZ3M=", 12, "settings"},
      {"Zm9vYmFy", 8, "foobar"},
      {"----", 4, "\xFF\xFF\xFF"},
      {"Pz8-", 4, "???"},
      {"+-8=", 4, "\xFB\xFF"},
      {"AAAA", 4, std::string("\0\0\0", 3)},
      // The first "=" ends the data.
      {"QQ==QUJD", 8, "A"},
      // Leftover bits of a short group are ignored.
      {"QUJ=", 4, "AB"},
      {"QUI=", 4, "AB"},
      // A slash is a foreign character and stops the scan.
      {"QU/D", 4, "A"},
      {"QUJD/UJD", 8, "ABC"},
      // The declared length bounds the scan.
      {"YWJjZGVm", 4, "abc"},
      // A NUL stops the scan before the declared length is reached.
      {"YQ", 8, "a"},
  };
  for (const DecodeCase& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(kvc::kvc_specific_base64_decode(c.text.c_str(), c.length, out), c.bytes.size())
        << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(KvcBase64, DecodeFailuresReturnZeroAndLeaveOutEmpty) {
  // Declared lengths of 3, 5 and 6 are not multiples of four and give nothing, even where whole
  // groups come first, as in "YWJjZ". The cases of length 4 have at most one digit before the scan
  // stops, and six bits do not fill a byte.
  const DecodeCase cases[] = {
      {"YQ=", 3, ""},  {"YWJjZ", 5, ""}, {"YWJjZG", 6, ""}, {"----+", 5, ""}, {"A!BC", 4, ""},
      {"====", 4, ""}, {"/AAA", 4, ""},  {"", 0, ""},       {"A===", 4, ""},  {"_AAA", 4, ""},
  };
  for (const DecodeCase& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(kvc::kvc_specific_base64_decode(c.text.c_str(), c.length, out), 0u) << c.text;
    EXPECT_EQ(out, "") << c.text;
  }
  std::string out = "stale";
  EXPECT_EQ(kvc::kvc_specific_base64_decode(nullptr, 4, out), 0u);
  EXPECT_EQ(out, "");
}

TEST(KvcBase64, EveryByteSurvivesARoundTrip) {
  for (size_t length = 1; length <= 6; ++length) {
    for (int b = 0; b < 256; ++b) {
      std::string bytes;
      // Stepping by 37 makes neighbouring bytes differ, and the mask wraps the sum: b = 250 is
      // followed by 287 & 0xFF = 31. Lengths 1 to 6 meet each padding form twice, and b takes each
      // position through all 256 values.
      for (size_t n = 0; n < length; ++n) bytes += static_cast<char>((b + 37 * n) & 0xFF);
      std::string text = encode(bytes);
      std::string back;
      EXPECT_EQ(kvc::kvc_specific_base64_decode(text.data(), text.size(), back), bytes.size());
      EXPECT_EQ(back, bytes) << text;
    }
  }
}

}  // namespace
