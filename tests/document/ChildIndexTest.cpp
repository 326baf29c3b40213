// The child index must answer exactly what the linear lookup answers --
// the first child in document order with the id -- through appends and
// removals, duplicates included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "document/KVCacheChildIndex.h"
#include "document/KVCacheElementLookup.h"

namespace {

// Puts KVCacheChildIndex and the linear getChildElementWithID side by side on one tree and
// requires the same answer from both. An element is linked into the parent, which owns it from
// then on, and then reported to the index, so both see the same order of children. A direct
// removal runs the other way round: the index hears of the element while it still exists, then the
// tree deletes it. With removeChild the index does both.
TiXmlElement* append(TiXmlElement& parent, KVCacheChildIndex& index, const std::string& id) {
  TiXmlElement* child = new TiXmlElement("key");
  child->SetAttribute("id", id.c_str());
  parent.LinkEndChild(child);
  index.appended(child);
  return child;
}

TEST(ChildIndex, FindsTheFirstChildWithTheIdInDocumentOrder) {
  TiXmlElement parent("node");
  KVCacheChildIndex index;
  TiXmlElement* first = append(parent, index, "a");
  append(parent, index, "b");
  append(parent, index, "a");
  parent.LinkEndChild(new TiXmlElement("key"));  // no id: never found
  EXPECT_EQ(index.find(&parent, "a"), first);
  EXPECT_EQ(index.find(&parent, "c"), nullptr);
  EXPECT_EQ(index.find(&parent, ""), nullptr);
  EXPECT_EQ(index.find(&parent, nullptr), nullptr);
}

TEST(ChildIndex, RemovingTheFirstOfTwoDuplicatesFindsTheSecond) {
  TiXmlElement parent("node");
  KVCacheChildIndex index;
  TiXmlElement* first = append(parent, index, "a");
  ASSERT_EQ(index.find(&parent, "a"), first);  // built before the duplicate arrives
  TiXmlElement* second = append(parent, index, "a");
  EXPECT_EQ(index.find(&parent, "a"), first);
  // One call takes out one element, not every child with the id, so two duplicates need two calls
  // and the third returns false.
  EXPECT_TRUE(index.removeChild(&parent, "a"));
  EXPECT_EQ(index.find(&parent, "a"), second);
  EXPECT_TRUE(index.removeChild(&parent, "a"));
  EXPECT_EQ(index.find(&parent, "a"), nullptr);
  EXPECT_FALSE(index.removeChild(&parent, "a"));
}

TEST(ChildIndex, AgreesWithTheLinearLookupThroughRandomChanges) {
  // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 random(12345);
  TiXmlElement parent("node");
  KVCacheChildIndex index;
  const int kIds = 12;  // few ids, so duplicates are common
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "k" + std::to_string(random() % kIds);
    switch (random() % 4) {
      case 0:
      case 1:
        append(parent, index, id);
        break;
      case 2: {
        // Remove a random child (not necessarily the first with its id).
        std::vector<TiXmlElement*> children;
        for (TiXmlElement* c = parent.FirstChildElement(); c; c = c->NextSiblingElement())
          children.push_back(c);
        if (children.empty()) break;
        TiXmlElement* victim = children[random() % children.size()];
        // This must come before RemoveChild, which deletes the element and would leave the index a
        // dangling pointer.
        index.removing(victim);
        parent.RemoveChild(victim);
        break;
      }
      default: {
        // Read before the removal, which changes the answer.
        const bool present = getChildElementWithID(&parent, id.c_str()) != nullptr;
        EXPECT_EQ(index.removeChild(&parent, id.c_str()), present);
        break;
      }
    }
    // Probing every id after each step catches a stale entry at the step that caused it, even for
    // an id the step did not touch.
    for (int i = 0; i < kIds; ++i) {
      const std::string probe = "k" + std::to_string(i);
      ASSERT_EQ(index.find(&parent, probe.c_str()), getChildElementWithID(&parent, probe.c_str()))
          << "step " << step << " id " << probe;
    }
  }
}

}  // namespace
