"""KVCache: a machine-wide store of named groups ("subdomains") of string
key/value pairs, shared by every process and user of the machine.

    import kvcache

    kvcache.set_store_root("/tmp/scratch")      # tests: a scratch store
    with kvcache.Session() as session:          # closes itself
        session.set("app", "color", "blue")
        session.commit()                        # or the change is dropped
        print(session.get("app", "color"))

Rules:

- A session works on a snapshot: the first touch of a subdomain loads its
  file; changes stay in the session until commit(), which merges only this
  session's own changes into what others committed meanwhile.  Leaving the
  ``with`` block (or close()) without commit() drops them.
- Names and values are str (encoded as UTF-8; bytes that are not UTF-8
  survive a round trip through surrogate escapes) or bytes.  A NUL
  character is refused.
- A missing subdomain, key or record raises KVCacheKeyError, a KeyError;
  every other failure raises KVCacheError, which carries ``status`` (the
  library's code), ``text`` and, in its message and ``detail``, what
  failed: the C function, subdomain, key, file and system error.
- A session is a snapshot: reads answer from what it loaded until commit(),
  or until refresh() drops the subdomains it has not changed (after a
  Watcher reported a change, for instance).
- A Session may be shared by threads: its calls run one at a time.  A
  session belongs to the process that opened it: in a child made by
  os.fork() (multiprocessing's default on Linux) every call of an inherited
  Session raises KVCacheError with STATUS_INHERITED_SESSION; open a new
  Session in the child.
- The store's base folder is, in this order: set_store_root(), the
  environment variable KVCACHE_STORE_ROOT, the machine's folder.
  kvcache.testing.temporary_store() (and the pytest fixture
  ``kvcache_store``) gives a test a scratch store of its own.
"""

import ctypes
import dataclasses
import functools
import os
import threading
import time
from typing import (Any, Callable, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple,
                    TypeVar, Union, cast, overload)

from . import _native
from ._native import lib as _lib

__all__ = [
    "Session", "KVCacheError", "KVCacheKeyError", "RadavaData", "InstallerProductInfo",
    "Bitmap64", "Expiration", "Feature", "Version", "set_store_root", "set_lock_timeout",
    "set_logger",
    "status_text", "STATUS_NOT_FOUND", "STATUS_NO_STORE_FILE", "STATUS_INVALID_ARGUMENT",
    "STATUS_COMMIT_FAILED", "STATUS_INHERITED_SESSION", "STATUS_SESSION_BUSY", "Watcher",
    "Change",
]

#: The version of the package: the version of the library it is made for.
__version__ = "1.0.3"

STATUS_OK = 0x0
STATUS_INVALID_ARGUMENT = 0x4
STATUS_NULL_ARGUMENT = 0x5
STATUS_COMMIT_FAILED = 0xA
STATUS_INHERITED_SESSION = 0xB
STATUS_SESSION_BUSY = 0xC
STATUS_NOT_FOUND = 0x207
STATUS_OPEN_OR_LOCK_FAILED = 0x30C
STATUS_NO_STORE_FILE = 0x301

Text = Union[str, bytes]
_T = TypeVar("_T")


def status_text(status: int) -> str:
    """The library's short text for a status."""
    text: bytes = _lib.KVCacheStatusText(status)
    return text.decode("utf-8", "replace")


class KVCacheError(Exception):
    """A failure of the library: ``status``, its ``text``, and ``detail``,
    the words of what failed.  The message is "<operation>: <detail>"."""

    def __init__(self, status: int, operation: str, detail: Optional[str] = None):
        self.status = status
        self.text = status_text(status)
        self.operation = operation
        self.detail = detail or f"status 0x{status:X} ({self.text})"
        super().__init__(f"{operation}: {self.detail}")

    def __str__(self) -> str:  # KeyError would quote the message otherwise
        return str(self.args[0])


class KVCacheKeyError(KVCacheError, KeyError):
    """No such subdomain (0x301), key or record (0x207)."""


def _last_error() -> Optional[str]:
    """The text the library left for this thread's last failed call."""
    raw = _lib.KVCacheLastError(None)
    return raw.decode("utf-8", "replace") if raw else None


def _check(status: int, operation: str) -> None:
    if status == STATUS_OK:
        return
    if status in (STATUS_NOT_FOUND, STATUS_NO_STORE_FILE):
        raise KVCacheKeyError(status, operation, _last_error())
    raise KVCacheError(status, operation, _last_error())


def _refuse(operation: str, words: str) -> KVCacheError:
    """An argument refused here, before any call into the library (status 4)."""
    return KVCacheError(STATUS_INVALID_ARGUMENT, operation,
                        f"status 0x4 ({status_text(STATUS_INVALID_ARGUMENT)}): {words}")


def _encode(text: Text, operation: str, name: str = "argument") -> bytes:
    if isinstance(text, str):
        data = text.encode("utf-8", "surrogateescape")
    elif isinstance(text, (bytes, bytearray)):
        data = bytes(text)
    else:
        raise TypeError(f"{operation}: expected str or bytes, got {type(text).__name__}")
    at = data.find(b"\0")
    if at >= 0:
        raise _refuse(operation, f"{name} holds a NUL character at offset {at}")
    return data


def _decode(data: Optional[bytes]) -> str:
    return "" if data is None else data.decode("utf-8", "surrogateescape")


def set_store_root(path: Union[str, bytes, "os.PathLike[str]", None]) -> None:
    """Chooses the base folder of the store for the process: the store folder
    becomes PATH/Orlyn/KVCache.  None or "" restores the default (the folder
    KVCACHE_STORE_ROOT names, else the machine's folder).  Call before the
    first session: raises KVCacheError (status 4) while a session is open."""
    raw = None if path is None else _encode(os.fsencode(path), "set_store_root", "path")
    _check(_lib.KVCacheSetStoreRoot(raw), "set_store_root")


def set_lock_timeout(milliseconds: int) -> None:
    """Bounds the lock waits of the process (30000, 30 s, by default; 0
    waits without a limit): all the waits of one call together wait at most
    that long, and a call that runs out fails with status 0x30C."""
    _check(_lib.KVCacheSetLockTimeout(_checked_int(milliseconds, 32, False, "milliseconds")),
           "set_lock_timeout")


_logger_callback: Any = None  # keeps the ctypes callback alive while installed


def set_logger(function: Optional[Callable[[int, str], None]]) -> None:
    """Installs function(level, message) as the process-wide log sink
    (levels 2 error, 3 warning, 4 information); None switches logging off."""
    global _logger_callback
    if function is None:
        _lib.KVCacheSetLoggingMethod(_native.LoggingFunction())  # type: ignore[call-overload]
        _logger_callback = None
        return

    target = function

    def sink(level: int, message: Optional[bytes]) -> None:
        target(int(level), _decode(message))

    callback = _native.LoggingFunction(sink)
    _lib.KVCacheSetLoggingMethod(callback)
    _logger_callback = callback


class Feature(NamedTuple):
    """One feature of a subdomain: its ``id`` and its 32-bit ``status``."""
    id: str
    status: int


class Version(NamedTuple):
    """The library's version, as Session.version() reports it."""
    major: int
    minor: int
    micro: int
    banner: str


@dataclasses.dataclass
class RadavaData:
    """Radava data; the four texts must be non-empty to be stored."""
    product_id: int = 0
    serial_number: str = ""
    display_serial_number: str = ""
    scenario_key: int = 0
    product_version: str = ""
    platform: int = 0
    language: str = ""
    is_education_product: int = 0
    is_pre_release_product: int = 0
    is_point_product: int = 0
    is_try_and_buy: int = 0
    is_volume_licensed: int = 0
    customer_id: int = 0


@dataclasses.dataclass
class Bitmap64:
    """A 16-bit control word and 64 flag bits (bit 0 is the low bit of byte 0)."""
    control: int = 0
    flags: int = 0


@dataclasses.dataclass
class Expiration:
    """The expiration of installer product info: a 16-bit type, a 32-bit value."""
    type: int = 0
    value: int = 0


@dataclasses.dataclass
class InstallerProductInfo:
    """Installer product info: numbers, 64-bit flag sets and an expiration."""
    product_identifier: int = 0
    product_revision: int = 0
    product_platforms: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    product_locales: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    default_product_locale: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    seat_number: int = 0
    product_attributes: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    delivery_methods: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    expiration: Expiration = dataclasses.field(default_factory=Expiration)
    customer_attributes: Bitmap64 = dataclasses.field(default_factory=Bitmap64)
    customer_identifier: int = 0
    oem_identifier: int = 0
    oem_release: int = 0


_RADAVA_FIELDS = [
    ("product_id", "productID", False), ("serial_number", "serialNumber", True),
    ("display_serial_number", "displaySerialNumber", True), ("scenario_key", "scenarioKey", False),
    ("product_version", "productVersion", True), ("platform", "platform", False),
    ("language", "language", True), ("is_education_product", "isEducationProduct", False),
    ("is_pre_release_product", "isPreReleaseProduct", False),
    ("is_point_product", "isPointProduct", False), ("is_try_and_buy", "isTryAndBuy", False),
    ("is_volume_licensed", "isVolumeLicensed", False), ("customer_id", "customerID", False),
]

_BITMAP_FIELDS = [
    ("product_platforms", "ProductPlatforms"), ("product_locales", "ProductLocales"),
    ("default_product_locale", "DefaultProductLocale"),
    ("product_attributes", "ProductAttributes"), ("delivery_methods", "DeliveryMethods"),
    ("customer_attributes", "CustomerAttributes"),
]
_INSTALLER_NUMBERS = [
    ("product_identifier", "ProductIdentifier"), ("product_revision", "ProductRevision"),
    ("seat_number", "SeatNumber"), ("customer_identifier", "CustomerIdentifier"),
    ("oem_identifier", "OemIdentifier"), ("oem_release", "OemRelease"),
]


def _checked_int(value: int, bits: int, signed: bool, name: str) -> int:
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if not isinstance(value, int) or not low <= value <= high:
        raise ValueError(f"{name} must be an integer from {low} to {high}")
    return value


_Method = TypeVar("_Method", bound=Callable[..., Any])


def _serialised(method: _Method) -> _Method:
    """Runs a Session method under the session's lock, so that threads may
    share the session.  A session inherited across fork() is refused before
    the lock is touched (the fork may have copied it held)."""
    @functools.wraps(method)
    def run(self: "Session", *args: Any, **kwargs: Any) -> Any:
        if self._pid != os.getpid():
            raise KVCacheError(
                STATUS_INHERITED_SESSION, method.__name__,
                f"status 0x{STATUS_INHERITED_SESSION:X} ({status_text(STATUS_INHERITED_SESSION)}):"
                f" the session belongs to process {self._pid}; open a new one in process"
                f" {os.getpid()}")
        with self._lock:
            return method(self, *args, **kwargs)
    return cast(_Method, run)


class Session:
    """A session on the store; use it in a ``with`` block or close() it.
    Threads may share it (its calls run one at a time); a child process of
    fork() may not (KVCacheError with STATUS_INHERITED_SESSION)."""

    def __init__(self, session_type: int = 1):
        self._pid = os.getpid()
        self._lock = threading.RLock()
        handle = _native.Handle()
        _check(_lib.KVCacheCreateSession(_checked_int(session_type, 32, False, "session_type"),
                                         ctypes.byref(handle)), "create session")
        self._handle: Optional[_native.Handle] = handle

    # ---- lifetime ----

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # A session never closed is closed without committing.
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value is not None:
            self._handle = None
            if getattr(self, "_pid", None) != os.getpid():
                return  # a copy inherited across fork(): the parent closes it
            try:
                _lib.KVCacheCloseSession(handle, False)
            except Exception:  # the interpreter is shutting down
                pass

    @property
    def closed(self) -> bool:
        """True once the session is closed."""
        return self._handle is None

    @_serialised
    def close(self, commit: bool = False) -> None:
        """Closes the session, committing first when asked; closed afterwards
        even when the commit fails (KVCacheError 0xA)."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _check(_lib.KVCacheCloseSession(handle, bool(commit)), "close session")

    @_serialised
    def commit(self) -> None:
        """Writes this session's changes, merged with what others committed."""
        _check(_lib.KVCacheCommitSession(self._live()), "commit")

    def _live(self) -> _native.Handle:
        if self._handle is None:
            raise _refuse("session", "the session is closed")
        return self._handle

    @_serialised
    def refresh(self) -> None:
        """Lets the next reads see what other processes committed since this
        session read: every subdomain the session has not changed is read
        again; changed ones keep their snapshot and their pending changes,
        which still commit merged."""
        _check(_lib.KVCacheRefreshSession(self._live()), "refresh")

    # ---- values, keys and subdomains ----

    _MISSING = object()

    @overload
    def get(self, subdomain: Text, key: Text) -> str: ...

    @overload
    def get(self, subdomain: Text, key: Text, default: _T) -> Union[str, _T]: ...

    @_serialised
    def get(self, subdomain: Text, key: Text, default: Any = _MISSING) -> Any:
        """The value of key; KVCacheKeyError (a KeyError) when there is no
        such subdomain or key, unless a default is given, which is then
        returned as it is."""
        value = ctypes.c_char_p()
        status = _lib.KVCacheGetValue(self._live(), _encode(subdomain, "get", "subdomain"),
                                      _encode(key, "get", "key"), ctypes.byref(value))
        if default is not Session._MISSING and status in (STATUS_NOT_FOUND, STATUS_NO_STORE_FILE):
            return default
        _check(status, "get")
        return _decode(value.value)  # copied at once: the library's text is borrowed

    @_serialised
    def set(self, subdomain: Text, key: Text, value: Text) -> None:
        """Sets a value (non-empty) in the session."""
        _check(_lib.KVCacheSetValue(self._live(), _encode(subdomain, "set", "subdomain"),
                                    _encode(key, "set", "key"), _encode(value, "set", "value")),
               "set")

    @_serialised
    def delete(self, subdomain: Text, key: Optional[Text] = None) -> None:
        """Deletes one key, or the whole subdomain when no key is given;
        KVCacheKeyError when there is no such key or subdomain."""
        if key is None:
            _check(_lib.KVCacheDeleteSubDomain(self._live(),
                                               _encode(subdomain, "delete", "subdomain")),
                   "delete")
        else:
            _check(_lib.KVCacheDeleteKeyInSubDomain(self._live(),
                                                    _encode(subdomain, "delete", "subdomain"),
                                                    _encode(key, "delete", "key")), "delete")

    @_serialised
    def keys(self, subdomain: Text) -> List[str]:
        """The keys of a subdomain in document order; KVCacheKeyError when
        there is no such subdomain."""
        listing = _native.StringList()
        _check(_lib.KVCacheGetAllKeysFromSubDomain(self._live(),
                                                   _encode(subdomain, "keys", "subdomain"),
                                                   ctypes.byref(listing)), "keys")
        return self._take_list(listing)

    @_serialised
    def subdomains(self) -> List[str]:
        """Every subdomain as this session sees it, sorted byte-wise."""
        listing = _native.StringList()
        _check(_lib.KVCacheGetAllSubDomains(self._live(), ctypes.byref(listing)), "subdomains")
        return self._take_list(listing)

    def _take_list(self, listing: Any) -> List[str]:
        try:
            strings = []
            index = 0
            while listing[index] is not None:
                strings.append(_decode(listing[index]))
                index += 1
            return strings
        finally:
            _lib.KVCacheFreeKVStringList(self._handle, ctypes.byref(listing))

    # ---- typed records ----

    @_serialised
    def radava_data(self, subdomain: Text) -> RadavaData:
        """The radava data of a subdomain; KVCacheKeyError when it has none."""
        data = _native.RadavaDataC()
        _check(_lib.KVCacheGetRadavaData(self._live(),
                                         _encode(subdomain, "radava_data", "subdomain"),
                                         ctypes.byref(data)), "radava_data")
        try:
            values: Dict[str, Any] = {}
            for name, field, is_text in _RADAVA_FIELDS:
                raw = getattr(data, field)
                values[name] = _decode(raw) if is_text else int(raw)
            return RadavaData(**values)
        finally:
            _lib.KVCacheFreeRadavaData(self._handle, ctypes.byref(data))

    @_serialised
    def set_radava_data(self, subdomain: Text, value: RadavaData) -> None:
        """Stores radava data (replacing any) in the session; its four texts
        must be non-empty (KVCacheError status 4)."""
        data = _native.RadavaDataC()
        for name, field, is_text in _RADAVA_FIELDS:
            raw = getattr(value, name)
            if is_text:
                setattr(data, field, _encode(raw, "set_radava_data", name))
            else:
                bits_signed = (32, field != "customerID")
                setattr(data, field, _checked_int(raw, bits_signed[0], bits_signed[1], name))
        _check(_lib.KVCacheSetRadavaData(self._live(),
                                         _encode(subdomain, "set_radava_data", "subdomain"),
                                         ctypes.byref(data)), "set_radava_data")

    @_serialised
    def delete_radava_data(self, subdomain: Text) -> None:
        """Deletes the radava data of a subdomain in the session."""
        _check(_lib.KVCacheDeleteRadavaData(self._live(),
                                            _encode(subdomain, "delete_radava_data", "subdomain")),
               "delete_radava_data")

    @_serialised
    def installer_product_info(self, subdomain: Text) -> InstallerProductInfo:
        """The installer product info of a subdomain; KVCacheKeyError when it
        has none."""
        info = _native.InstallerProductInfoC()
        operation = "installer_product_info"
        _check(_lib.KVCacheGetASNRadavaData(self._live(),
                                            _encode(subdomain, operation, "subdomain"),
                                            ctypes.byref(info)), operation)
        values: Dict[str, Any] = {name: int(getattr(info, field))
                                  for name, field in _INSTALLER_NUMBERS}
        for name, field in _BITMAP_FIELDS:
            bitmap = getattr(info, field)
            values[name] = Bitmap64(int(bitmap.Control),
                                    int.from_bytes(bytes(bitmap.FlagBytes), "little"))
        values["expiration"] = Expiration(int(info.Expiration.ExpirationType),
                                          int(info.Expiration.ExpirationValue))
        return InstallerProductInfo(**values)

    @_serialised
    def set_installer_product_info(self, subdomain: Text, value: InstallerProductInfo) -> None:
        """Stores installer product info (replacing any) in the session; a
        number out of its field's range raises ValueError."""
        info = _native.InstallerProductInfoC()
        widths = {"ProductRevision": 32, "SeatNumber": 32}
        for name, field in _INSTALLER_NUMBERS:
            setattr(info, field, _checked_int(getattr(value, name), widths.get(field, 16), False,
                                              name))
        for name, field in _BITMAP_FIELDS:
            bitmap = getattr(value, name)
            target = getattr(info, field)
            target.Control = _checked_int(bitmap.control, 16, False, name + ".control")
            flags = _checked_int(bitmap.flags, 64, False, name + ".flags")
            target.FlagBytes[:] = list(flags.to_bytes(8, "little"))
        info.Expiration.ExpirationType = _checked_int(value.expiration.type, 16, False,
                                                      "expiration.type")
        info.Expiration.ExpirationValue = _checked_int(value.expiration.value, 32, False,
                                                       "expiration.value")
        operation = "set_installer_product_info"
        _check(_lib.KVCacheSetASNRadavaData(self._live(),
                                            _encode(subdomain, operation, "subdomain"),
                                            ctypes.byref(info)), operation)

    @_serialised
    def delete_installer_product_info(self, subdomain: Text) -> None:
        """Deletes the installer product info of a subdomain in the session."""
        _check(_lib.KVCacheDeleteASNRadavaData(
            self._live(), _encode(subdomain, "delete_installer_product_info", "subdomain")),
            "delete_installer_product_info")

    # ---- features ----

    @_serialised
    def features(self, subdomain: Text) -> List[Feature]:
        """The features of a subdomain in list order; KVCacheKeyError when it
        has none."""
        raw = _encode(subdomain, "features", "subdomain")
        if not raw:
            raise _refuse("features", "subdomain is empty")
        listing = _native.FeaturesC()
        _check(_lib.KVCacheGetFeatures(self._live(), raw, ctypes.byref(listing)), "features")
        try:
            result = []
            index = 0
            while listing.featureList and listing.featureList[index]:
                record = listing.featureList[index].contents
                result.append(Feature(_decode(record.featureID), int(record.status)))
                index += 1
            return result
        finally:
            _lib.KVCacheFreeFeatures(self._handle, ctypes.byref(listing))

    @_serialised
    def set_features(self, subdomain: Text,
                     features: Union[Iterable[Tuple[Text, int]], Dict[Text, int]]) -> None:
        """Replaces the feature list: (id, status) pairs, or a dict id -> status."""
        pairs = list(features.items()) if isinstance(features, dict) else list(features)
        records = (_native.FeatureRecordC * max(len(pairs), 1))()
        pointers = (ctypes.POINTER(_native.FeatureRecordC) * (len(pairs) + 1))()
        for index, (feature_id, status) in enumerate(pairs):
            records[index].featureID = _encode(feature_id, "set_features", "feature_id")
            records[index].status = _checked_int(status, 32, True, "status")
            pointers[index] = ctypes.pointer(records[index])
        listing = _native.FeaturesC(ctypes.cast(pointers,
                                                ctypes.POINTER(ctypes.POINTER(
                                                    _native.FeatureRecordC))))
        _check(_lib.KVCacheSetFeatures(self._live(),
                                       _encode(subdomain, "set_features", "subdomain"),
                                       ctypes.byref(listing)), "set_features")

    @_serialised
    def feature_status(self, subdomain: Text, feature_id: Text) -> int:
        """The status of one feature; KVCacheKeyError when there is none."""
        status = ctypes.c_int32()
        _check(_lib.KVCacheGetFeatureStatus(self._live(),
                                            _encode(subdomain, "feature_status", "subdomain"),
                                            _encode(feature_id, "feature_status", "feature_id"),
                                            ctypes.byref(status)), "feature_status")
        return int(status.value)

    @_serialised
    def set_feature_status(self, subdomain: Text, feature_id: Text, status: int) -> None:
        """Sets the status of one feature in the session, adding it when missing."""
        _check(_lib.KVCacheSetFeatureStatus(self._live(),
                                            _encode(subdomain, "set_feature_status", "subdomain"),
                                            _encode(feature_id, "set_feature_status", "feature_id"),
                                            _checked_int(status, 32, True, "status")),
               "set_feature_status")

    @_serialised
    def delete_features(self, subdomain: Text) -> None:
        """Deletes every feature of a subdomain in the session."""
        _check(_lib.KVCacheDeleteAllFeaturesFromSubDomain(
            self._live(), _encode(subdomain, "delete_features", "subdomain")), "delete_features")

    # ---- the session itself ----

    @_serialised
    def version(self) -> Version:
        """The version of the library the package runs with."""
        major, minor, micro = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        banner = ctypes.c_char_p()
        _check(_lib.KVCacheGetVersion(self._live(), ctypes.byref(major), ctypes.byref(minor),
                                      ctypes.byref(micro), ctypes.byref(banner)), "version")
        return Version(major.value, minor.value, micro.value, _decode(banner.value))

    @property
    @_serialised
    def session_type(self) -> int:
        """The type the session was created with."""
        return int(_lib.KVCacheGetSessionType(self._live()))


# ---- watching for committed changes ----

WATCH_VALUES = 0x1
WATCH_FEATURES = 0x2
WATCH_RECORDS = 0x4
WATCH_DELETED = 0x8
_WATCH_OPTION_POLL = 0x1
# The longest single wait inside the library, so that Python sees a signal
# (KeyboardInterrupt) soon.
_WATCH_SLICE_MS = 250


class Change(NamedTuple):
    """What changed in one subdomain; ``what`` holds the WATCH_* bits."""
    subdomain: str
    what: int

    @property
    def values(self) -> bool:
        """True when plain values were added, changed or removed."""
        return bool(self.what & WATCH_VALUES)

    @property
    def features(self) -> bool:
        """True when its features changed."""
        return bool(self.what & WATCH_FEATURES)

    @property
    def records(self) -> bool:
        """True when its typed records changed."""
        return bool(self.what & WATCH_RECORDS)

    @property
    def deleted(self) -> bool:
        """True when its store file was removed."""
        return bool(self.what & WATCH_DELETED)


class Watcher:
    """Reports committed changes of the store as they happen.

        with kvcache.Watcher(["app"]) as watcher:   # every subdomain when None
            for change in watcher:                  # blocks; one Change per subdomain
                if change.values:
                    reload(change.subdomain)

    Only committed states are reported; bursts coalesce, so a subdomain
    appears once per batch with the bits of every change since the last one.
    ``fileno()`` fits select, selectors and asyncio's add_reader: readable
    when something may have changed, then call read_changes().  poll=True
    scans the store folder (every 200 ms) instead of waiting for events.
    One thread at a time per watcher.
    """

    def __init__(self, subdomains: Optional[Iterable[Text]] = None, poll: bool = False):
        names = [_encode(name, "watch", "subdomain") for name in (subdomains or [])]
        array = (ctypes.c_char_p * (len(names) + 1))(*names, None)
        handle = _native.Handle()
        _check(_lib.KVCacheWatcherCreate(array, _WATCH_OPTION_POLL if poll else 0,
                                         ctypes.byref(handle)), "watch")
        self._handle: Optional[_native.Handle] = handle

    def __enter__(self) -> "Watcher":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value is not None:
            _lib.KVCacheWatcherClose(handle)
            self._handle = None

    def close(self) -> None:
        """Closes the watcher; changes not read are dropped."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _check(_lib.KVCacheWatcherClose(handle), "close watcher")

    def _live(self) -> _native.Handle:
        if self._handle is None:
            raise KVCacheError(STATUS_INVALID_ARGUMENT, "watcher is closed")
        return self._handle

    def fileno(self) -> int:
        """A descriptor that becomes readable when something may have changed."""
        fd = ctypes.c_int(-1)
        _check(_lib.KVCacheWatcherFd(self._live(), ctypes.byref(fd)), "watcher descriptor")
        return fd.value

    @property
    def polling(self) -> bool:
        """True when the watcher scans the store folder instead of getting events."""
        polling = ctypes.c_int(0)
        _check(_lib.KVCacheWatcherIsPolling(self._live(), ctypes.byref(polling)), "watcher")
        return bool(polling.value)

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits for a change at most ``timeout`` seconds (None: without
        limit); True when read_changes() will return one."""
        deadline = None if timeout is None else time.monotonic() + max(timeout, 0)
        ready = ctypes.c_int(0)
        while True:
            slice_ms = _WATCH_SLICE_MS
            if deadline is not None:
                slice_ms = max(0, min(slice_ms, int((deadline - time.monotonic()) * 1000)))
            _check(_lib.KVCacheWatcherWait(self._live(), slice_ms, ctypes.byref(ready)),
                   "wait for changes")
            if ready.value:
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False

    def read_changes(self) -> List[Change]:
        """What changed since the last call, sorted by subdomain; never blocks."""
        array = ctypes.POINTER(_native.WatchChangeC)()
        count = ctypes.c_size_t(0)
        _check(_lib.KVCacheWatcherReadChanges(self._live(), ctypes.byref(array),
                                              ctypes.byref(count)), "read changes")
        try:
            return [Change(_decode(array[i].subdomain), array[i].what)
                    for i in range(count.value)]
        finally:
            _lib.KVCacheWatcherFreeChanges(array, count)

    def changes(self, timeout: Optional[float] = None) -> Iterator[Change]:
        """Yields changes as they come; with a timeout, stops once no change
        came for that many seconds."""
        while self.wait(timeout):
            yield from self.read_changes()

    def __iter__(self) -> Iterator[Change]:
        return self.changes()
