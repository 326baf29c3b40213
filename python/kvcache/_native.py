"""Loading libKVCache and the ctypes prototypes of its C functions.

The library is looked for, in this order:

1. the path in the environment variable KVCACHE_LIBRARY;
2. libKVCache.so.1 by the loader's ordinary search (LD_LIBRARY_PATH, the
   loader cache, the system folders);
3. whatever ctypes.util.find_library("KVCache") names.

The structures mirror KVCacheRecords.h field for field.
"""

import ctypes
import ctypes.util
import os
import sys
from typing import Any, List

SONAME = "libKVCache.1.dylib" if sys.platform == "darwin" else "libKVCache.so.1"


class RadavaDataC(ctypes.Structure):
    _fields_ = [
        ("productID", ctypes.c_int32),
        ("serialNumber", ctypes.c_char_p),
        ("displaySerialNumber", ctypes.c_char_p),
        ("scenarioKey", ctypes.c_int32),
        ("productVersion", ctypes.c_char_p),
        ("platform", ctypes.c_int32),
        ("language", ctypes.c_char_p),
        ("isEducationProduct", ctypes.c_int32),
        ("isPreReleaseProduct", ctypes.c_int32),
        ("isPointProduct", ctypes.c_int32),
        ("isTryAndBuy", ctypes.c_int32),
        ("isVolumeLicensed", ctypes.c_int32),
        ("customerID", ctypes.c_uint32),
    ]


class FeatureRecordC(ctypes.Structure):
    _fields_ = [("featureID", ctypes.c_char_p), ("status", ctypes.c_int32)]


class FeaturesC(ctypes.Structure):
    _fields_ = [("featureList", ctypes.POINTER(ctypes.POINTER(FeatureRecordC)))]


class Bitmap64C(ctypes.Structure):
    _fields_ = [("Control", ctypes.c_uint16), ("FlagBytes", ctypes.c_uint8 * 8)]


class ExpirationC(ctypes.Structure):
    _fields_ = [("ExpirationType", ctypes.c_uint16), ("ExpirationValue", ctypes.c_uint32)]


class InstallerProductInfoC(ctypes.Structure):
    _fields_ = [
        ("RecordSize", ctypes.c_uint32),
        ("ProductIdentifier", ctypes.c_uint16),
        ("ProductRevision", ctypes.c_uint32),
        ("ProductPlatforms", Bitmap64C),
        ("ProductLocales", Bitmap64C),
        ("DefaultProductLocale", Bitmap64C),
        ("SeatNumber", ctypes.c_uint32),
        ("ProductAttributes", Bitmap64C),
        ("DeliveryMethods", Bitmap64C),
        ("Expiration", ExpirationC),
        ("CustomerAttributes", Bitmap64C),
        ("CustomerIdentifier", ctypes.c_uint16),
        ("OemIdentifier", ctypes.c_uint16),
        ("OemRelease", ctypes.c_uint16),
    ]


assert ctypes.sizeof(InstallerProductInfoC) == 92, "layout differs from KVCacheRecords.h"


class WatchChangeC(ctypes.Structure):
    """KVCWatchChange of KVCacheWatch.h."""
    _fields_ = [("subdomain", ctypes.c_char_p), ("what", ctypes.c_uint32)]

Handle = ctypes.c_void_p
Status = ctypes.c_uint32
StringList = ctypes.POINTER(ctypes.c_char_p)
LoggingFunction = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p)

_PROTOTYPES = {
    "KVCacheSetStoreRoot": (Status, [ctypes.c_char_p]),
    "KVCacheSetLockTimeout": (Status, [ctypes.c_uint32]),
    "KVCacheSetLoggingMethod": (Status, [LoggingFunction]),
    "KVCacheStatusText": (ctypes.c_char_p, [Status]),
    "KVCacheLastError": (ctypes.c_char_p, [Handle]),
    "KVCacheCreateSession": (Status, [ctypes.c_uint32, ctypes.POINTER(Handle)]),
    "KVCacheCloseSession": (Status, [Handle, ctypes.c_bool]),
    "KVCacheCommitSession": (Status, [Handle]),
    "KVCacheRefreshSession": (Status, [Handle]),
    "KVCacheIsValid": (Status, [Handle, ctypes.POINTER(ctypes.c_bool)]),
    "KVCacheGetVersion": (
        Status,
        [Handle, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_char_p)],
    ),
    "KVCacheGetSessionType": (ctypes.c_uint32, [Handle]),
    "KVCacheResetCachedDocumentsTimeStamp": (Status, [Handle]),
    "KVCacheSetValue": (Status, [Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    "KVCacheGetValue": (
        Status, [Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]),
    "KVCacheGetAllKeysFromSubDomain": (
        Status, [Handle, ctypes.c_char_p, ctypes.POINTER(StringList)]),
    "KVCacheGetAllSubDomains": (Status, [Handle, ctypes.POINTER(StringList)]),
    "KVCacheFreeKVStringList": (Status, [Handle, ctypes.POINTER(StringList)]),
    "KVCacheDeleteSubDomain": (Status, [Handle, ctypes.c_char_p]),
    "KVCacheDeleteKeyInSubDomain": (Status, [Handle, ctypes.c_char_p, ctypes.c_char_p]),
    "KVCacheGetRadavaData": (Status, [Handle, ctypes.c_char_p, ctypes.POINTER(RadavaDataC)]),
    "KVCacheSetRadavaData": (Status, [Handle, ctypes.c_char_p, ctypes.POINTER(RadavaDataC)]),
    "KVCacheFreeRadavaData": (Status, [Handle, ctypes.POINTER(RadavaDataC)]),
    "KVCacheDeleteRadavaData": (Status, [Handle, ctypes.c_char_p]),
    "KVCacheSetASNRadavaData": (
        Status, [Handle, ctypes.c_char_p, ctypes.POINTER(InstallerProductInfoC)]),
    "KVCacheGetASNRadavaData": (
        Status, [Handle, ctypes.c_char_p, ctypes.POINTER(InstallerProductInfoC)]),
    "KVCacheDeleteASNRadavaData": (Status, [Handle, ctypes.c_char_p]),
    "KVCacheGetFeatures": (Status, [Handle, ctypes.c_char_p, ctypes.POINTER(FeaturesC)]),
    "KVCacheSetFeatures": (Status, [Handle, ctypes.c_char_p, ctypes.POINTER(FeaturesC)]),
    "KVCacheGetFeatureStatus": (
        Status, [Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
    "KVCacheSetFeatureStatus": (
        Status, [Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]),
    "KVCacheDeleteAllFeaturesFromSubDomain": (Status, [Handle, ctypes.c_char_p]),
    "KVCacheFreeFeatures": (Status, [Handle, ctypes.POINTER(FeaturesC)]),
    "KVCacheWatcherCreate": (
        Status, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_uint32, ctypes.POINTER(Handle)]),
    "KVCacheWatcherFd": (Status, [Handle, ctypes.POINTER(ctypes.c_int)]),
    "KVCacheWatcherWait": (Status, [Handle, ctypes.c_int32, ctypes.POINTER(ctypes.c_int)]),
    "KVCacheWatcherReadChanges": (
        Status, [Handle, ctypes.POINTER(ctypes.POINTER(WatchChangeC)),
                 ctypes.POINTER(ctypes.c_size_t)]),
    "KVCacheWatcherFreeChanges": (Status, [ctypes.POINTER(WatchChangeC), ctypes.c_size_t]),
    "KVCacheWatcherIsPolling": (Status, [Handle, ctypes.POINTER(ctypes.c_int)]),
    "KVCacheWatcherClose": (Status, [Handle]),
}


def _load() -> ctypes.CDLL:
    candidates: List[str] = []
    explicit = os.environ.get("KVCACHE_LIBRARY")
    if explicit:
        candidates.append(explicit)
    else:
        candidates.append(SONAME)
        found = ctypes.util.find_library("KVCache")
        if found:
            candidates.append(found)
    failures = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise ImportError(
        "kvcache: cannot load libKVCache (set KVCACHE_LIBRARY to its path, or put its folder "
        "on LD_LIBRARY_PATH): " + "; ".join(failures))


def _bind(library: ctypes.CDLL) -> Any:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


lib = _bind(_load())
