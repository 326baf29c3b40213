/*
 * A client of the installed library: plain C, built against the installed
 * header and library only (through pkg-config or the CMake package).
 *
 * Usage: client SUBDOMAIN KEY EXPECTED-VALUE
 * Reads KEY of SUBDOMAIN from the machine's store, checks that SUBDOMAIN is
 * listed and that an absent subdomain reads as 0x301, releases the list
 * with free() and closes the session.  Exits 0 when everything matched.
 */
#include <KVCacheWrapper.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  KVCacheSessionRef session = NULL;
  const char* value = NULL;
  char** list = NULL;
  char** entry;
  char absent[512];
  int listed = 0;
  KVCacheStatus status;

  if (argc != 4) {
    fprintf(stderr, "usage: %s SUBDOMAIN KEY EXPECTED-VALUE\n", argv[0]);
    return 64;
  }
  status = WrapperKVCacheCreateSession(1, &session);
  if (status != KVC_STATUS_OK) {
    fprintf(stderr, "create: 0x%X\n", (unsigned)status);
    return 1;
  }
  status = WrapperKVCacheGetValue(session, argv[1], argv[2], &value);
  if (status != KVC_STATUS_OK) {
    fprintf(stderr, "get: 0x%X\n", (unsigned)status);
    return 2;
  }
  printf("value: %s\n", value);
  if (strcmp(value, argv[3]) != 0) return 3;

  snprintf(absent, sizeof absent, "%s.absent", argv[1]);
  status = WrapperKVCacheGetValue(session, absent, argv[2], &value);
  if (status != KVC_STATUS_NO_STORE_FILE) {
    fprintf(stderr, "absent: 0x%X\n", (unsigned)status);
    return 4;
  }

  status = WrapperKVCacheGetAllSubDomains(session, &list);
  if (status != KVC_STATUS_OK) {
    fprintf(stderr, "list: 0x%X\n", (unsigned)status);
    return 5;
  }
  for (entry = list; *entry != NULL; ++entry) {
    if (strcmp(*entry, argv[1]) == 0) listed = 1;
    free(*entry);
  }
  free(list);
  printf("listed: %s\n", listed ? "yes" : "no");
  if (!listed) return 6;

  status = WrapperKVCacheCloseSession(session, false);
  if (status != KVC_STATUS_OK) {
    fprintf(stderr, "close: 0x%X\n", (unsigned)status);
    return 7;
  }
  return 0;
}
