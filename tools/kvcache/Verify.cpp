// verify: checks every entry of the store folder without changing any.
#include "Verify.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "StoreLocation.h"
#include "ToolOutput.h"
#include "api/KVCacheSessionInterface.h"
#include "api/KVCacheToolSupport.h"

namespace kvtool {
namespace {

constexpr char kStoreSuffix[] = ".kvc";
constexpr char kDamagedSuffix[] = ".damaged";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kFreshJournalSuffix[] = ".journal.new";

struct Verdict {
  std::string text;
  bool bad = false;
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool containsLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool containsText(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// NAME.damaged, NAME.damaged.N and the other damaged names (see the store).
bool isDamagedName(const std::string& name) {
  return endsWith(name, kDamagedSuffix) ||
         name.find(std::string(kDamagedSuffix) + ".") != std::string::npos;
}

// True when name is exactly the store's file name of the subdomain it
// decodes to; a name that only decodes leniently is never read by the
// library for any subdomain.
bool decodeStoreName(kvc_tool::StoreInspector& store, const std::string& name,
                     std::string& subdomain) {
  if (name.size() <= std::char_traits<char>::length(kStoreSuffix) ||
      !endsWith(name, kStoreSuffix)) {
    return false;
  }
  return store.decodeStoreName(name, subdomain);
}

constexpr char kLockedVerdict[] = "locked by another process (not checked)";

Verdict checkStoreFile(kvc_tool::StoreInspector& store, const std::string& name) {
  if (store.lockedByAnother(name)) return {kLockedVerdict, false};
  std::string text;
  beginLogCapture();
  const kvc_tool::StoreInspector::ReadOutcome read = store.read(name, text);
  const KVCacheStatus status = read.status;
  std::vector<std::string> lines = endLogCapture();
  // Locked by another process after the probe: the read gave up at once.
  if (status == KVC_STATUS_OPEN_OR_LOCK_FAILED &&
      containsText(lines, "another process holds its lock")) {
    return {kLockedVerdict, false};
  }
  if (status == KVC_STATUS_NO_STORE_FILE) {
    if (!store.entryExists(name)) {
      return {"gone (removed while it was checked)", false};
    }
    // What a first commit cut short by a crash leaves: no file to readers.
    return {"empty (holds no subdomain; the next commit of its subdomain removes or writes it)",
            false};
  }
  if (status == KVC_STATUS_READ_FAILED && read.tooLarge) {
    int64_t bytes = 0;
    const std::string size =
        store.entrySize(name, bytes) ? std::to_string(bytes) + " bytes" : std::string("more bytes");
    return {"too large: holds " + size + ", more than the " +
                std::to_string(kvc_tool::kMaxStoreFileSize) +
                " a store file may hold; it is not read, no commit changes it, and deleting its "
                "subdomain removes it",
            true};
  }
  if (status != KVC_STATUS_OK && read.problem != nullptr) {
    return {std::string("cannot be used: it ") + read.problem +
                "; the next commit of its subdomain " + read.remedy,
            true};
  }
  if (status != KVC_STATUS_OK) {
    return {"cannot be read: status " + statusHex(status) + " (" + KVCacheStatusText(status) + ")",
            true};
  }
  std::string problem;
  const bool parsed = kvc_tool::parseStoredText(text, problem);
  // The parse, like every reader's, ends at the first NUL byte.
  const size_t nul = text.find('\0');
  const size_t nulInFile = nul != std::string::npos ? store.firstNulInFile(name, nul) : nul;
  if (!parsed && nul != std::string::npos) {
    return {"cannot be read: holds a NUL byte at offset " + std::to_string(nulInFile) +
                ", inside its document; no commit changes it, and deleting its subdomain "
                "removes it",
            true};
  }
  if (!parsed) return {"damaged (does not parse)", true};
  if (!problem.empty()) return {"bad meta node (" + problem + ")", true};
  if (containsLine(lines, "Couldn't found signature tag")) return {"unsigned", true};
  if (containsLine(lines, "Failed to generate signature.")) {
    return {"signature cannot be checked", true};
  }
  if (containsLine(lines, "Signature verification failed.") ||
      containsLine(lines, "Improper kvc file")) {
    if (nul != std::string::npos) {
      // The signature covers every byte, those after the NUL too.
      return {"bad signature (its document ends at a NUL byte at offset " +
                  std::to_string(nulInFile) +
                  "; the bytes from there on are not read, and the "
                  "next commit drops them)",
              true};
    }
    return {"bad signature", true};
  }
  return {"ok", false};
}

}  // namespace

int commandVerify() {
  // A store that was never written is an empty store; checking it must not
  // create its folders.
  if (!storeExists()) return kExitOk;
  // verify never waits for a lock: a file locked by another process is
  // reported as such (see checkStoreFile), and a read that finds a lock
  // taken after that check gives up after a millisecond.
  KVCacheSetLockTimeout(1);
  try {
    kvc_tool::StoreInspector store;
    KVCacheStatus status = store.open();
    if (status != KVC_STATUS_OK) return reportFailure("verify the store", status);
    const std::string& folder = store.folder();
    const std::vector<std::string> names = store.entryNames();

    size_t bad = 0;
    for (const std::string& name : names) {
      std::string subdomain;
      Verdict verdict;
      if (decodeStoreName(store, name, subdomain)) {
        verdict = checkStoreFile(store, name);
        verdict.text += " (subdomain " + kvtool::quoted(subdomain) + ")";
      } else if (isDamagedName(name)) {
        verdict.text = "not a store file (damaged copy set aside by recovery)";
      } else if (endsWith(name, kJournalSuffix) || endsWith(name, kFreshJournalSuffix)) {
        // A journal rests idle between writes (or empty, when a writer of
        // an earlier version emptied it) and is not listed then.  Any other
        // was left by a write that did not finish; readers use it only for
        // a file that write tore, and the next write replaces it.
        if (store.journalIsIdle(name)) continue;
        verdict.text = "not a store file (journal of an interrupted write)";
      } else {
        verdict.text = "not a store file";
      }
      if (verdict.bad) ++bad;
      writeLine(printable(name) + ": " + verdict.text);
    }
    if (bad > 0) {
      return reportError("verify found " + std::to_string(bad) + " bad store file" +
                             (bad == 1 ? "" : "s") + " in " + kvtool::quoted(folder),
                         kExitBadFiles);
    }
    return kExitOk;
  } catch (const std::bad_alloc&) {
    return reportFailure("verify the store", KVC_STATUS_OUT_OF_MEMORY);
  }
}

}  // namespace kvtool
