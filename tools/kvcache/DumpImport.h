// dump and import: the whole store (or one subdomain) as one JSON object.
//
//   {"SUBDOMAIN": {"KEY": VALUE, ..., "__features__": {"ID": STATUS, ...}}, ...}
//
// Subdomains come in the library's sorted order, keys in document order;
// with sorted, keys and feature ids in byte-wise order too, so that equal
// stores give equal text.  VALUE is the value form of ValueJson.h (a
// string, or {"base64": "..."} for bytes that are not UTF-8).  Names are
// member names in the form of ValueJson.h: a name that is not valid UTF-8,
// and a plain key named "__features__" beside a feature list, take the
// escaped form "\u0000base64:...".  The keys "__radava__" and
// "__asn_prod_info__" hold their typed record as an object of its fields
// (RecordJson.h) when they hold one, and a plain value otherwise.
// "__features__" is the subdomain's feature list, kept in the features
// document; a subdomain without features has no such member.
//
// A dump never fails as a whole: an entry that cannot be read is left out
// and named on stderr, the rest is written, and the exit status is 1.
//
// import reads the same form.  It checks all of the file before it touches
// the store (a name that appears twice in one object is refused), reads
// the subdomains it names, applies in file order what differs, in one
// session, and commits once.  Without replace it only adds and replaces:
// keys, records and features not named in the file stay; with replace,
// each subdomain of the file is made exactly as in the file (its other
// keys, its typed records and its features go; other subdomains stay).
// dryRun prints the changes, one line each, and writes nothing.  An empty
// value cannot be stored; such a key is skipped with a "kvcache: skipped
// ..." line on stderr.  Keys new to a subdomain land in the file in
// byte-wise order of their ids (the commit appends them so).
#ifndef KVCACHE_TOOLS_DUMPIMPORT_H
#define KVCACHE_TOOLS_DUMPIMPORT_H

#include <string>
#include <utility>
#include <vector>

#include "KVCacheStatus.h"
#include "KVCacheWrapper.h"
#include "ValueJson.h"

namespace kvtool {

// What a session reads of one subdomain, in JSON forms.
struct SubdomainContent {
  bool found = false;                              // a document or features
  std::vector<std::pair<std::string, Json>> keys;  // name, form; first of repeated ids
  bool hasFeatures = false;
  Json features;                     // {"ID": status} with member names
  std::vector<std::string> leftOut;  // one report line per entry that cannot be read
};
// 0 also for a subdomain that does not exist (found false); another status
// when the subdomain cannot be read at all.  sorted: keys and features in
// byte-wise order.
KVCacheStatus readSubdomainContent(KVCacheSessionRef session, const std::string& subdomain,
                                   bool sorted, SubdomainContent& content);
// The dump's object of one subdomain.
Json subdomainToJson(const SubdomainContent& content);

// subdomain null: every subdomain.
int commandDump(const std::string* subdomain, bool sorted);
// path "-" reads standard input.
int commandImport(const std::string& path, bool replace, bool dryRun);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_DUMPIMPORT_H
