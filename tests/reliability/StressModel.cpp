/*
 * Keeps in plain maps what one process should see of its own data, as a live view and a committed
 * copy. Sets and deletes change the view alone; a commit copies the view over the committed state,
 * and a drop copies it back. Ask for the expected commit status before calling committedSession,
 * which clears the removal mark that the status depends on.
 */
#include "reliability/StressModel.h"

namespace kvcrel {

const std::string* StressModel::value(const std::string& subdomain, const std::string& key) const {
  if (subdomain == m_own && m_view.ownRemoved) return nullptr;
  auto node = m_view.keys.find(subdomain);
  if (node == m_view.keys.end()) return nullptr;
  auto found = node->second.find(key);
  return found == node->second.end() ? nullptr : &found->second;
}

bool StressModel::hasNode(const std::string& subdomain) const {
  auto node = m_view.keys.find(subdomain);
  // deleteKey leaves an empty inner map behind, so finding the subdomain's entry does not yet
  // prove that a key is left in it.
  const bool ownKeys = node != m_view.keys.end() && !node->second.empty();
  if (subdomain != m_own) return m_anchored || ownKeys;
  return !m_view.ownRemoved && ownKeys;
}

void StressModel::set(const std::string& subdomain, const std::string& key,
                      const std::string& value) {
  m_view.keys[subdomain][key] = value;
  if (subdomain == m_own) m_view.ownRemoved = false;
}

bool StressModel::deleteKey(const std::string& subdomain, const std::string& key) {
  if (value(subdomain, key) == nullptr) return false;
  auto& node = m_view.keys[subdomain];
  node.erase(key);
  if (subdomain == m_own && node.empty()) m_view.ownRemoved = true;
  return true;
}

bool StressModel::deleteOwn() {
  if (!hasNode(m_own)) return false;
  m_view.keys[m_own].clear();
  m_view.ownRemoved = true;
  return true;
}

void StressModel::setFeature(const std::string& id, int status) { m_view.features[id] = status; }

bool StressModel::deleteFeatures() {
  if (m_view.features.empty()) return false;
  m_view.features.clear();
  return true;
}

unsigned StressModel::expectedCommitStatus() const {
  return m_view.ownRemoved && !m_committed.ownFileExists ? 0xA : 0;
}

void StressModel::committedSession() {
  m_view.ownFileExists = hasNode(m_own);
  m_view.ownRemoved = false;
  m_committed = m_view;
}

void StressModel::droppedSession() { m_view = m_committed; }

}  // namespace kvcrel
