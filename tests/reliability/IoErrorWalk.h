// The walk of the I/O-error tests: an operation is run once with counting
// only, to learn its system calls, and then once per call and per fault that
// fits the call, each time from the same store state, with that one call
// failed (or, for the faults "from then on", every later call too).  After
// each run the walk checks
//  (a) the status: nonzero and one the operation may return, with a log line
//      that carries the system's reason (the strerror text) -- or 0, when
//      the failure was harmless or the operation rolled forward; after an
//      interrupted call (EINTR) or a short write that the next call
//      completes, always 0 with the fault-free answer;
//  (b) what a fresh reader sees: exactly the state before the operation
//      after a failure, exactly the state after it after a success (the
//      one exception, which the store logs, is a journal that the device
//      took away the means to flush, empty or remove);
//  (c) that no descriptor is left open, no file is left that readers move
//      aside, a second pass of readers (sessions, which move damaged files
//      aside) changes nothing, and -- unless the fault lasts -- that a
//      success rests on no change that a failed flush may have lost, nor
//      on one never flushed.
#ifndef KVCACHE_TESTS_RELIABILITY_IOERRORWALK_H
#define KVCACHE_TESTS_RELIABILITY_IOERRORWALK_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KVCacheStatus.h"
#include "api/KVCacheSessionInterface.h"
#include "platform/FailingFileSystem.h"

namespace ioerr {

// What an operation returned: its first nonzero status (or 0), and what it
// answered (a value, a list), to compare with the fault-free run.
struct Outcome {
  KVCacheStatus status = 0;
  std::string answer;
};

struct Operation {
  std::string name;
  // Builds the store state the operation starts from, with the library and
  // no faults.  Run once; the walk restores its bytes before every run.
  std::function<void()> prepare;
  // The operation itself, run with the failing layer in place, in a session
  // created before the layer is put in place and closed without commit
  // after it is gone (creating a session reads the machine's identity, not
  // the store).
  std::function<Outcome(KVCacheSessionRef)> run;
  // The nonzero statuses that fit a failure of this operation.
  std::set<KVCacheStatus> fitting;
};

// One fault of the walk, for one call.
struct NamedFault {
  std::string label;  // "EIO", "ENOSPC from then on", "short write" ...
  kvc_platform::FsFault fault;
  int reason;        // the errno whose text a failing run must log
  bool mustSucceed;  // the platform completes the call: status 0 expected
  bool flushOnce;    // a flush fails once and later ones succeed
};
// The faults that fit a call, the m-th of its kind.
std::vector<NamedFault> faultsFor(const kvc_platform::FsCallRecord& call, uint64_t m);

// What the walk of one operation counted.
struct Figures {
  uint64_t calls = 0;
  uint64_t callsOfKind[kvc_platform::kFsCallKinds] = {};
  uint64_t runs = 0;
  std::map<std::string, uint64_t> failedByFault;     // nonzero status, state before
  std::map<std::string, uint64_t> succeededByFault;  // status 0, state after
  // The successes: a call the platform made again or completed (EINTR,
  // short write), a write that rolled forward through its journal or a
  // deletion whose file could not be put back, and by call (kind and file)
  // a failure that did no harm.
  uint64_t completed = 0;
  uint64_t rolledForward = 0;
  std::map<std::string, uint64_t> harmlessByCall;
  // Failed runs after which readers take the new text from a journal that
  // could be neither flushed nor emptied nor removed (the store logs it).
  std::vector<std::string> journalsLeft;
  // Runs after which a store file that the operation created stays behind
  // empty (readers take it for no file).
  std::vector<std::string> emptyFilesLeft;
  std::vector<std::string> problems;
};

// Walks op in the store folder; every violated check becomes a problem.
// With KVCACHE_IOERR_TRACE set, prints the calls of the fault-free run.
Figures walk(const std::string& storeFolder, const Operation& op);
// The figures of a walk as one line ("io errors: NAME: ...").
std::string describe(const std::string& name, const Figures& figures);

// What a fresh reader sees of the store folder: for every store file the
// canonical text a reader takes (its nodes without the meta node, which
// changes with every commit), for any other entry than a journal its name.
std::map<std::string, std::string> readerView(const std::string& storeFolder);

}  // namespace ioerr

#endif  // KVCACHE_TESTS_RELIABILITY_IOERRORWALK_H
