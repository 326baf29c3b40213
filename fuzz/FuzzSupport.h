// What the fuzz targets share: a store keyed with a fixed key (so that runs
// are repeatable and need no machine identity), a logging callback that
// reads every message (so that every message is formatted), and a private
// temporary store root for the targets that touch files.
#ifndef KVCACHE_FUZZ_FUZZSUPPORT_H
#define KVCACHE_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/KVCacheStore.h"

namespace kvcfuzz {

extern const char* const kFuzzKey;  // 32 characters

class FixedKeyStore : public KVCacheStore {
 protected:
  KVCacheStatus obtainStoreKey(std::string& key) override {
    key = kFuzzKey;
    return 0;
  }
};

// Installs the reading logging callback and switches TinyXML's white-space
// condensing off, as the library does before it parses.  Call once.
void setUpProcess();

// A keyed FixedKeyStore, made on first use and kept for the process.
FixedKeyStore& fuzzStore();

// Makes a temporary folder, installs it as the machine-wide folder of the
// process and returns the store folder inside it (<root>/Orlyn/KVCache, not
// created).  The same folder for every call.
const std::string& fuzzStoreFolder();

// Exits with a message unless this machine can open sessions (their store
// key needs the machine id): fuzzing sessions is pointless without them.
void requireSessions();

// Removes every entry of the store folder (files only; it holds no others).
void emptyStoreFolder();

// Writes bytes to path, replacing its content; aborts when that fails.
void writeWholeFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace kvcfuzz

#endif  // KVCACHE_FUZZ_FUZZSUPPORT_H
