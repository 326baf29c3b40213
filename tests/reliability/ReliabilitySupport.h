// Helpers of the reliability tests: run sizes from the environment, memory
// shared with forked children, child processes, and an inspection of the
// store that reads every file the way a session would, without ever moving
// or changing one.
#ifndef KVCACHE_TESTS_RELIABILITY_RELIABILITYSUPPORT_H
#define KVCACHE_TESTS_RELIABILITY_RELIABILITYSUPPORT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KVCacheStatus.h"

namespace kvcrel {

// The value of the environment variable name as a positive count, or
// fallback when it is unset or not a positive number.
long envCount(const char* name, long fallback);

// Zero-filled memory shared with every child forked after the call; freed
// when the object ends.  Holds lock-free atomics only.
class SharedMemory {
 public:
  explicit SharedMemory(size_t bytes);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  void* data() const { return m_data; }

 private:
  void* m_data;
  size_t m_bytes;
};

// Forks fn; the child exits with fn's result and is ended by SIGALRM after
// alarmSeconds.  Returns the child's pid (the test fails when fork fails).
pid_t spawn(const std::function<int()>& fn, unsigned alarmSeconds);
// Waits for the child; its exit status, 128 + signal when it was killed,
// or -1 when it cannot be waited for.
int reap(pid_t pid);
// SIGKILLs the child and reaps it.
void killAndReap(pid_t pid);

// What reading one store file gives a session.
struct FileReading {
  std::string fileName;
  KVCacheStatus readStatus = 0;   // the store's read
  KVCacheStatus parseStatus = 0;  // the document's parse (0x406: damaged)
  bool signatureFailed = false;   // the read logged a failed signature
  bool fromJournal = false;       // the read took the text of an unfinished write's journal
  bool fileTorn = false;          // the file itself is not a complete sealed text
  // subdomain -> key -> value, for the plain values of every node.
  std::map<std::string, std::map<std::string, std::string>> values;
};

// Reads every entry of the store folder whose name ends in ".kvc" through a
// plain store read (shared lock) and parses it as its subdomain's document.
// Changes no file.  Uses the logging callback for the duration of the call.
std::vector<FileReading> inspectStore(const std::string& storeFolder);

// Names of the entries of folder that end with suffix.
std::vector<std::string> entriesEndingWith(const std::string& folder, const std::string& suffix);

}  // namespace kvcrel

#endif  // KVCACHE_TESTS_RELIABILITY_RELIABILITYSUPPORT_H
