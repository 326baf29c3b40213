"""A scratch store for every test: a fresh temporary folder chosen as the
store's base folder, restored afterwards.  The package under test is the
one on the import path (PYTHONPATH, or an installed copy)."""
import pytest

import kvcache

pytest_plugins = ["kvcache.testing"]  # the kvcache_store fixture


@pytest.fixture
def store(tmp_path):
    kvcache.set_store_root(str(tmp_path))
    yield tmp_path / "Orlyn" / "KVCache"
    kvcache.set_store_root(None)
