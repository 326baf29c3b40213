// The ovu_ string and formatting routines.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/ovu.h"

namespace {

// The answer has three values, so null is told apart from an empty text. Only the first character
// counts: "\0hidden" is empty because it starts with a NUL.
TEST(OvuIsEmptyStr, ClassifiesTexts) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {nullptr, -1}, {"", 1}, {" ", 0}, {"a", 0}, {"\0hidden", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ovu_isEmptyStr(c.text), c.expected);
  EXPECT_EQ(kOVU_STR_IS_EMPTY, 1);
  EXPECT_EQ(kOVU_STR_IS_NOT_EMPTY, 0);
  EXPECT_EQ(kOVU_STR_IS_ERROR, -1);
}

// The size is that of the whole destination, not the room left, and the NUL is counted in it:
// "abcde" in 8 bytes leaves 8 - 5 - 1 = 2 characters, giving "abcdexy".
TEST(OvuStrncat, AppendsWithinBounds) {
  struct Case {
    const char* destination;
    size_t size;
    const char* source;
    size_t count;
    const char* expected;
  };
  const Case cases[] = {
      {"abcde", 8, "xyz", 10, "abcdexy"},  // cut by the destination size
      {"abcde", 8, "xyz", 1, "abcdex"},    // cut by the count
      {"abcde", 8, "xyz", 0, "abcde"},
      {"abc", 8, "x", 10, "abcx"},  // the source ends first
      {"", 4, "abcdef", 10, "abc"},
      {"abcdefg", 8, "xyz", 10, "abcdefg"},  // already full
      {"", 1, "xyz", 10, ""},
      {"ab", 8, "", 5, "ab"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    // The filler makes a write beyond c.size visible, since the real buffer is larger than the
    // size passed in.
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.destination, std::strlen(c.destination) + 1);
    EXPECT_EQ(ovu_strncat(buffer, c.size, c.source, c.count), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.destination << " + " << c.source;
    for (size_t n = c.size; n < sizeof buffer; ++n)
      EXPECT_EQ(buffer[n], '#') << "wrote past the size at " << n;
  }
}

TEST(OvuStrncat, UnterminatedDestinationIsEndedInsideItsSize) {
  char buffer[8];
  std::memset(buffer, 'q', sizeof buffer);
  // No NUL lies within the 4 bytes given, so nothing can be appended; the fourth byte becomes the
  // NUL and the bytes after it stay.
  EXPECT_EQ(ovu_strncat(buffer, 4, "xyz", 3), buffer);
  EXPECT_STREQ(buffer, "qqq");
  EXPECT_EQ(buffer[4], 'q');
}

TEST(OvuSnprintf, FormatsAndReportsTheFullLength) {
  struct Case {
    size_t size;
    const char* expected;
  };
  const Case cases[] = {{64, "id=42 name=settings"}, {6, "id=42"}, {1, ""}};
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // The result is the length of the full text, 19, however little was stored; size 6 keeps
    // "id=42" and its NUL. A null buffer with size 0 only measures.
    EXPECT_EQ(ovu_snprintf(buffer, c.size, "id=%d name=%s", 42, "settings"), 19);
    EXPECT_STREQ(buffer, c.expected);
  }
  EXPECT_EQ(ovu_snprintf(nullptr, 0, "%d", 12345), 5);
}

// ovu_vsnprintf takes an argument list that is already started, so a variadic function is needed
// to build one; va_end must run before the return.
int formatThroughVsnprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = ovu_vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

TEST(OvuVsnprintf, FormatsAStartedArgumentList) {
  char buffer[8];
  // "abcdef-99" has 9 characters, of which 7 and the NUL fit in the 8 bytes.
  EXPECT_EQ(formatThroughVsnprintf(buffer, sizeof buffer, "%s-%u", "abcdef", 99u), 9);
  EXPECT_STREQ(buffer, "abcdef-");
  EXPECT_EQ(formatThroughVsnprintf(buffer, sizeof buffer, "%x", 255u), 2);
  EXPECT_STREQ(buffer, "ff");
}

TEST(OvuStrdup, CopiesIntoTheHeap) {
  const char* texts[] = {"", "settings", "with\ttabs and spaces"};
  for (const char* text : texts) {
    char* copy = ovu_strdup(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    // The copy belongs to the caller and is released with free, not delete.
    std::free(copy);
  }
  EXPECT_EQ(ovu_strdup(nullptr), nullptr);
}

}  // namespace
