// The stored-text scanner against the TinyXML tree, on one text: the
// comparison that the document tests and the differential fuzz target share.
// Needs no test framework.
#ifndef KVCACHE_TESTS_TESTUTIL_STOREDTEXTDIFFERENTIAL_H
#define KVCACHE_TESTS_TESTUTIL_STOREDTEXTDIFFERENTIAL_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kvctest {

struct StoredTextComparison {
  bool accepted = false;  // the scanner took the text
  std::string mismatch;   // empty when the two agree on everything asked
};

// When the scanner accepts text, TinyXML must parse it, and both must give
// the same node ids, the same key lists, the same values (and absences) for
// every id in the text and a few that are not, and the same answer to
// whether a document loaded from the text stays unchanged; so must the
// scanner reading every element with its general reader (which must accept
// exactly the same texts), and a scanner asked for every value before
// anything else, last key first.  When it refuses, there is nothing to
// compare.
StoredTextComparison compareStoredTextWithTree(const std::string& text);
// The same with values of lendFrom bytes and more lent from the text (the
// one above compares both ways: copied, and every value lent); the text
// must read back unchanged after every value was read.
StoredTextComparison compareStoredTextWithTree(const std::string& text, size_t lendFrom);

// When the scanner merges values (set in the node subdomain, each key once)
// into text on its own, its text must be exactly what the commit's merge
// writes: the text loaded as a document, the values set in it, merged into
// the same text and printed.  accepted: the scanner merged.
StoredTextComparison compareMergeWithTree(
    const std::string& text, const std::string& subdomain,
    const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace kvctest

#endif  // KVCACHE_TESTS_TESTUTIL_STOREDTEXTDIFFERENTIAL_H
