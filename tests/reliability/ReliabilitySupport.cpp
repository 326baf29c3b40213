/*
 * Runs test code in forked children and reads a store folder back for checking. A caller pairs
 * each spawn with reap or killAndReap, and can share counters with the child through memory mapped
 * before the fork. inspectStore lists the matching entries, reads each one through a store, parses
 * the text and collects its values. What the read only logs reaches the result through a temporary
 * logging callback and two file-wide flags, so two inspections must not run at once in one
 * process.
 */
#include "reliability/ReliabilitySupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "document/KVCacheDocument.h"
#include "session/KVCacheSession.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "testutil/TestStore.h"

namespace kvcrel {
namespace {

bool g_signatureFailed = false;
bool g_fromJournal = false;

// Matches the store's log messages by their wording, so a change to those texts must be repeated
// here or the flags stay false.
void watchReading(KVCLogLevel, const char* message) {
  if (message == nullptr) return;
  if (std::strcmp(message, "Signature verification failed.") == 0) g_signatureFailed = true;
  if (std::strstr(message, "from its journal") != nullptr) g_fromJournal = true;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void collectValues(TiXmlElement* root, FileReading& reading) {
  for (TiXmlElement* node = root ? root->FirstChildElement() : nullptr; node != nullptr;
       node = node->NextSiblingElement()) {
    const char* nodeId = node->Attribute("id");
    if (nodeId == nullptr) continue;
    // Creates the entry even for a node without keys, so an empty node still differs from a
    // missing one. A repeated key id keeps its last value.
    auto& keys = reading.values[nodeId];
    for (TiXmlElement* key = node->FirstChildElement(); key != nullptr;
         key = key->NextSiblingElement()) {
      const char* keyId = key->Attribute("id");
      if (keyId == nullptr) continue;
      const char* text = key->GetText();
      keys[keyId] = text ? text : "";
    }
  }
}

}  // namespace

long envCount(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // The whole text must be a number: "20" gives 20, while "20x", "0" and "-3" give the fallback.
  return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

SharedMemory::SharedMemory(size_t bytes) : m_data(nullptr), m_bytes(bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    ADD_FAILURE() << "mmap: " << std::strerror(errno);
    return;
  }
  m_data = memory;
}

SharedMemory::~SharedMemory() {
  if (m_data != nullptr) ::munmap(m_data, m_bytes);
}

pid_t spawn(const std::function<int()>& fn, unsigned alarmSeconds) {
  // Output still buffered here would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(alarmSeconds);
    ::_exit(fn());
  }
  EXPECT_GT(pid, 0) << "fork: " << std::strerror(errno);
  return pid;
}

int reap(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, so EINTR tries again.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, one ended by its alarm (14) gives 142.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void killAndReap(pid_t pid) {
  // A failed fork gives -1, and kill with -1 would signal every process it may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  reap(pid);
}

std::vector<std::string> entriesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && endsWith(name, suffix)) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<FileReading> inspectStore(const std::string& storeFolder) {
  std::vector<FileReading> readings;
  KVCacheStore store;
  EXPECT_EQ(KVC_STATUS_OK, store.initialize());
  KVCLoggingFunction previous = kvcLogCallback();
  KVCache::SetLoggingMethod(watchReading);
  for (const std::string& name : entriesEndingWith(storeFolder, ".kvc")) {
    FileReading reading;
    reading.fileName = name;
    std::string subdomain;
    if (store.getSubdomainIDFromFileName(name, subdomain) != KVC_STATUS_OK) continue;
    // Cleared for each file, or one file's messages would count for the next.
    g_signatureFailed = false;
    g_fromJournal = false;
    std::string text;
    reading.readStatus = store.read(name, text, KVCacheStore::ReadMode::Plain).status;
    reading.signatureFailed = g_signatureFailed;
    reading.fromJournal = g_fromJournal;
    std::string raw = kvctest::readFile(storeFolder + "/" + name), unsealed;
    // Checks the file's own bytes, since the read may have taken the journal's text. An empty file
    // does not count as torn.
    reading.fileTorn = !raw.empty() && !store.unsealVerified(raw, unsealed);
    // After a failed read parseStatus keeps its initial 0 and values stays empty.
    if (reading.readStatus == KVC_STATUS_OK) {
      KVCacheDocument document(KVC_OpCode_Committed);
      reading.parseStatus = document.initWithXMLString(subdomain.c_str(), name.c_str(), text);
      if (reading.parseStatus == KVC_STATUS_OK) collectValues(document.rootElement, reading);
    }
    readings.push_back(reading);
  }
  KVCache::SetLoggingMethod(previous);
  return readings;
}

}  // namespace kvcrel
