/*
 * KVCache from C: write a value, commit, read it back in a new session,
 * list the keys, then delete the subdomain and commit again.
 *
 *   cc writer_reader.c $(pkg-config --cflags --libs kvcache-app) -o writer_reader
 *   ./writer_reader STORE_ROOT
 *
 * The store is STORE_ROOT/Orlyn/KVCache, a scratch store: the example never
 * writes the machine's own.  Without STORE_ROOT, or with an option in its
 * place, it prints its usage and changes nothing.
 */
#include <KVCache.h>
#include <stdio.h>
#include <string.h>

static int failed(const char* what, KVCacheStatus status) {
  fprintf(stderr, "%s: status 0x%X (%s)\n", what, (unsigned)status, KVCacheStatusText(status));
  return 1;
}

int main(int argc, char** argv) {
  const char* subdomain = "com.example.c";
  KVCacheSessionRef session = NULL;
  const char* value = NULL; /* borrowed from the session */
  char** keys = NULL;       /* owned: KVCacheFreeKVStringList */
  KVCacheStatus status;
  size_t i;

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("usage: %s STORE_ROOT\n", argv[0]);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    fprintf(stderr, "usage: %s STORE_ROOT (a folder for a scratch store)\n", argv[0]);
    return 2;
  }
  if ((status = KVCacheSetStoreRoot(argv[1])) != KVC_STATUS_OK) return failed("store root", status);

  /* Write and commit. */
  if ((status = KVCacheCreateSession(1, &session)) != KVC_STATUS_OK)
    return failed("create", status);
  if ((status = KVCacheSetValue(session, subdomain, "greeting", "hello from C")) != KVC_STATUS_OK)
    return failed("set", status);
  if ((status = KVCacheSetValue(session, subdomain, "color", "blue")) != KVC_STATUS_OK)
    return failed("set", status);
  if ((status = KVCacheCloseSession(session, true)) != KVC_STATUS_OK)
    return failed("commit", status);

  /* Read back in a new session. */
  if ((status = KVCacheCreateSession(1, &session)) != KVC_STATUS_OK)
    return failed("create", status);
  if ((status = KVCacheGetValue(session, subdomain, "greeting", &value)) != KVC_STATUS_OK)
    return failed("get", status);
  printf("read back: %s\n", value);
  if (strcmp(value, "hello from C") != 0) return 1;
  if ((status = KVCacheGetAllKeysFromSubDomain(session, subdomain, &keys)) != KVC_STATUS_OK)
    return failed("keys", status);
  for (i = 0; keys[i] != NULL; ++i) printf("key: %s\n", keys[i]);
  KVCacheFreeKVStringList(session, &keys);

  /* Delete the subdomain and commit. */
  if ((status = KVCacheDeleteSubDomain(session, subdomain)) != KVC_STATUS_OK)
    return failed("delete", status);
  if ((status = KVCacheCommitSession(session)) != KVC_STATUS_OK) return failed("commit", status);
  status = KVCacheGetValue(session, subdomain, "greeting", &value);
  printf("deleted: %s\n", status == KVC_STATUS_NO_STORE_FILE ? "yes" : "no");
  KVCacheCloseSession(session, false);
  return status == KVC_STATUS_NO_STORE_FILE ? 0 : 1;
}
