// The depth of a TinyXML tree, measured without recursion so that a deep
// tree can be measured on any stack: what the nesting tests and the nesting
// fuzz target compare the nesting count with.  Needs no test framework.
#ifndef KVCACHE_TESTS_TESTUTIL_XMLTREEDEPTH_H
#define KVCACHE_TESTS_TESTUTIL_XMLTREEDEPTH_H

#include <cstddef>

class TiXmlNode;

namespace kvctest {

// Depth of element nesting below node (0 without elements).
size_t treeDepth(const TiXmlNode* node);

}  // namespace kvctest

#endif  // KVCACHE_TESTS_TESTUTIL_XMLTREEDEPTH_H
