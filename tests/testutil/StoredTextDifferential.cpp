/*
 * Checks the stored-text scanner against TinyXML and the document class: on the same text both
 * sides must give the same node ids, key lists, values and absences, and a merge must write the
 * same bytes. compareStoredTextWithTree sends the text through compareReading once per reader, and
 * again with a lending threshold of 1; compareMergeWithTree merges first without and then after
 * reading values. A text that the scanner refuses is reported through accepted and is no mismatch
 * by itself, though the readers must agree on it. Comparing stops at the first difference, which
 * mismatch describes.
 */
#include "testutil/StoredTextDifferential.h"

#include <tinyxml.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "document/KVCacheDocument.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheStoredText.h"

namespace kvctest {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Quotes and backslashes are escaped in hexadecimal as well, which keeps the surrounding
    // quotes clear. Looping over unsigned char keeps bytes from 0x80 up positive: 0xE0 gives digit
    // index 14, then 0, and prints as \xe0.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Ids to ask for beside the given ones: absent ones and near misses.
std::vector<std::string> probesFor(const std::set<std::string>& ids) {
  std::vector<std::string> probes(ids.begin(), ids.end());
  probes.push_back("");
  probes.push_back("absent");
  // For the id "ab" this asks for "abx" and "a", which a lookup that compared only a prefix could
  // wrongly find. A near miss may also be a real id; that does no harm, since the tree gives the
  // expected answer.
  for (const std::string& id : ids) {
    probes.push_back(id + "x");
    if (!id.empty()) probes.push_back(id.substr(0, id.size() - 1));
  }
  return probes;
}

// Gives the ids in document order with repeats kept, whatever the elements are called, and leaves
// out children without an id. The order matters, as compareNode compares the whole list with the
// scanner's.
std::vector<std::string> treeKeyIds(TiXmlElement* node) {
  std::vector<std::string> ids;
  for (TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* id = child->Attribute("id");
    if (id != nullptr) ids.push_back(id);
  }
  return ids;
}

// Takes its expected answers from the tree under root, so root must come from the same text as
// scanned. An id that neither side has counts as agreement too.
std::string compareNode(KVCacheStoredText& scanned, TiXmlElement* root, const std::string& id) {
  TiXmlElement* node = getChildElementWithID(root, id.c_str());
  std::vector<std::string_view> views;
  const bool found = scanned.keyIds(id.c_str(), views);
  if (found != (node != nullptr))
    return "node " + quoted(id) + (found ? " found only by the scanner" : " missed by the scanner");
  if (node == nullptr) {
    const char* value = nullptr;
    // A lookup below an absent node has to say NoNode, not NoKey, so that a caller can tell the
    // two apart.
    if (scanned.value(id.c_str(), "VERSION", &value) != KVCacheStoredText::Lookup::NoNode)
      return "value lookup finds missing node " + quoted(id);
    return "";
  }
  std::vector<std::string> keys(views.begin(), views.end());
  std::vector<std::string> treeKeys = treeKeyIds(node);
  if (keys != treeKeys) return "key list of node " + quoted(id) + " differs";

  std::set<std::string> keySet(treeKeys.begin(), treeKeys.end());
  for (const std::string& key : probesFor(keySet)) {
    TiXmlElement* element = getChildElementWithID(node, key.c_str());
    const char* value = nullptr;
    KVCacheStoredText::Lookup lookup = scanned.value(id.c_str(), key.c_str(), &value);
    if (element == nullptr) {
      if (lookup != KVCacheStoredText::Lookup::NoKey)
        return "key " + quoted(key) + " of node " + quoted(id) + " found only by the scanner";
      continue;
    }
    if (lookup != KVCacheStoredText::Lookup::Found)
      return "key " + quoted(key) + " of node " + quoted(id) + " missed by the scanner";
    const std::string treeValue = getElementText(element);
    if (treeValue != value)
      return "value of " + quoted(id) + "/" + quoted(key) + ": scanner " + quoted(value) +
             ", tree " + quoted(treeValue);
  }
  return "";
}

}  // namespace

StoredTextComparison compareStoredTextWithTree(const std::string& text) {
  // Values copied out of the text, and every value that can be lent from it.
  StoredTextComparison result = compareStoredTextWithTree(text, KVCacheStoredText::kLendFrom);
  // Lent values cannot be compared on a text that was refused, so the second pass runs only after
  // an accepted and matching first one.
  if (!result.mismatch.empty() || !result.accepted) return result;
  result = compareStoredTextWithTree(text, 1);
  if (!result.mismatch.empty()) result.mismatch = "with every value lent: " + result.mismatch;
  return result;
}

namespace {

// Every value of every probed node and key asked first, last key first,
// in a scanner that was asked nothing else: each record is read from the
// text on its own, out of document order.
std::string compareLookupsFirst(const std::string& text, size_t lendFrom, TiXmlElement* root,
                                const std::set<std::string>& nodeIds,
                                KVCacheStoredText::Reading reading) {
  // A new scanner is needed, because the one in compareReading has already listed keys and given
  // values by now.
  KVCacheStoredText scanned(text, lendFrom, reading);
  if (!scanned.scan()) return "a second scan refused the text";
  std::vector<std::pair<std::string, std::string>> asked;
  for (const std::string& id : probesFor(nodeIds)) {
    TiXmlElement* node = getChildElementWithID(root, id.c_str());
    // An absent node has no keys, but probesFor still returns its fixed probes, so NoNode is asked
    // for as well.
    std::vector<std::string> keys = node != nullptr ? treeKeyIds(node) : std::vector<std::string>();
    std::set<std::string> keySet(keys.begin(), keys.end());
    for (const std::string& key : probesFor(keySet)) asked.emplace_back(id, key);
  }
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
    TiXmlElement* node = getChildElementWithID(root, it->first.c_str());
    TiXmlElement* element =
        node != nullptr ? getChildElementWithID(node, it->second.c_str()) : nullptr;
    const char* value = nullptr;
    const KVCacheStoredText::Lookup lookup =
        scanned.value(it->first.c_str(), it->second.c_str(), &value);
    // The node decides first: without it the answer is NoNode, and NoKey is expected only when the
    // node exists.
    const KVCacheStoredText::Lookup expected = node == nullptr ? KVCacheStoredText::Lookup::NoNode
                                               : element == nullptr
                                                   ? KVCacheStoredText::Lookup::NoKey
                                                   : KVCacheStoredText::Lookup::Found;
    const std::string where = quoted(it->first) + "/" + quoted(it->second);
    if (lookup != expected) return "asked first, " + where + " is found differently";
    if (element != nullptr && std::string(getElementText(element)) != value)
      return "asked first, the value of " + where + " differs: " + quoted(value);
  }
  // The scanner must return the original bytes even after values were lent out of the text.
  if (scanned.text() != text) return "the text changed after values were asked first";
  return "";
}

// Declared ahead because the function that calls it comes before its definition. Both unnamed
// namespaces are the same one within this source, so the declaration and the definition match.
StoredTextComparison compareReading(const std::string& text, size_t lendFrom,
                                    KVCacheStoredText::Reading reading);

}  // namespace

// Runs compareReading up to four times. The general reader goes first and its verdict in accepted
// becomes the reference for the other three; a text that all of them refuse passes without a
// mismatch.
StoredTextComparison compareStoredTextWithTree(const std::string& text, size_t lendFrom) {
  // The reader of common keys and the general reader alone must accept the
  // same texts and answer alike.
  StoredTextComparison result = compareReading(text, lendFrom, KVCacheStoredText::Reading::General);
  if (!result.mismatch.empty()) {
    result.mismatch = "general reader: " + result.mismatch;
    return result;
  }
  const bool general = result.accepted;
  // The masks made one byte at a time (as without SSE2), 16 bytes a step,
  // and as wide as this processor runs them.
  for (KVCacheStoredText::Reading reading :
       {KVCacheStoredText::Reading::Portable, KVCacheStoredText::Reading::Vector16,
        KVCacheStoredText::Reading::Fast}) {
    result = compareReading(text, lendFrom, reading);
    // Checked only when the reading itself gave no mismatch, so that an earlier difference is not
    // overwritten.
    if (result.mismatch.empty() && result.accepted != general)
      result.mismatch = std::string("the general reader alone ") +
                        (general ? "accepted" : "refused") + " the text";
    if (!result.mismatch.empty()) {
      if (reading == KVCacheStoredText::Reading::Portable)
        result.mismatch = "masks made bytewise: " + result.mismatch;
      if (reading == KVCacheStoredText::Reading::Vector16)
        result.mismatch = "masks made 16 bytes a step: " + result.mismatch;
      return result;
    }
  }
  return result;
}

namespace {

StoredTextComparison compareReading(const std::string& text, size_t lendFrom,
                                    KVCacheStoredText::Reading reading) {
  StoredTextComparison result;
  KVCacheStoredText scanned(text, lendFrom, reading);
  result.accepted = scanned.scan();
  // The listing's scan of node ids alone accepts the same texts.
  KVCacheStoredText nodesOnly(text, KVCacheStoredText::kLendFrom, reading);
  if (nodesOnly.scanNodeIds() != result.accepted) {
    result.mismatch = std::string("the scan of node ids alone ") +
                      (result.accepted ? "refused" : "accepted") + " the text";
    return result;
  }
  // Refusing a text that TinyXML would take is allowed; accepting one that it rejects is reported
  // below.
  if (!result.accepted) return result;

  // TinyXML keeps options such as white space condensing in static members that the parser reads,
  // so the settings have to be in place before Parse.
  kvcEnsureXmlSettings();
  TiXmlDocument parsed;
  parsed.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  TiXmlElement* root = parsed.Error() ? nullptr : parsed.FirstChildElement();
  if (root == nullptr) {
    result.mismatch = "accepted a text that TinyXML does not parse: " +
                      std::string(parsed.Error() ? parsed.ErrorDesc() : "no element");
    return result;
  }

  std::set<std::string> treeIds;
  KVCacheDocument::getSubDomainsFromRootElement(root, treeIds);
  std::set<std::string> scannedIds;
  scanned.addNodeIds(scannedIds);
  if (treeIds != scannedIds) {
    result.mismatch = "node ids differ";
    return result;
  }
  std::set<std::string> nodesOnlyIds;
  nodesOnly.addNodeIds(nodesOnlyIds);
  if (nodesOnlyIds != treeIds) {
    result.mismatch = "node ids of the scan of node ids alone differ";
    return result;
  }
  for (const std::string& id : probesFor(treeIds)) {
    result.mismatch = compareNode(scanned, root, id);
    if (!result.mismatch.empty()) return result;
  }
  // The general reader is left out of this extra pass; its lookups are checked in compareNode
  // alone.
  if (reading != KVCacheStoredText::Reading::General) {
    result.mismatch = compareLookupsFirst(text, lendFrom, root, treeIds, reading);
    if (!result.mismatch.empty()) return result;
  }

  KVCacheDocument document(KVC_OpCode_Committed);
  // The document starts as Committed, so a load that ends with another op code counts as a change
  // even when the status is KVC_STATUS_OK. Both conditions must hold for the scanner to be right
  // in saying that the text loads unchanged.
  const bool loadsUnchanged = document.initWithXMLString("sub", "file", text) == KVC_STATUS_OK &&
                              document.getOpCode() == KVC_OpCode_Committed;
  if (scanned.loadsUnchanged() != loadsUnchanged) {
    result.mismatch = std::string("loading as a document: scanner says it ") +
                      (loadsUnchanged ? "changes or fails" : "loads unchanged");
    return result;
  }
  if (scanned.text() != text) result.mismatch = "the text changed after values were read";
  return result;
}

// The snapshot a merge gives of its text against a scan of that text:
// the same node ids, key lists, values and absences, the same answers to
// whether it prints as it is and loads unchanged, and the same texts from
// further merges -- of the values merged, of a new key, of a new node.
std::string compareSnapshot(KVCacheStoredText& kept, const std::string& merged, size_t lendFrom,
                            const std::string& subdomain,
                            const std::map<std::string, std::string, std::less<>>& values,
                            long long now) {
  KVCacheStoredText scanned(merged, lendFrom);
  if (!scanned.scan()) return "a snapshot of a merged text that the scan refuses";
  if (kept.text() != merged) return "the snapshot holds another text";
  std::set<std::string> keptIds, scannedIds;
  kept.addNodeIds(keptIds);
  scanned.addNodeIds(scannedIds);
  if (keptIds != scannedIds) return "the snapshot's node ids differ";
  for (const std::string& node : probesFor(scannedIds)) {
    std::vector<std::string_view> keptViews, scannedViews;
    const bool found = scanned.keyIds(node.c_str(), scannedViews);
    if (kept.keyIds(node.c_str(), keptViews) != found) return "node " + quoted(node) + " differs";
    const std::vector<std::string> keys(scannedViews.begin(), scannedViews.end());
    if (std::vector<std::string>(keptViews.begin(), keptViews.end()) != keys)
      return "the snapshot's key list of " + quoted(node) + " differs";
    for (const std::string& key : probesFor(std::set<std::string>(keys.begin(), keys.end()))) {
      const char* keptValue = nullptr;
      const char* scannedValue = nullptr;
      const KVCacheStoredText::Lookup lookup =
          scanned.value(node.c_str(), key.c_str(), &scannedValue);
      if (kept.value(node.c_str(), key.c_str(), &keptValue) != lookup)
        return "the snapshot's lookup of " + quoted(node) + "/" + quoted(key) + " differs";
      if (lookup == KVCacheStoredText::Lookup::Found &&
          std::string(keptValue) != std::string(scannedValue))
        return "the snapshot's value of " + quoted(node) + "/" + quoted(key) + " differs";
    }
  }
  if (kept.printsAsIs() != scanned.printsAsIs())
    return std::string("the snapshot says the text ") +
           (scanned.printsAsIs() ? "does not print" : "prints") + " as it is";
  if (kept.loadsUnchanged() != scanned.loadsUnchanged())
    return "the snapshot differs on loading unchanged";
  using Values = std::map<std::string, std::string, std::less<>>;
  // Two merges to begin with: the same values again, with zz-new added, and a node that has
  // new-node- in front of the subdomain's name.
  std::vector<std::pair<std::string, Values>> again = {
      {subdomain, values}, {"new-node-" + subdomain, {{"k", "in a new node"}}}};
  again[0].second["zz-new"] = "added";
  // Every key of every node set anew: each key record is used.
  for (const std::string& node : scannedIds) {
    std::vector<std::string_view> keys;
    scanned.keyIds(node.c_str(), keys);
    Values every;
    for (std::string_view key : keys) every[std::string(key)] = "every";
    again.emplace_back(node, every);
  }
  for (const auto& merge : again) {
    std::string fromKept, fromScanned;
    // Both sides get the same time, now + 1, so a difference in the output cannot come from the
    // clock. The return values must agree as well: a merge that one side refuses must be refused
    // by the other.
    const bool merged = scanned.mergedWith(merge.first.c_str(), merge.second, now + 1, fromScanned);
    if (kept.mergedWith(merge.first.c_str(), merge.second, now + 1, fromKept) != merged ||
        fromKept != fromScanned)
      return "a merge into the snapshot differs:\nsnapshot " + quoted(fromKept) + "\nscan     " +
             quoted(fromScanned);
  }
  return "";
}

// lend: every value of the subdomain is read first, lending what can be
// lent from the text; the merge must not see it.
StoredTextComparison compareMergeOnce(
    const std::string& text, const std::string& subdomain,
    const std::vector<std::pair<std::string, std::string>>& values, bool lend) {
  StoredTextComparison result;
  // The map keeps the first value of a repeated key, whereas the document further down is given
  // every pair in turn. The pairs should therefore name each key once, or the two sides would not
  // be given the same merge.
  std::map<std::string, std::string, std::less<>> byKey(values.begin(), values.end());
  // The scanner's merge is handed its time while the tree merge is handed none, so the two are
  // comparable only within one second. If now is 100 and the clock reads 101 after the printing,
  // the attempt is repeated; after three such attempts the result is returned without the final
  // text comparison.
  for (int attempt = 0; attempt < 3; ++attempt) {
    KVCacheStoredText scanned(text, lend ? 1 : KVCacheStoredText::kLendFrom);
    if (!scanned.scan()) return result;
    std::vector<std::string_view> keys;
    if (lend && scanned.keyIds(subdomain.c_str(), keys)) {
      // The ids are copied because a view promises no terminator and the lookup takes a C string.
      const std::vector<std::string> ids(keys.begin(), keys.end());
      for (const std::string& key : ids) {
        const char* value = nullptr;
        scanned.value(subdomain.c_str(), key.c_str(), &value);
      }
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string spliced;
    std::unique_ptr<KVCacheStoredText> snapshot;
    result.accepted = scanned.mergedWith(subdomain.c_str(), byKey, now, spliced, &snapshot);
    if (!result.accepted) return result;
    {
      std::string plain;
      // This scanner has had no values read from it and is asked for no snapshot, so it also shows
      // that earlier lending leaves no trace in the merged text.
      KVCacheStoredText again(text, lend ? 1 : KVCacheStoredText::kLendFrom);
      if (!again.scan() || !again.mergedWith(subdomain.c_str(), byKey, now, plain) ||
          plain != spliced) {
        result.mismatch = "the merge that keeps a snapshot writes another text";
        return result;
      }
    }
    // Giving no snapshot is right only when the merged text cannot be scanned, which a scan of it
    // decides. The comparison with the tree is skipped then.
    if (!snapshot) {
      KVCacheStoredText refused(spliced);
      if (refused.scan()) result.mismatch = "no snapshot of a merged text that the scan accepts";
      return result;
    }
    result.mismatch = compareSnapshot(*snapshot, spliced, lend ? 1 : KVCacheStoredText::kLendFrom,
                                      subdomain, byKey, now);
    if (!result.mismatch.empty()) return result;

    // The tree's way of doing the same merge: the stored text is loaded, the values are set on it,
    // and the result is merged as a cached document into a second load of the stored text.
    KVCacheDocument cached(KVC_OpCode_Committed);
    if (cached.initWithXMLString(subdomain.c_str(), "file", text) != KVC_STATUS_OK) {
      result.mismatch = "merged a text that does not load";
      return result;
    }
    for (const auto& value : values) {
      if (cached.setValue(subdomain.c_str(), value.first.c_str(), value.second.c_str()) !=
          KVC_STATUS_OK) {
        result.mismatch = "the document refused a value the scanner merged";
        return result;
      }
    }
    KVCacheDocument merged(KVC_OpCode_Committed);
    if (merged.initWithXMLStringAndMergeCachedDoc(subdomain.c_str(), "file", text, &cached) !=
        KVC_STATUS_OK) {
      result.mismatch = "the tree merge failed";
      return result;
    }
    std::string printed;
    merged.printStored(printed);
    if (static_cast<long long>(std::time(nullptr)) != now) continue;  // the second turned
    if (spliced != printed)
      result.mismatch =
          "merged text differs:\nscanner " + quoted(spliced) + "\ntree    " + quoted(printed);
    return result;
  }
  return result;
}

}  // namespace

StoredTextComparison compareMergeWithTree(
    const std::string& text, const std::string& subdomain,
    const std::vector<std::pair<std::string, std::string>>& values) {
  StoredTextComparison result = compareMergeOnce(text, subdomain, values, false);
  if (!result.mismatch.empty() || !result.accepted) return result;
  result = compareMergeOnce(text, subdomain, values, true);
  if (!result.mismatch.empty()) result.mismatch = "with every value lent: " + result.mismatch;
  return result;
}

}  // namespace kvctest
