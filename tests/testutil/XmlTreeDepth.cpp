/*
 * Walks the tree through child, sibling and parent links, with depth counting the elements entered
 * above the current node.
 */
#include "testutil/XmlTreeDepth.h"

#include <tinyxml.h>

namespace kvctest {

size_t treeDepth(const TiXmlNode* node) {
  size_t deepest = 0;
  size_t depth = 0;
  const TiXmlNode* n = node->FirstChild();
  while (n != nullptr) {
    const TiXmlNode* child = n->ToElement() != nullptr ? n->FirstChild() : nullptr;
    // For a holding b, a gives 1; entering it raises depth to 1, so b gives 2.
    if (n->ToElement() != nullptr && depth + 1 > deepest) deepest = depth + 1;
    if (child != nullptr) {
      ++depth;
      n = child;
      continue;
    }
    while (n != nullptr && n->NextSibling() == nullptr) {
      n = n->Parent();
      // Back at the start node, whose own siblings must not be walked.
      if (n == node) return deepest;
      --depth;
    }
    if (n != nullptr) n = n->NextSibling();
  }
  return deepest;
}

}  // namespace kvctest
