// Reserved ids and fixed texts of the document format.
#ifndef KVCACHE_DOCUMENT_KVCACHEIDS_H
#define KVCACHE_DOCUMENT_KVCACHEIDS_H

// Node ids that are never subdomains.
constexpr const char kKVCMetaNodeID[] = "__KVCMeta__";
constexpr const char kKVCSignatureNodeID[] = "__kvcps__";
// The subdomain of the features document.
constexpr const char kKVCFeaturesSubDomain[] = "__kvc_features__";
// Key ids that hold typed records.
constexpr const char kKVCRadavaKey[] = "__radava__";
constexpr const char kKVCInstallerProductInfoKey[] = "__asn_prod_info__";
constexpr const char kKVCFeaturesKey[] = "__features__";
// Keys of the meta node.
constexpr const char kKVCVersionKey[] = "VERSION";
constexpr const char kKVCIsValidKey[] = "IsValid";
constexpr const char kKVCTimeStampKey[] = "TimeStamp";
constexpr int kKVCCurrentVersion = 2;

// Every new document is parsed from this text; the commit uses it in place of
// a store file that does not exist.
constexpr const char kKVCDocumentTemplate[] =
    "<KVCInfo><node id=\"__KVCMeta__\"><key id=\"VERSION\">2</key><key id=\"IsValid\">1</key>"
    "<key id=\"TimeStamp\">1</key></node></KVCInfo>";

#endif  // KVCACHE_DOCUMENT_KVCACHEIDS_H
