// watch: committed changes as they happen (Watch.h).
#include "Watch.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "DumpImport.h"
#include "KVCacheWatch.h"
#include "ToolOutput.h"
#include "ToolSession.h"
#include "ValueJson.h"

namespace kvtool {
namespace {

// The handler does nothing but store to this flag, and volatile sig_atomic_t is the type the
// language allows for that. It is not cleared again, so one signal is enough to end the loop in
// commandWatch.
volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

// SIGINT and SIGTERM end the watch cleanly.  No SA_RESTART, so that a
// signal also cuts the wait short.
void installStopHandlers() {
  struct sigaction action;
  // Zeroing also sets sa_flags to 0, which is what keeps SA_RESTART out.
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Read from the steady clock, so a change of the system time neither shortens nor extends a watch.
// The values are only good for differences.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The longest single wait, so that a signal that lands just before a wait
// is noticed soon.
constexpr int32_t kSliceMs = 250;

const std::pair<uint32_t, const char*> kKinds[] = {{KVC_WATCH_DELETED, "deleted"},
                                                   {KVC_WATCH_VALUES, "values"},
                                                   {KVC_WATCH_FEATURES, "features"},
                                                   {KVC_WATCH_RECORDS, "records"}};

// change.what is a set of bits: a subdomain whose values and records both changed gets two lines,
// in the order of kKinds.
void printLines(const KVCWatchChange& change) {
  const std::string name = printable(change.subdomain);
  for (const auto& kind : kKinds) {
    if ((change.what & kind.first) == 0) continue;
    if (kind.first == KVC_WATCH_DELETED) {
      writeLine("deleted " + name);
    } else {
      writeLine("changed " + name + " " + kind.second);
    }
  }
}

// One JSON line; session reads the subdomain's new content.
int printJson(const KVCWatchChange& change, ToolSession& session) {
  Json line = Json::object();
  line["subdomain"] = nameToMember(change.subdomain);
  Json kinds = Json::array();
  for (const auto& kind : kKinds) {
    if (change.what & kind.first) kinds.push_back(kind.second);
  }
  line["changes"] = kinds;
  SubdomainContent content;
  // The read comes before any output, so a failed one leaves no partial line behind.
  KVCacheStatus status = readSubdomainContent(session.handle(), change.subdomain, false, content);
  if (status != KVC_STATUS_OK) {
    const std::string subdomain = change.subdomain;
    return reportFailure("read", &subdomain, nullptr, status);
  }
  // The returned status is dropped on purpose: what was left out is reported, but the line is
  // still printed and the watch goes on.
  for (const std::string& report : content.leftOut) reportError(report, kExitNotFound);
  line["content"] = content.found ? subdomainToJson(content) : Json(nullptr);
  writeLine(line.dump());
  return kExitOk;
}

// Prints one batch; kExitOk or the exit status of a failure.
int printBatch(const KVCWatchChange* changes, size_t count, bool json) {
  ToolSession session;
  if (json) {
    KVCacheStatus status = session.open();  // a fresh snapshot for this batch
    if (status != KVC_STATUS_OK) return reportFailure("open a session", status);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!json) {
      printLines(changes[i]);
    } else if (int code = printJson(changes[i], session)) {
      return code;
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int commandWatch(const WatchOptions& options) {
  for (const std::string& subdomain : options.subdomains) {
    if (isReservedSubdomain(subdomain)) return reportReserved(subdomain);
  }
  // The pointers borrow from options.subdomains, which must stay unchanged while they are in use.
  // The list ends with a null pointer; without names it holds nothing else.
  std::vector<const char*> ids;
  for (const std::string& subdomain : options.subdomains) ids.push_back(subdomain.c_str());
  ids.push_back(nullptr);
  KVCacheWatcherRef watcher = nullptr;
  KVCacheStatus status = KVCacheWatcherCreate(
      ids.data(), options.poll ? uint32_t{KVC_WATCH_OPTION_POLL} : 0u, &watcher);
  if (status != KVC_STATUS_OK) return reportFailure("watch the store", status);
  // From here on a signal no longer kills the process, so the loop has to test g_stop itself.
  installStopHandlers();

  const bool bounded = options.timeoutSeconds >= 0;
  // Rounded up, so 0.0004 seconds still gives 1 ms. The cap of 1e9 seconds keeps the product at
  // 1e12, well inside int64_t. A timeout of 0 ends the loop before its first wait.
  const int64_t deadline =
      bounded
          ? nowMs() + static_cast<int64_t>(std::ceil(std::min(options.timeoutSeconds, 1e9) * 1000))
          : 0;
  int code = kExitOk;
  bool printed = false;
  while (!g_stop) {
    int32_t slice = kSliceMs;
    if (bounded) {
      int64_t left = deadline - nowMs();
      if (left <= 0) break;
      // With 600 ms left the waits are at most 250, 250 and 100 ms, so the last one does not
      // overrun the deadline.
      slice = static_cast<int32_t>(std::min<int64_t>(left, kSliceMs));
    }
    int ready = 0;
    status = KVCacheWatcherWait(watcher, slice, &ready);
    if (status != KVC_STATUS_OK) {
      code = reportFailure("wait for changes", status);
      break;
    }
    if (!ready) continue;
    KVCWatchChange* changes = nullptr;
    size_t count = 0;
    status = KVCacheWatcherReadChanges(watcher, &changes, &count);
    if (status != KVC_STATUS_OK) {
      code = reportFailure("read the changes", status);
      break;
    }
    code = printBatch(changes, count, options.json);
    // Freed before code is looked at, so the exits below do not leak the batch.
    KVCacheWatcherFreeChanges(changes, count);
    printed = printed || count > 0;
    if (code != kExitOk || std::ferror(stdout) || (options.once && printed)) break;
  }
  KVCacheWatcherClose(watcher);
  // Only a timeout turns into "not found" here; a signal under once keeps exit status 0.
  if (code == kExitOk && options.once && !printed && !g_stop) code = kExitNotFound;
  return code;
}

}  // namespace kvtool
