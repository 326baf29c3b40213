// The session interface's string lists: copies in order, ended by a null
// entry, freed entry by entry (the leak checker of the sanitizer build sees
// every list).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/StringList.h"

namespace {

// Depends on the null entry to stop, and copies each string, so the result outlives the list.
std::vector<std::string> entries(char** list) {
  std::vector<std::string> out;
  for (size_t i = 0; list[i] != nullptr; ++i) out.push_back(list[i]);
  return out;
}

TEST(StringList, HoldsCopiesInOrderEndedByANullEntry) {
  // The first case has no items and must still give a list, holding just the null entry, rather
  // than a null pointer.
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"one"}, {"b", "a", "", "a long entry that no short-string buffer holds"}};
  for (const auto& items : cases) {
    char** list = kvcNewStringList(items);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(list), items);
    for (size_t i = 0; i < items.size(); ++i)
      EXPECT_NE(static_cast<const void*>(list[i]), static_cast<const void*>(items[i].c_str()));
    kvcFreeStringList(list);
  }
}

TEST(StringList, CopiesOnlyTheBytesOfAView) {
  const std::string text = "node-one,node-two";
  // The views cover "node-one" and "node-two". A comma, not a NUL, follows the first, so a copy
  // made as a C string would run on to the end of the text.
  const std::vector<std::string_view> views = {std::string_view(text).substr(0, 8),
                                               std::string_view(text).substr(9)};
  char** list = kvcNewStringList(views);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(entries(list), (std::vector<std::string>{"node-one", "node-two"}));
  kvcFreeStringList(list);
}

TEST(StringList, TakesTheOrderOfASet) {
  const std::set<std::string> ids = {"zeta", "alpha", "mu"};
  char** list = kvcNewStringList(ids);
  ASSERT_NE(list, nullptr);
  // A set is walked in sorted order, whatever the order of insertion.
  EXPECT_EQ(entries(list), (std::vector<std::string>{"alpha", "mu", "zeta"}));
  kvcFreeStringList(list);
  kvcFreeStringList(nullptr);
}

}  // namespace
