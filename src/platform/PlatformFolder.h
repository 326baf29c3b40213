// Platform layer: the folder chain from the machine-wide folder to
// the store folder, opened without following links.
//
// The store folder is <base>/Orlyn/KVCache.  Every user of the machine may
// write the store folder, and processes that use it may run as root, so a
// process must not be led by another user's folders: a symlink planted at
// "Orlyn" or "KVCache", or a folder another user can rename entries in,
// would let that user choose where root creates, replaces and removes files.
//
// openStoreFolder opens the chain one component at a time: the base by path
// (O_DIRECTORY; a base that is itself a symlink, such as a --root pointing
// to a copy, is followed, since the caller named it), then "Orlyn" and
// "KVCache" relative to the descriptor of the folder above, each with
// O_DIRECTORY | O_NOFOLLOW, so a symlink at either name is never followed
// by the kernel (see below for the links that are followed).  Every opened
// folder must be a trusted one:
//
//   - owned by root or by the calling process's effective user, and
//   - not writable by group or others, unless its sticky bit is set (in a
//     folder like /tmp others cannot rename or remove what they do not own).
//
// The store folder itself is exempt from the second rule: it is 0777 by
// design.  Ownership is still checked, which a trusted "Orlyn" guarantees
// anyway, since only its owner can create the store folder in it.
//
// A symbolic link at "Orlyn" or "KVCache" (a store moved to another disk)
// is followed only when nobody but root and the caller can have made it:
//
//   - the folder holding the link belongs to root or the caller and no
//     other user may write it (group and others have no write bit; the
//     sticky bit is not enough, since the link may have been planted before
//     the folder's owner took it over), and
//   - the link itself belongs to root or the caller.
//
// The link's text is then walked one component at a time, from "/" or from
// the folder holding the link, each component opened with O_NOFOLLOW and
// checked as a folder of the chain (links met on the way under the same
// rule, at most eight links in all); the folder reached must pass the
// checks of the folder the link stands for.  Nothing is created or given a
// mode through a link: a link to a missing folder gives ENOENT.  A link in
// a folder that others may write stays refused (ELOOP, "is a symbolic
// link"), and so does another user's link ("is a symbolic link of another
// user").
//
// With StoreFolderAccess::Create a missing component is made with mkdirat
// (the base with mkdir): the base and "Orlyn" 0755, the store folder 0777.
// The mode is then set with fchmod on the descriptor just opened, so it is
// exactly this whatever the process umask, and never lands on an entry that
// replaced the new folder.  Another process creating the same folder at the
// same moment counts as success; an entry that comes and goes between the
// open and the mkdir is retried a few times.  Existing folders keep their
// modes.
// StoreFolderAccess::OpenOnly (for reads) creates nothing: a missing
// component gives ENOENT.
//
// The folders above the base are resolved by the kernel as usual; the
// caller names the base (the platform's machine-wide folder or the
// process-wide override) and vouches for the path up to it.
//
// Threads: reentrant; keeps no state between calls, so a folder removed
// since the last call is noticed at the next one.
#ifndef KVCACHE_PLATFORM_PLATFORMFOLDER_H
#define KVCACHE_PLATFORM_PLATFORMFOLDER_H

#include <string>

namespace kvc_platform {

enum class StoreFolderAccess {
  OpenOnly,  // reads: nothing is created
  Create,    // commits: missing folders are created with their designed modes
};

// Why openStoreFolder failed, for the caller's log line.
// The step of openStoreFolder that failed.
enum class StoreFolderStep {
  Open,     // opening or checking a folder that exists (or is missing)
  Create,   // making a missing folder
  SetMode,  // giving a new folder its mode
  Flush,    // flushing a new folder's name into its parent
};

struct StoreFolderError {
  int error = 0;            // errno of the failure
  const char* reason = "";  // a short static text: "is a symbolic link", ...
  std::string folder;       // the path of the component that failed
  StoreFolderStep step = StoreFolderStep::Open;
};

// Folder names below the base.
constexpr const char* kMakerFolderName = "Orlyn";
constexpr const char* kStoreFolderName = "KVCache";
// The designed modes.
constexpr unsigned kBaseFolderMode = 0755;
constexpr unsigned kMakerFolderMode = 0755;
constexpr unsigned kStoreFolderMode = 0777;

// Opens base, then "Orlyn", then "KVCache" as described above and returns
// a descriptor of the store folder (read-only, O_DIRECTORY, close-on-exec)
// for openat, fstatat, renameat and unlinkat; the caller closes it.  On
// failure returns -1 with errno set and, when error is not null, *error
// filled: ENOENT (a component is missing, OpenOnly, or a followed link
// leads to no folder), ELOOP (a component is a link that is not followed),
// ENOTDIR (a component is not a folder), EPERM (a component
// belongs to another user, or others may write it), EINVAL (base is null or
// empty), or the errno of a failed open, mkdir, fstat or fchmod.  Every
// descriptor opened on the way is closed again.
int openStoreFolder(const char* base, StoreFolderAccess access, StoreFolderError* error);

// The folders of the chain as far as openStoreFolderChain reached them:
// each a read-only O_DIRECTORY descriptor, or -1.  "maker" and "store" are
// the folders reached, through a followed link where there is one.
struct StoreFolderChain {
  int base = -1;
  int maker = -1;
  int store = -1;
  StoreFolderChain() = default;
  StoreFolderChain(const StoreFolderChain&) = delete;
  StoreFolderChain& operator=(const StoreFolderChain&) = delete;
  ~StoreFolderChain() { close(); }
  void close();
};

// openStoreFolder with OpenOnly, keeping the descriptor of every folder of
// the chain that was opened and trusted, for a caller that watches the
// chain (a folder is watched through its descriptor, and the entry of the
// next one in it for a change).  The store folder's descriptor (owned by
// chain) or -1 with errno and *error as openStoreFolder; on failure the
// folders above the one that failed stay open in chain.
int openStoreFolderChain(const char* base, StoreFolderChain& chain, StoreFolderError* error);

// Creates the folder path (its parent named as given) with exactly mode,
// whatever the umask: mkdir in the parent's descriptor, then the new folder
// opened without following a link and fchmod'ed, so that the mode never
// lands on an entry that replaced it.  0 when it was created or, with
// *existed set, when an entry of that name was already there (left as it
// is); -1 with errno otherwise, and *modeFailed set when only the mode could
// not be set.
int createFolder(const char* path, unsigned mode, bool* existed, bool* modeFailed);

}  // namespace kvc_platform

#endif  // KVCACHE_PLATFORM_PLATFORMFOLDER_H
