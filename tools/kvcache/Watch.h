// watch: one line per committed change of the store, as it happens.
//
//   changed NAME values | changed NAME features | changed NAME records
//   deleted NAME
//
// With json, one object per line instead:
//   {"subdomain": NAME, "changes": ["values", ...], "content": OBJECT}
// where OBJECT is the subdomain as dump writes it, read when the change was
// reported (null once the subdomain has neither a document nor features).
// Lines for one subdomain come in the order deleted, values, features,
// records; subdomains in byte-wise order.
//
// Runs until SIGINT or SIGTERM (exit 0), until timeoutSeconds have passed
// (exit 0), or, with once, until the first changes were printed (exit 0;
// exit 1 when the time ran out first).  Output is flushed after each batch.
#ifndef KVCACHE_TOOLS_WATCH_H
#define KVCACHE_TOOLS_WATCH_H

#include <string>
#include <vector>

namespace kvtool {

struct WatchOptions {
  std::vector<std::string> subdomains;  // empty: every subdomain
  bool json = false;
  bool once = false;
  bool poll = false;           // scan the folder instead of waiting for events
  double timeoutSeconds = -1;  // negative: no limit
};

int commandWatch(const WatchOptions& options);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_WATCH_H
