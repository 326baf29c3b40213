"""Scratch stores for tests, so that no test touches the machine's store.

    from kvcache.testing import temporary_store

    with temporary_store() as folder:       # a pathlib.Path: .../Orlyn/KVCache
        with kvcache.Session() as session:
            session.set("app", "color", "blue")
            session.commit()
        subprocess.run(["kvcache", "get", "app", "color"])   # the same store

With pytest, enable the fixture in a conftest.py and ask for it by name:

    pytest_plugins = ["kvcache.testing"]

    def test_colors(kvcache_store):          # the store folder, as above
        ...

For the time of the block a fresh temporary folder is the store's base
folder of this process (kvcache.set_store_root) and of every child process
started meanwhile (the environment variable KVCACHE_STORE_ROOT, which the
library, the kvcache tool and this package all honour).  Afterwards the
variable is restored, the process's own choice goes back to the default
(set_store_root(None)) and the folder is removed.  Close every session opened inside the
block before it ends: the store root cannot change while a session is open
(KVCacheError, status 4).
"""

import contextlib
import os
import pathlib
import shutil
import tempfile
from typing import Iterator, Optional

import kvcache

__all__ = ["temporary_store", "kvcache_store", "STORE_ROOT_VARIABLE"]

STORE_ROOT_VARIABLE = "KVCACHE_STORE_ROOT"


@contextlib.contextmanager
def temporary_store() -> Iterator[pathlib.Path]:
    """Yields the store folder (BASE/Orlyn/KVCache, not created yet) of a
    scratch store in a fresh temporary BASE; see the module's text."""
    base = tempfile.mkdtemp(prefix="kvcache-store-")
    previous: Optional[str] = os.environ.get(STORE_ROOT_VARIABLE)
    kvcache.set_store_root(base)
    os.environ[STORE_ROOT_VARIABLE] = base
    try:
        yield pathlib.Path(base) / "Orlyn" / "KVCache"
    finally:
        if previous is None:
            os.environ.pop(STORE_ROOT_VARIABLE, None)
        else:
            os.environ[STORE_ROOT_VARIABLE] = previous
        try:
            kvcache.set_store_root(None)
        finally:
            shutil.rmtree(base, ignore_errors=True)


try:
    import pytest
except ImportError:  # the context manager works without pytest
    pass
else:
    @pytest.fixture
    def kvcache_store() -> Iterator[pathlib.Path]:
        """The store folder of a scratch store for one test (see
        temporary_store)."""
        with temporary_store() as folder:
            yield folder
