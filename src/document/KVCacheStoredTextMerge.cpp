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
#include <memory>
#include <string>
#include <vector>

#include "document/KVCacheElementLookup.h"
#include "document/KVCacheIds.h"
#include "document/KVCacheStoredForm.h"
#include "document/KVCacheStoredText.h"

namespace {

struct Edit {
  size_t at;
  size_t length;  // bytes of the text replaced
  std::string with;
};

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
  if (!printsAsIs() || !loadsUnchanged() || std::string_view(subdomain) == kKVCMetaNodeID)
    return false;
  std::vector<Edit> edits;

  // The time stamp as resetDocumentTime writes it (loadsUnchanged: a text).
  Key* stamp = findKey(*findNode(kKVCMetaNodeID), kKVCTimeStampKey);
  edits.push_back({stamp->contentBegin, contentEnd(*stamp) - stamp->contentBegin,
                   escaped(std::to_string(now), stamp->cdata)});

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
                         escaped(entry.second, key->cdata)});
      } else {
        // "<key ... />" gains its text and end tag.
        edits.push_back(
            {key->closeAt, 3, ">" + escaped(entry.second) + "</" + std::string(key->name) + ">"});
      }
    }
    if (!appended.empty()) {
      if (node->emptyForm) {
        edits.push_back({node->closeAt, 3, ">" + appended + "</" + std::string(node->name) + ">"});
      } else {
        edits.push_back({node->closeAt, 0, appended});
      }
    }
  } else if (!values.empty()) {
    TiXmlElement created("node");
    created.SetAttribute("id", subdomain);
    for (const auto& entry : values) created.LinkEndChild(newKey(entry.first, entry.second));
    edits.push_back({m_rootCloseAt, 0, kvcPrintStored(created)});
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::string merged;
  const std::string& whole = text();
  size_t length = whole.size();
  for (const Edit& edit : edits) length += edit.with.size();
  merged.reserve(length);
  size_t done = 0;
  for (const Edit& edit : edits) {
    merged.append(whole, done, edit.at - done);
    merged += edit.with;
    done = edit.at + edit.length;
  }
  // TinyXML sees the text up to its first NUL.
  merged.append(whole.c_str() + done);
  out.swap(merged);
  return true;
}
