// Fuzz target: the nesting count that guards every parse of stored text,
// against TinyXML itself.
//
// Input: any text (up to its first NUL).
//
// Check beyond the sanitizers: whenever the count allows a parse (it is at
// most kLimit), the tree that TinyXML builds from the text -- on an error,
// the part it built before stopping -- is no deeper than the count.  A count
// below the parser's depth would let a deep text through the guard.
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "support/XmlNesting.h"
#include "testutil/XmlTreeDepth.h"

namespace {

// Deep enough for every trick; shallow enough to parse on libFuzzer's stack.
constexpr size_t kLimit = 400;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvcfuzz::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four NULs after the text: TinyXML may step up to three bytes past the
  // terminator (the count refuses such texts; the parse below never sees
  // them, but the buffer stays safe either way).
  std::vector<char> text(data, data + size);
  text.insert(text.end(), 4, '\0');
  const size_t counted = kvcXmlNestingDepth(text.data(), kLimit);
  if (counted > kLimit) return 0;
  TiXmlDocument document;
  document.Parse(text.data(), nullptr, TIXML_ENCODING_UNKNOWN);
  const size_t built = kvctest::treeDepth(&document);
  if (built > counted) {
    std::fprintf(stderr, "TinyXML nests %zu levels, the count says %zu\n", built, counted);
    std::abort();
  }
  return 0;
}
