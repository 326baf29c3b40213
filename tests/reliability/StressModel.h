// What one stress process expects the store to hold of its own data.
//
// Every process owns its keys in the shared subdomains, one subdomain of its
// own (with its typed records), and that subdomain's features (kept in the
// features document, which all processes share).  Nobody else touches
// them, so what a session of the process must see follows from the
// process's own calls alone: the committed state, plus the changes of the
// open session, which a commit makes the committed state and a close
// without commit drops.
#ifndef KVCACHE_TESTS_RELIABILITY_STRESSMODEL_H
#define KVCACHE_TESTS_RELIABILITY_STRESSMODEL_H

#include <map>
#include <string>
#include <utility>

namespace kvcrel {

// The process's data as one session sees it.
struct StressView {
  // subdomain -> key -> value, for the process's keys; the own subdomain's
  // typed records appear as their keys ("__radava__", "__asn_prod_info__")
  // with the record's number as value.
  std::map<std::string, std::map<std::string, std::string>> keys;
  std::map<std::string, int> features;  // of the own subdomain
  // The own subdomain's file exists.
  bool ownFileExists = false;
  // The own subdomain was deleted in the session (its document is marked
  // removed until a write revives it).
  bool ownRemoved = false;
};

class StressModel {
 public:
  // sharedAnchored: every shared subdomain holds a key that nobody deletes,
  // so its node always exists.
  StressModel(std::string ownSubdomain, bool sharedAnchored)
      : m_own(std::move(ownSubdomain)), m_anchored(sharedAnchored) {}

  const std::string& own() const { return m_own; }
  const StressView& view() const { return m_view; }
  const StressView& committed() const { return m_committed; }

  // The value of key, or null when the session must not find it.
  const std::string* value(const std::string& subdomain, const std::string& key) const;
  // True when the session must find the subdomain's node.
  bool hasNode(const std::string& subdomain) const;
  // False when that depends on other processes (a shared subdomain without
  // anchor, in which the process has no key).
  bool nodeKnown(const std::string& subdomain) const {
    return subdomain == m_own || hasNode(subdomain);
  }

  void set(const std::string& subdomain, const std::string& key, const std::string& value);
  // Deletes the key; true when the session must report success.  Deleting
  // the last key of the own subdomain deletes the subdomain.
  bool deleteKey(const std::string& subdomain, const std::string& key);
  // Deletes the own subdomain; true when the session must report success.
  bool deleteOwn();
  void setFeature(const std::string& id, int status);
  // True when the session must report success.
  bool deleteFeatures();

  // The status the commit must return: 0, or 0xA when the own subdomain was
  // created and deleted in the session (a file that does not exist cannot
  // be deleted).
  unsigned expectedCommitStatus() const;
  void committedSession();  // the commit returned
  void droppedSession();    // closed without commit

 private:
  std::string m_own;
  bool m_anchored;
  StressView m_committed;
  StressView m_view;
};

}  // namespace kvcrel

#endif  // KVCACHE_TESTS_RELIABILITY_STRESSMODEL_H
