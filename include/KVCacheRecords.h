/*
 * The typed records a subdomain can hold.  Plain C structures owned by the
 * caller; usable from C and C++.
 *
 * Texts that the library places into a KVCRadavaData or a KVCFeatures are
 * heap copies released with KVCacheFreeRadavaData / KVCacheFreeFeatures; for
 * a KVCFeatures the library also allocates the array and every record, and
 * KVCacheFreeFeatures releases them too.  A read overwrites the structure
 * without releasing what it held, so pass an empty one or free it first.
 * asnInst_InstallerProductInfo holds no pointers and needs no release.
 */
#ifndef KVCACHE_RECORDS_H
#define KVCACHE_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Radava data: stored under the key "__radava__" of the subdomain's node. */
typedef struct KVCRadavaData {
  int32_t productID;
  char* serialNumber;        /* required (non-empty) when written */
  char* displaySerialNumber; /* required (non-empty) when written */
  int32_t scenarioKey;
  char* productVersion; /* required (non-empty) when written */
  int32_t platform;
  char* language; /* required (non-empty) when written */
  int32_t isEducationProduct;
  int32_t isPreReleaseProduct;
  int32_t isPointProduct;
  int32_t isTryAndBuy;
  int32_t isVolumeLicensed;
  uint32_t customerID;
} KVCRadavaData;

/* One feature: an id and a status. */
typedef struct KVCFeatureRecord {
  char* featureID;
  int32_t status;
} KVCFeatureRecord;

/* A list of features: a null-terminated array of record pointers. */
typedef struct KVCFeatures {
  KVCFeatureRecord** featureList;
} KVCFeatures;

/* 16-bit control word and 64 flag bits; FlagBytes[0] holds bits 0 to 7. */
typedef struct asnInst_Bitmap64c {
  uint16_t Control;
  uint8_t FlagBytes[8];
} asnInst_Bitmap64c;

typedef struct asnInst_Expiration {
  uint16_t ExpirationType;
  uint32_t ExpirationValue;
} asnInst_Expiration;

/* Installer product info: stored under the key "__asn_prod_info__". */
typedef struct asnInst_InstallerProductInfo {
  uint32_t RecordSize; /* set to 92 by a successful read; never stored */
  uint16_t ProductIdentifier;
  uint32_t ProductRevision;
  asnInst_Bitmap64c ProductPlatforms;
  asnInst_Bitmap64c ProductLocales;
  asnInst_Bitmap64c DefaultProductLocale;
  uint32_t SeatNumber;
  asnInst_Bitmap64c ProductAttributes;
  asnInst_Bitmap64c DeliveryMethods;
  asnInst_Expiration Expiration;
  asnInst_Bitmap64c CustomerAttributes;
  uint16_t CustomerIdentifier;
  uint16_t OemIdentifier;
  uint16_t OemRelease;
} asnInst_InstallerProductInfo;

#ifdef __cplusplus
static_assert(sizeof(asnInst_InstallerProductInfo) == 92,
              "asnInst_InstallerProductInfo must be 92 bytes with natural alignment");
#else
_Static_assert(sizeof(asnInst_InstallerProductInfo) == 92,
               "asnInst_InstallerProductInfo must be 92 bytes with natural alignment");
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVCACHE_RECORDS_H */
