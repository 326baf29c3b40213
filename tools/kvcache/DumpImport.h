// dump and import: the whole store (or one subdomain) as one JSON object.
//
//   {"SUBDOMAIN": {"KEY": VALUE, ..., "__features__": {"ID": STATUS, ...}}, ...}
//
// Subdomains come in the library's sorted order, keys in document order.
// VALUE is the value form of ValueJson.h (a string, or {"base64": "..."}
// for bytes that are not UTF-8).  The keys "__radava__" and
// "__asn_prod_info__" hold their typed record as an object of its fields
// (RecordJson.h) when they hold one, and a plain value otherwise.
// "__features__" is the subdomain's feature list, kept in the features
// document; a subdomain without features has no such member (a plain key
// of that name, on its own, is written as a value).
//
// import reads the same form, checks all of it before it touches the store,
// applies it in file order in one session and commits once.  It only adds
// and replaces: keys, records and features not named in the file stay.
// An empty value (what a value of only white space reads as once stored)
// cannot be stored; such a key is skipped with a "kvcache: skipped ..."
// line on stderr.  Keys new to a subdomain land in the file in byte-wise
// order of their ids (the commit appends them so).
#ifndef KVCACHE_TOOLS_DUMPIMPORT_H
#define KVCACHE_TOOLS_DUMPIMPORT_H

#include <string>

namespace kvtool {

// subdomain null: every subdomain.  Writes the JSON text to stdout only
// when the whole dump succeeded.
int commandDump(const std::string* subdomain);
// path "-" reads standard input.
int commandImport(const std::string& path);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_DUMPIMPORT_H
