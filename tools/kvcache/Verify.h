// verify: checks every entry of the store folder and prints one line per
// entry, "NAME: VERDICT", in byte-wise order of the names.
//
// It only reads: every store file through the store's plain read (shared
// lock, released at once), never through a session, so nothing is moved
// aside, repaired, rewritten or deleted.  It never waits for a lock: a file
// that another process holds locked is "locked by another process (not
// checked)", which does not count as bad.
//
// Checks, and the verdict of the first that fails:
//   the name is the store's own name of the subdomain it decodes to
//       else "not a store file" (not counted as bad: the library never
//       reads such entries; "... (damaged copy set aside by recovery)" for
//       NAME.damaged files)
//   the plain read succeeds    else "empty" or "cannot be read: status ..."
//   the text parses as XML     else "damaged (does not parse)"
//   the meta node is valid     else "bad meta node (...)": a node
//       "__KVCMeta__" under the root with a decimal "VERSION" and, unless
//       the version is 1 (which loading upgrades), a decimal "TimeStamp"
//   the signature node exists  else "unsigned"
//   the signature verifies     else "bad signature"
// and otherwise "ok".  A store file's line ends with its subdomain.
// Exit status 0 when no store file is bad, 1 otherwise (with one summary
// line on stderr), 3 when the store cannot be checked at all.  A store
// folder that does not exist is an empty store: no lines, exit status 0.
#ifndef KVCACHE_TOOLS_VERIFY_H
#define KVCACHE_TOOLS_VERIFY_H

#include <string>
#include <vector>

namespace kvtool {

int commandVerify();

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_VERIFY_H
