// KVCacheStoredText::mergedWith: the commit's merge of plain values, done on
// the stored text.
//
// For a text that prints as it is, parsing it, applying the changes as the
// merge does and printing the tree changes only the bytes the changes touch:
// the time stamp's digits, the text of each key that is set, and the new
// elements, which the merge appends -- keys at the end of their node in
// ascending byte order of their ids, a new node at the end of the root.  So
// the same bytes come from splicing those pieces into the text, each printed
// by TinyXML's own printer.
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredForm.h"
#include "document/KVCacheStoredText.h"

// One change the merge splices into the text, and what it changes.
struct KVCacheStoredText::Edit {
  enum class Kind {
    KeyText,        // a Text key's content replaced
    KeyGainsText,   // "<name ... />" of a key gains its text and end tag
    Appended,       // new keys before the end tag of a node
    NodeGainsKeys,  // "<name ... />" of a node gains new keys and its end tag
    NewNode,        // a new node before the root's end tag
  };
  size_t at;
  size_t length;  // bytes of the text replaced
  std::string with;
  Kind kind;
  size_t index;  // a key's: where it starts ('<'); a node's: its index; else 0
};

namespace {

using Edit = KVCacheStoredText::Edit;

// A value as a value write stores it in a text that was a CDATA section or
// not (a new text is not): see kvcChooseTextForm.
TiXmlText* newText(const std::string& value, bool wasCData = false) {
  TiXmlText* text = new TiXmlText(value.c_str());
  text->SetCDATA(wasCData);
  kvcChooseTextForm(text);
  return text;
}

std::string escaped(const std::string& value, bool wasCData = false) {
  std::unique_ptr<TiXmlText> text(newText(value, wasCData));
  return kvcPrintStored(*text);
}

// A key element holding value, as the merge makes one.
TiXmlElement* newKey(const std::string& id, const std::string& value) {
  TiXmlElement* key = new TiXmlElement("key");
  key->SetAttribute("id", id.c_str());
  key->LinkEndChild(newText(value));
  return key;
}

}  // namespace

size_t KVCacheStoredText::contentEnd(const Key& key) {
  return key.valueBegin + key.valueLength + (key.cdata ? 3 : 0);  // "]]>"
}

bool KVCacheStoredText::mergedWith(const char* subdomain,
                                   const std::map<std::string, std::string, std::less<>>& values,
                                   long long now, std::string& out) {
  return mergedWith(subdomain, values, now, out, nullptr);
}

size_t KVCacheStoredText::startOf(const Key& key) const {
  return static_cast<size_t>(key.name.data() - m_text.c_str()) - 1;
}

bool KVCacheStoredText::mergedWith(const char* subdomain,
                                   const std::map<std::string, std::string, std::less<>>& values,
                                   long long now, std::string& out,
                                   std::unique_ptr<KVCacheStoredText>* snapshot) {
  if (!printsAsIs() || !loadsUnchanged() || std::string_view(subdomain) == kKVCMetaNodeID)
    return false;
  std::vector<Edit> edits;

  // The time stamp as resetDocumentTime writes it (loadsUnchanged: a text).
  Key* stamp = findKey(*findNode(kKVCMetaNodeID), kKVCTimeStampKey);
  edits.push_back({stamp->contentBegin, contentEnd(*stamp) - stamp->contentBegin,
                   escaped(std::to_string(now), stamp->cdata), Edit::Kind::KeyText,
                   startOf(*stamp)});

  Node* node = findNode(subdomain);
  if (node != nullptr) {
    std::string appended;
    for (const auto& entry : values) {
      Key* key = findKey(*node, entry.first.c_str());
      if (key == nullptr) {
        std::unique_ptr<TiXmlElement> element(newKey(entry.first, entry.second));
        appended += kvcPrintStored(*element);
      } else if (key->content == Content::Elements) {
        return false;  // the merge would put the text behind the elements
      } else if (key->content == Content::Text) {
        edits.push_back({key->contentBegin, contentEnd(*key) - key->contentBegin,
                         escaped(entry.second, key->cdata), Edit::Kind::KeyText, startOf(*key)});
      } else {
        // "<key ... />" gains its text and end tag.
        edits.push_back({key->closeAt, 3,
                         ">" + escaped(entry.second) + "</" + std::string(key->name) + ">",
                         Edit::Kind::KeyGainsText, startOf(*key)});
      }
    }
    if (!appended.empty()) {
      const size_t nodeIndex = static_cast<size_t>(node - m_nodes.data());
      if (node->emptyForm) {
        edits.push_back({node->closeAt, 3, ">" + appended + "</" + std::string(node->name) + ">",
                         Edit::Kind::NodeGainsKeys, nodeIndex});
      } else {
        edits.push_back({node->closeAt, 0, appended, Edit::Kind::Appended, nodeIndex});
      }
    }
  } else if (!values.empty()) {
    TiXmlElement created("node");
    created.SetAttribute("id", subdomain);
    for (const auto& entry : values) created.LinkEndChild(newKey(entry.first, entry.second));
    edits.push_back({m_rootCloseAt, 0, kvcPrintStored(created), Edit::Kind::NewNode, 0});
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::string merged;
  const std::string& whole = text();
  size_t length = whole.size();
  for (const Edit& edit : edits) length += edit.with.size();
  // With room for the seal the store inserts (a node of 72 bytes), so that
  // sealing does not move the text to a larger buffer.
  constexpr size_t kSealRoom = 128;
  merged.reserve(length + kSealRoom);
  size_t done = 0;
  for (const Edit& edit : edits) {
    merged.append(whole, done, edit.at - done);
    merged += edit.with;
    done = edit.at + edit.length;
  }
  // TinyXML sees the text up to its first NUL.
  merged.append(whole.c_str() + done);
  if (snapshot != nullptr) *snapshot = snapshotAfter(merged, edits);
  out.swap(merged);
  return true;
}

std::unique_ptr<KVCacheStoredText> KVCacheStoredText::snapshotAfter(
    const std::string& merged, const std::vector<Edit>& edits) {
  auto after = std::make_unique<KVCacheStoredText>(merged, m_lendFrom, m_reading);
  // A text with a NUL inside (which TinyXML would cut there), or too long
  // for the spots' offsets, is scanned whole, as any other that this
  // cannot follow.
  if (merged.size() > UINT32_MAX ||
      merged.size() != std::char_traits<char>::length(merged.c_str()) ||
      !after->recordsAfter(*this, edits)) {
    if (!after->scan()) return nullptr;
  }
  return after;
}

bool KVCacheStoredText::recordsAfter(const KVCacheStoredText& before,
                                     const std::vector<Edit>& edits) {
  // Where each edit's bytes begin in this text, and by how much the bytes
  // after it moved: an offset of the text before moves by the growth of
  // every edit that ends at or before it.
  std::vector<size_t> ends, newAt;
  std::vector<long long> moved;
  long long growth = 0;
  const Edit* newNode = nullptr;
  std::vector<const Edit*> nodeEdits(before.m_nodes.size(), nullptr);
  for (const Edit& edit : edits) {
    newAt.push_back(static_cast<size_t>(static_cast<long long>(edit.at) + growth));
    growth += static_cast<long long>(edit.with.size()) - static_cast<long long>(edit.length);
    ends.push_back(edit.at + edit.length);
    moved.push_back(growth);
    if (edit.kind == Edit::Kind::NewNode)
      newNode = &edit;
    else if (edit.kind == Edit::Kind::Appended || edit.kind == Edit::Kind::NodeGainsKeys)
      nodeEdits[edit.index] = &edit;
  }
  // Records are visited in the order of their offsets, so the edits passed
  // are found by moving forward.
  size_t passed = 0;
  auto place = [&](size_t offset) {
    if (passed > 0 && ends[passed - 1] > offset)
      passed =
          static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
    while (passed < ends.size() && ends[passed] <= offset) ++passed;
    return static_cast<size_t>(static_cast<long long>(offset) +
                               (passed == 0 ? 0 : moved[passed - 1]));
  };
  const char* oldBegin = before.m_text.c_str();
  const char* newBegin = m_text.c_str();
  auto inOld = [&](const char* p) { return p >= oldBegin && p <= oldBegin + before.m_text.size(); };
  auto view = [&](std::string_view old) -> std::string_view {
    if (inOld(old.data()))
      return std::string_view(newBegin + place(static_cast<size_t>(old.data() - oldBegin)),
                              old.size());
    m_decodedIds.emplace_back(old);  // an id decoded from references
    return m_decodedIds.back();
  };
  auto editAt = [&](const Edit& edit) { return newBegin + newAt[&edit - edits.data()]; };

  m_end = newBegin + m_text.size();
  m_recordKeys = false;
  m_keyOpenLength = 0;
  m_spots.reserve(before.m_spots.size() + 8);
  m_nodes.reserve(before.m_nodes.size() + 1);
  for (size_t n = 0; n < before.m_nodes.size(); ++n) {
    const Node& old = before.m_nodes[n];
    m_nodes.emplace_back();
    m_nodes.back().id = view(old.id);
    m_nodes.back().name = view(old.name);
    m_nodes.back().firstSpot = m_spots.size();
    for (size_t k = old.firstSpot; k < old.firstSpot + old.keyCount; ++k) {
      const Spot& spot = before.m_spots[k];
      const size_t start = place(spot.start);
      // A key's id and start lie before every byte the merge changed in it,
      // so it all moves alike; its record is read again, from the merged
      // text, when it is asked for.
      Spot copy;
      copy.idLength = spot.idLength;
      copy.start = static_cast<uint32_t>(start);
      copy.id = inOld(spot.id) ? newBegin + (static_cast<size_t>(spot.id - oldBegin) +
                                             (start - static_cast<size_t>(spot.start)))
                               : view(std::string_view(spot.id, spot.idLength)).data();
      m_spots.push_back(copy);
    }
    Node& node = m_nodes.back();
    node.closeAt = place(old.closeAt);
    node.emptyForm = old.emptyForm;
    if (const Edit* edit = nodeEdits[n]) {
      // The new keys, scanned where the merge wrote them.
      const bool gained = edit->kind == Edit::Kind::NodeGainsKeys;
      const char* p = editAt(*edit) + (gained ? 1 : 0);
      const char* end = editAt(*edit) + edit->with.size() - (gained ? 3 + old.name.size() : 0);
      while (p < end) {
        p = element(p, 2);
        if (p == nullptr) return false;
      }
      if (gained) {
        node.closeAt = static_cast<size_t>(end - newBegin);
        node.emptyForm = false;
      }
    }
    node.keyCount = m_spots.size() - node.firstSpot;
  }
  if (newNode != nullptr && element(editAt(*newNode), 1) == nullptr) return false;
  m_rootCloseAt = place(before.m_rootCloseAt);

  // Every piece the merge wrote, looked at in a text of its own that holds
  // it as the merged text does: the scan must accept it, and the text prints
  // as it is when the text before did and every piece does.
  for (const Edit& edit : edits) {
    std::string holder;
    switch (edit.kind) {
      case Edit::Kind::KeyText:
        holder = "<KVCInfo><node id=\"n\"><key id=\"k\">" + edit.with + "</key></node></KVCInfo>";
        break;
      case Edit::Kind::KeyGainsText: {
        const char* name = oldBegin + edit.index + 1;
        holder = "<KVCInfo><node id=\"n\"><" +
                 std::string(name, static_cast<size_t>(std::strcspn(name, " />"))) + " id=\"k\"" +
                 edit.with + "</node></KVCInfo>";
        break;
      }
      case Edit::Kind::Appended:
        holder = "<KVCInfo><node id=\"n\">" + edit.with + "</node></KVCInfo>";
        break;
      case Edit::Kind::NodeGainsKeys:
        holder = "<KVCInfo><" + std::string(before.m_nodes[edit.index].name) + " id=\"n\"" +
                 edit.with + "</KVCInfo>";
        break;
      case Edit::Kind::NewNode:
        holder = "<KVCInfo>" + edit.with + "</KVCInfo>";
        break;
    }
    KVCacheStoredText piece(std::move(holder), kLendFrom, m_reading);
    if (!piece.scan()) return false;
    if (!piece.printsAsIs()) {
      m_printsAsIs = 0;
      return true;
    }
  }
  m_printsAsIs = 1;
  return true;
}
