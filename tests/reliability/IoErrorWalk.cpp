/*
 * Runs one store operation over and over, each time with a single fault placed on one of its
 * system calls, and checks that the returned status, the log and what readers then see agree. A
 * first run without faults records the trace of calls and the states before and after. For each
 * traced call a table gives the faults that fit its kind, and every such run starts from the same
 * restored folder bytes. The resulting view of the folder must equal the state after on success
 * and the state before on failure, apart from one logged case of a journal left behind. Problems
 * and counts gather in one figures object, which is finally turned into a line of text.
 */
#include "reliability/IoErrorWalk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "api/KVCacheSessionInterface.h"
#include "document/KVCacheElementLookup.h"
#include "document/KVCacheStoredForm.h"
#include "store/KVCacheStore.h"
#include "support/KVCacheLog.h"
#include "testutil/TestStore.h"

namespace ioerr {
namespace {

using kvc_platform::FailingFileSystem;
using kvc_platform::FsCall;
using kvc_platform::FsFault;

// Appended to the full name of a store file, so a journal's name never ends with the store suffix
// and the two kinds of entry cannot be mistaken for each other.
constexpr const char* kJournalSuffix = ".journal";

// The one change a finished write leaves unflushed by design: its journal
// marked idle in place (a journal that a crash brings back PENDING is
// ignored beside the whole file the write flushed).
bool isIdleMark(const std::string& change) {
  // The mark ends with the header size, so a change that covers more of the journal than its
  // header does not match and is still reported.
  const std::string mark =
      std::string(kJournalSuffix) + ": bytes 0-" + std::to_string(KVCacheStore::kJournalHeaderSize);
  // The strict size test demands a file name before the mark and keeps the unsigned subtraction in
  // compare from wrapping around.
  return change.size() > mark.size() &&
         change.compare(change.size() - mark.size(), mark.size(), mark) == 0;
}
constexpr const char* kStoreSuffix = ".kvc";
constexpr const char* kFeaturesSubdomain = "__kvc_features__";
// Later problems are dropped, so a full list means at least 40 and not exactly 40.
constexpr size_t kMostProblemsKept = 40;

// The size is tested first because text.size() - length is unsigned and would wrap for a text
// shorter than the suffix.
bool endsWith(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A folder that cannot be opened gives the same empty list as an empty one. The names are sorted
// because readdir promises no order, and the runs should visit the files in the same one.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of every file of the store folder.
using Snapshot = std::map<std::string, std::string>;

// Holds names and bytes only, of the folder's own entries; modes and times are not kept.
Snapshot takeSnapshot(const std::string& folder) {
  Snapshot snapshot;
  for (const std::string& name : entriesOf(folder))
    snapshot[name] = kvctest::readFile(folder + "/" + name);
  return snapshot;
}

// Puts the store folder back to exactly the snapshot (the folder itself
// stays, so that its mode and identity do not change between runs).
void restore(const std::string& folder, const Snapshot& snapshot) {
  // Everything goes first, including files that a run created, so nothing of one run can reach the
  // next. An entry that unlink refuses is tried as a folder, which rmdir removes only when it is
  // empty.
  for (const std::string& name : entriesOf(folder)) {
    const std::string path = folder + "/" + name;
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
  // The files are made anew and the snapshot carries no modes, so each one gets the same fixed
  // mode after its bytes are written.
  for (const auto& file : snapshot) {
    const std::string path = folder + "/" + file.first;
    kvctest::writeFile(path, file.second);
    ::chmod(path.c_str(), 0666);
  }
}

// Runs op in a fresh session with layer in place.
Outcome runInSession(const Operation& op, kvc_platform::FileSystem& layer);

// No logging while the walk itself reads the store.
class Silence {
 public:
  // The callback is saved in the initializer, before the body clears it; the destructor puts the
  // same one back, so nested uses unwind correctly.
  Silence() : m_previous(kvcLogCallback()) { KVCacheSetLoggingMethod(nullptr); }
  ~Silence() { KVCacheSetLoggingMethod(m_previous); }
  // A copy would restore the callback a second time, possibly after somebody else had changed it.
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  KVCLoggingFunction m_previous;
};

// Reduces a document to the printed children of its root, without the "__KVCMeta__" element, so
// that two texts differing only there count as the same state. A text that does not parse becomes
// a fixed string, which still compares as a state of its own.
std::string canonical(const std::string& text) {
  kvcEnsureXmlSettings();
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  TiXmlElement* root = document.RootElement();
  if (document.Error() || root == nullptr) return "DAMAGED (does not parse)";
  std::string result;
  for (TiXmlElement* node = root->FirstChildElement(); node != nullptr;
       node = node->NextSiblingElement()) {
    const char* id = node->Attribute("id");
    if (id != nullptr && std::strcmp(id, "__KVCMeta__") == 0) continue;
    result += kvcPrintStored(*node);
  }
  return result;
}

std::string viewText(const std::map<std::string, std::string>& view) {
  std::string text = "{";
  for (const auto& entry : view) {
    // Only the opening brace makes a length of 1, so the separator is left out before the first
    // entry: {a => 1; b => 2}.
    if (text.size() > 1) text += "; ";
    text += entry.first + " => " + entry.second;
  }
  return text + "}";
}

// Sessions read every subdomain of the store once, as clients would: a file
// that reads back damaged is moved aside by them.
void readAsSessions(const std::string& folder) {
  KVCacheSessionRef session = nullptr;
  if (KVCacheCreateSession(1, &session) != KVC_STATUS_OK) return;
  char** list = nullptr;
  if (KVCacheGetAllSubDomains(session, &list) == KVC_STATUS_OK)
    KVCacheFreeKVStringList(session, &list);
  // Serves only to turn file names back into subdomain names; the reads themselves go through the
  // session.
  KVCacheStore store;
  for (const std::string& name : entriesOf(folder)) {
    std::string subdomain;
    // Skips entries that are not store files, names that do not decode, and the features file,
    // which is not read as an ordinary subdomain here.
    if (!endsWith(name, kStoreSuffix) ||
        store.getSubdomainIDFromFileName(name, subdomain) != KVC_STATUS_OK ||
        subdomain == kFeaturesSubdomain)
      continue;
    // The keys are not looked at: the read is made for its effect on the folder, which the caller
    // inspects afterwards.
    char** keys = nullptr;
    if (KVCacheGetAllKeysFromSubDomain(session, subdomain.c_str(), &keys) == KVC_STATUS_OK)
      KVCacheFreeKVStringList(session, &keys);
  }
  KVCacheCloseSession(session, false);
}

// The session is created before the layer is installed and closed after it is removed, so the
// trace and the faults cover the operation alone. The close passes false, as the operation has to
// do its own commit.
Outcome runInSession(const Operation& op, kvc_platform::FileSystem& layer) {
  KVCacheSessionRef session = nullptr;
  Outcome outcome;
  outcome.status = KVCacheCreateSession(1, &session);
  if (outcome.status != KVC_STATUS_OK) return outcome;
  {
    kvc_platform::ScopedFileSystem installed(layer);
    outcome = op.run(session);
  }
  KVCacheCloseSession(session, false);
  return outcome;
}

// Looks through the lines captured since the last clearLog, which the walk calls before each
// faulty run.
bool logCarries(const std::string& fragment) {
  for (const kvctest::LogLine& line : kvctest::capturedLog())
    if (line.text.find(fragment) != std::string::npos) return true;
  return false;
}

// A reason of 0 means that no particular error text is expected in the log; mustSucceed marks
// faults that the operation has to get over.
NamedFault named(const std::string& label, const FsFault& fault, int reason,
                 bool mustSucceed = false, bool flushOnce = false) {
  return NamedFault{label, fault, reason, mustSucceed, flushOnce};
}

}  // namespace

// Lists the faults to try on one call. m counts from 1 among the calls of the same kind, not among
// all calls, because the faults made here are addressed by kind and number.
std::vector<NamedFault> faultsFor(const kvc_platform::FsCallRecord& call, uint64_t m) {
  const FsCall kind = call.kind;
  auto failing = [&](std::initializer_list<int> errors) {
    std::vector<NamedFault> faults;
    for (int error : errors) {
      const char* name = error == EIO      ? "EIO"
                         : error == ENOSPC ? "ENOSPC"
                         : error == EDQUOT ? "EDQUOT"
                         : error == EACCES ? "EACCES"
                         : error == EPERM  ? "EPERM"
                         : error == EMFILE ? "EMFILE"
                         : error == ENOMEM ? "ENOMEM"
                         : error == ENOLCK ? "ENOLCK"
                         : error == EBUSY  ? "EBUSY"
                         : error == EINTR  ? "EINTR"
                                           : "error";
      // The last argument makes EINTR the one error of these lists that the operation must
      // survive; with the others it may fail, provided the status fits and the log gives the
      // reason.
      faults.push_back(named(name, FsFault::fail(kind, m, error), error, error == EINTR));
    }
    return faults;
  };
  std::vector<NamedFault> faults;
  switch (kind) {
    case FsCall::Open:
      // Only an open that creates the file needs room for it.
      faults = call.creates ? failing({EIO, ENOSPC, EDQUOT, EACCES, EMFILE, EINTR})
                            : failing({EIO, EACCES, EMFILE, EINTR});
      break;
    case FsCall::Close:
      faults = failing({EIO, EINTR});
      break;
    case FsCall::Read:
      faults = failing({EIO, EINTR});
      break;
    case FsCall::Write:
      faults = failing({ENOSPC, EDQUOT, EIO, EINTR});
      // A short write is no error, as write may accept fewer bytes than asked, so the caller has
      // to write the rest and succeed. The next fault starts the same way but then runs out of
      // space, and there failing is allowed.
      faults.push_back(named("short write", FsFault::shortWrite(m), 0, true));
      faults.push_back(named("short write, then ENOSPC", FsFault::shortWrite(m, ENOSPC), ENOSPC));
      faults.push_back(named("EIO from then on", FsFault::failFromThenOn(kind, m, EIO), EIO));
      break;
    case FsCall::Truncate:
      faults = failing({EIO, EINTR});
      faults.push_back(named("EIO from then on", FsFault::failFromThenOn(kind, m, EIO), EIO));
      break;
    case FsCall::Sync:
      // Each of these fails one flush and lets later ones succeed, the case in which a retry would
      // look like success though the data may be lost. The operation may fail or find another way,
      // so success is not demanded.
      for (int error : {EIO, ENOSPC, EDQUOT}) {
        const std::string label = std::string(error == EIO      ? "EIO"
                                              : error == ENOSPC ? "ENOSPC"
                                                                : "EDQUOT") +
                                  " once";
        faults.push_back(named(label, FsFault::flushFailsOnce(m, error), error, false, true));
      }
      faults.push_back(named("EIO from then on", FsFault::failFromThenOn(kind, m, EIO), EIO));
      break;
    case FsCall::Stat:
      faults = failing({EIO, ENOMEM});
      break;
    case FsCall::Lock:
      faults = failing({ENOLCK, EINTR});
      break;
    case FsCall::Rename:
      faults = failing({EIO, ENOSPC});
      break;
    case FsCall::Unlink:
      faults = failing({EIO, EACCES, EBUSY});
      break;
    case FsCall::MakeFolder:
      faults = failing({ENOSPC, EACCES, EIO});
      break;
    case FsCall::ChangeMode:
      faults = failing({EPERM, EIO});
      break;
    case FsCall::ControlFlags:
      faults = failing({EIO});
      break;
    case FsCall::List:
      faults = failing({EIO, EACCES, ENOMEM});
      break;
  }
  return faults;
}

// Maps each entry of the folder to what a reader gets from it, so that two states can be compared
// with ==. Besides asking the store, it unseals the bytes itself and checks that the store's
// answer is that whole text.
std::map<std::string, std::string> readerView(const std::string& folder) {
  Silence silence;
  std::map<std::string, std::string> view;
  KVCacheStore store;
  if (store.initialize() != KVC_STATUS_OK) {
    view["store"] = "no key";
    return view;
  }
  for (const std::string& name : entriesOf(folder)) {
    // A journal makes no entry of its own; it counts only through the file it stands beside.
    if (endsWith(name, kJournalSuffix)) continue;
    const std::string path = folder + "/" + name;
    // Other entries appear by name and size, so a stray file left by a run shows up as a
    // difference between views.
    if (!endsWith(name, kStoreSuffix)) {
      view["entry " + name] = std::to_string(kvctest::readFile(path).size()) + " bytes";
      continue;
    }
    const std::string bytes = kvctest::readFile(path);
    const std::string journalPath = path + kJournalSuffix;
    const std::string journal =
        kvctest::fileExists(journalPath) ? kvctest::readFile(journalPath) : std::string();
    std::string whole;
    std::string body;
    // The file comes first; the journal is consulted only when the file is not whole, and must
    // both match the file's present bytes and unseal to a whole text. Either way the accepted text
    // ends up in whole.
    const bool fileWhole = !bytes.empty() && store.unsealVerified(bytes, whole);
    const bool journalWhole = !fileWhole &&
                              KVCacheStore::journalMatchesFile(journal, bytes, body) &&
                              store.unsealVerified(body, whole);
    // An empty file with no journal to stand in reads as no file at all.
    if (bytes.empty() && !journalWhole) continue;
    std::string text;
    // This is the store's own reading path, and its result is judged against the text found above:
    // an error status, a text accepted although nothing is whole, and a text other than the whole
    // one each get their own entry, which makes the views differ.
    KVCacheStatus status = store.read(name, text, KVCacheStore::ReadMode::Plain).status;
    if (status != KVC_STATUS_OK) {
      view[name] = "reads with status " + std::to_string(status);
    } else if (!fileWhole && !journalWhole) {
      view[name] = "TORN (neither the file nor its journal is a whole sealed text)";
    } else if (text != whole) {
      view[name] = "reader text is not the whole text";
    } else {
      view[name] = canonical(text);
    }
  }
  return view;
}

Figures walk(const std::string& folder, const Operation& op) {
  Figures figures;
  auto problem = [&](const std::string& text) {
    if (figures.problems.size() < kMostProblemsKept) figures.problems.push_back(text);
  };
  // An empty snapshot clears the folder, so prepare starts from nothing. Its result is then kept
  // as bytes and not prepared again, which gives every run the same start.
  restore(folder, Snapshot());
  op.prepare();
  const Snapshot snapshot = takeSnapshot(folder);
  const auto before = readerView(folder);

  // Counting only: the calls the operation makes and the state it leaves.
  std::vector<kvc_platform::FsCallRecord> trace;
  Outcome expected;
  std::map<std::string, std::string> after;
  {
    // No fault is armed here, so this layer only records. The view is taken after runInSession has
    // removed the layer, hence the reader's calls are not part of the trace.
    FailingFileSystem counter;
    expected = runInSession(op, counter);
    trace = counter.calls();
    after = readerView(folder);
    if (expected.status != KVC_STATUS_OK)
      problem("the fault-free run returned " + std::to_string(expected.status));
    if (!counter.openDescriptors().empty()) problem("the fault-free run left a descriptor open");
    for (const std::string& change : counter.unflushedChanges(folder))
      if (!isIdleMark(change)) problem("the fault-free run left a change unflushed: " + change);
  }
  figures.calls = trace.size();
  // Setting this variable prints the trace with calls numbered from 1, the same numbers that the
  // problem texts use.
  if (std::getenv("KVCACHE_IOERR_TRACE") != nullptr)
    for (size_t i = 0; i < trace.size(); ++i)
      std::printf("  %s call %zu: %s %s\n", op.name.c_str(), i + 1,
                  kvc_platform::fsCallName(trace[i].kind), trace[i].subject.c_str());
  for (const auto& call : trace) ++figures.callsOfKind[static_cast<int>(call.kind)];

  uint64_t ofKind[kvc_platform::kFsCallKinds] = {};
  for (size_t i = 0; i < trace.size(); ++i) {
    const FsCall kind = trace[i].kind;
    // For a trace of open, read, open, the third call has i = 2 and m = 2: faults by kind hit the
    // second open, while the fault on every call starts at call i + 1 = 3.
    const uint64_t m = ++ofKind[static_cast<int>(kind)];
    std::vector<NamedFault> faults = faultsFor(trace[i], m);
    // The device goes altogether: this call and every later one fail.
    faults.push_back(
        named("every call EIO from then on", FsFault::failEveryCallFrom(i + 1, EIO), EIO));
    for (const NamedFault& fault : faults) {
      const std::string where = op.name + ", call " + std::to_string(i + 1) + " of " +
                                std::to_string(trace.size()) + " (" +
                                kvc_platform::fsCallName(kind) + " " + trace[i].subject + "), " +
                                fault.label + ": ";
      // The folder, the log and the layer are all renewed for each fault; a line left from an
      // earlier run would satisfy the log checks below.
      restore(folder, snapshot);
      kvctest::clearLog();
      FailingFileSystem layer;
      layer.arm(fault.fault);
      const Outcome outcome = runInSession(op, layer);
      ++figures.runs;
      const std::vector<kvc_platform::FsCallRecord> calls = layer.calls();
      // The result speaks for the intended call only if the run made the same kinds of calls up to
      // it, none of them failed, and the call itself is the one recorded as failed.
      bool samePath = calls.size() > i && calls[i].failed;
      for (size_t j = 0; samePath && j < i; ++j)
        samePath = calls[j].kind == trace[j].kind && !calls[j].failed;
      if (!samePath) problem(where + "the run did not reach the same call");
      for (const auto& open : layer.openDescriptors())
        problem(where + "left " + open.second + " open");

      const bool success = outcome.status == KVC_STATUS_OK;
      if (!success) {
        ++figures.failedByFault[fault.label];
        if (fault.mustSucceed)
          problem(where + "returned " + std::to_string(outcome.status) +
                  "; the platform completes this call, so the operation must succeed");
        // An error the operation may meet must still be reported with a status that suits it, and
        // the log must carry the system's text for the errno.
        if (op.fitting.count(outcome.status) == 0)
          problem(where + "returned " + std::to_string(outcome.status) + ", which does not fit");
        if (fault.reason != 0 && !logCarries(std::strerror(fault.reason)))
          problem(where + "returned " + std::to_string(outcome.status) + " but no line logs \"" +
                  std::strerror(fault.reason) + "\"");
      } else {
        ++figures.succeededByFault[fault.label];
        // Sorts the successes: faults the platform's rules let the caller complete, commits the
        // log shows were carried forward, and the rest, counted by kind of call, with unlocks and
        // journal calls kept apart.
        if (fault.mustSucceed) {
          ++figures.completed;
        } else if (logCarries("which holds the committed text, is kept") ||
                   logCarries("after the failed deletion")) {
          ++figures.rolledForward;
        } else {
          const std::string& subject = trace[i].subject;
          std::string call = kvc_platform::fsCallName(kind);
          if (subject.find("(unlock)") != std::string::npos) call += " (unlock)";
          if (subject.find(kJournalSuffix) != std::string::npos) call += " of the journal";
          ++figures.harmlessByCall[call];
        }
        if (outcome.answer != expected.answer)
          problem(where + "returned 0 but answered \"" + outcome.answer + "\" instead of \"" +
                  expected.answer + "\"");
        // Sticky faults keep failing after the first hit: "short write, then ENOSPC" carries an
        // error and is sticky, a plain short write has error 0 and is not. The flush checks below
        // apply only to the others.
        const bool sticky =
            fault.fault.effect == FsFault::Effect::FailFromThenOn ||
            (fault.fault.effect == FsFault::Effect::ShortWrite && fault.fault.error != 0);
        if (!sticky) {
          for (const std::string& change : layer.lostChanges(folder))
            problem(where + "returned 0 on the strength of a flush after a failed one: " + change);
          for (const std::string& change : layer.unflushedChanges(folder))
            if (!isIdleMark(change))
              problem(where + "returned 0 with a change never flushed: " + change);
        }
      }

      // Taken before the session readers run, since those may move files about.
      const auto seen = readerView(folder);
      const auto& agreeing = success ? after : before;
      // With the device gone, a first commit whose journal could not be
      // flushed nor emptied nor removed leaves it beside its empty file,
      // where readers take it; the store says so.
      const bool journalLeft = !success && seen == after &&
                               logCarries("until the next write of the file, readers may take");
      if (journalLeft) figures.journalsLeft.push_back(where);
      if (seen != agreeing && !journalLeft) {
        // Tells a status that contradicts a proper state, such as a reported failure whose change
        // is visible, from a mixture that is neither state and is therefore printed in full.
        const bool other = seen == (success ? before : after);
        problem(where + "returned " + std::to_string(outcome.status) + " but readers see " +
                (other ? std::string(success ? "the state before" : "the state after")
                       : "neither state: " + viewText(seen)));
      }
      {
        Silence silence;
        readAsSessions(folder);
      }
      // The session readers set a file aside when it reads back damaged, so such a name means that
      // the run left something clients could not read.
      for (const std::string& name : entriesOf(folder))
        if (name.find(".damaged") != std::string::npos)
          problem(where + "readers moved " + name + " aside");
      // Only files absent from the snapshot count. They are recorded as figures and not as
      // problems, because an empty file without a usable journal reads as no file.
      for (const std::string& name : entriesOf(folder))
        if (endsWith(name, kStoreSuffix) && snapshot.count(name) == 0 &&
            kvctest::readFile(folder + "/" + name).empty())
          figures.emptyFilesLeft.push_back(where + name);
      // Reading must not change the outcome: the view after the session readers has to equal the
      // one before them.
      if (readerView(folder) != seen) problem(where + "a second pass of readers saw another state");
    }
  }
  return figures;
}

std::string describe(const std::string& name, const Figures& figures) {
  std::string text = "io errors: " + name + ": " + std::to_string(figures.calls) + " calls (";
  bool first = true;
  for (int kind = 0; kind < kvc_platform::kFsCallKinds; ++kind) {
    if (figures.callsOfKind[kind] == 0) continue;
    if (!first) text += ", ";
    first = false;
    text += kvc_platform::fsCallName(static_cast<FsCall>(kind)) + std::string(" ") +
            std::to_string(figures.callsOfKind[kind]);
  }
  text += "), " + std::to_string(figures.runs) + " runs;";
  // The union of both maps, so that a label which only ever failed or only ever succeeded is
  // listed too, with 0 on the other side, as in "EIO: 3 failed/0 ok;".
  std::set<std::string> labels;
  for (const auto& entry : figures.failedByFault) labels.insert(entry.first);
  for (const auto& entry : figures.succeededByFault) labels.insert(entry.first);
  for (const std::string& label : labels) {
    auto failed = figures.failedByFault.find(label);
    auto succeeded = figures.succeededByFault.find(label);
    text += " " + label + ": " +
            std::to_string(failed == figures.failedByFault.end() ? 0 : failed->second) +
            " failed/" +
            std::to_string(succeeded == figures.succeededByFault.end() ? 0 : succeeded->second) +
            " ok;";
  }
  // These three groups together make up all successful runs, since the walk puts each success in
  // exactly one of them.
  text += " successes: " + std::to_string(figures.completed) + " completed by the platform, " +
          std::to_string(figures.rolledForward) + " rolled forward, harmless:";
  for (const auto& entry : figures.harmlessByCall)
    text += " " + entry.first + " " + std::to_string(entry.second) + ",";
  return text;
}

}  // namespace ioerr
