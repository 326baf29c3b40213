"""The kvcache package on a scratch store: values, keys, subdomains,
commits, the typed records and features, and the errors."""
import fcntl
import gc
import os
import subprocess
import sys

import pytest

import kvcache
from kvcache import KVCacheError, KVCacheKeyError, Session


def test_committed_values_are_read_by_a_new_session(store):
    with Session() as writer:
        writer.set("app", "color", "blue")
        writer.set("app", "size", "large")
        assert writer.get("app", "color") == "blue"
        writer.commit()
    assert (store / "YXBw.kvc").is_file()
    with Session() as reader:
        assert reader.get("app", "color") == "blue"
        assert reader.keys("app") == ["color", "size"]
        assert reader.subdomains() == ["app"]


def test_leaving_the_block_without_commit_drops_the_changes(store):
    with Session() as session:
        session.set("app", "color", "blue")
    assert not (store / "YXBw.kvc").exists()
    with Session() as reader:
        with pytest.raises(KeyError):
            reader.get("app", "color")


def test_a_dropped_session_is_closed_without_commit(store, tmp_path_factory):
    session = Session()
    session.set("app", "color", "blue")
    del session
    gc.collect()
    # No session is open any more, so the store root may move again.
    kvcache.set_store_root(str(tmp_path_factory.mktemp("other")))
    kvcache.set_store_root(str(store.parent.parent))
    with Session() as reader:
        with pytest.raises(KeyError):
            reader.get("app", "color")


def test_close_with_commit_writes_and_closes(store):
    session = Session(9)
    assert session.session_type == 9
    session.set("app", "color", "green")
    session.close(commit=True)
    assert session.closed
    with pytest.raises(KVCacheError) as caught:
        session.get("app", "color")
    assert caught.value.status == kvcache.STATUS_INVALID_ARGUMENT
    with Session() as reader:
        assert reader.get("app", "color") == "green"


@pytest.mark.parametrize("call, status", [
    (lambda s: s.get("nothing", "key"), kvcache.STATUS_NO_STORE_FILE),
    (lambda s: s.get("app", "missing"), kvcache.STATUS_NOT_FOUND),
    (lambda s: s.delete("app", "missing"), kvcache.STATUS_NOT_FOUND),
    (lambda s: s.delete("nothing"), kvcache.STATUS_NO_STORE_FILE),
    (lambda s: s.keys("nothing"), kvcache.STATUS_NO_STORE_FILE),
    (lambda s: s.radava_data("app"), kvcache.STATUS_NOT_FOUND),
    (lambda s: s.installer_product_info("app"), kvcache.STATUS_NOT_FOUND),
    (lambda s: s.feature_status("app", "beta"), kvcache.STATUS_NO_STORE_FILE),
])
def test_a_missing_subdomain_key_or_record_raises_key_error(store, call, status):
    with Session() as session:
        session.set("app", "color", "blue")
        with pytest.raises(KeyError) as caught:
            call(session)
        assert isinstance(caught.value, KVCacheKeyError)
        assert caught.value.status == status
        assert session.get("app", "missing", None) is None
        assert session.get("nothing", "key", "fallback") == "fallback"


@pytest.mark.parametrize("call", [
    lambda s: s.set("app", "key", ""),
    lambda s: s.set("app", "", "value"),
    lambda s: s.set("", "key", "value"),
    lambda s: s.set("app", "key", "a\0b"),
    lambda s: s.set_radava_data("app", kvcache.RadavaData()),
    lambda s: s.set_features("app", [("", 1)]),
])
def test_refused_arguments_raise_kvcache_error_with_status_and_text(store, call):
    with Session() as session:
        with pytest.raises(KVCacheError) as caught:
            call(session)
        assert not isinstance(caught.value, KeyError)
        assert caught.value.status == kvcache.STATUS_INVALID_ARGUMENT
        assert caught.value.text == kvcache.status_text(4)
        assert "status 0x4 (" + caught.value.text + ")" in str(caught.value)


def test_a_failed_commit_raises_commit_failed(store):
    with Session() as session:
        session.set("app", "color", "blue")
        # A file where the store's folders belong: the commit cannot make them.
        (store.parent.parent / "Orlyn").write_text("not a folder")
        with pytest.raises(KVCacheError) as caught:
            session.commit()
        assert caught.value.status == kvcache.STATUS_COMMIT_FAILED


def test_deletions_reach_the_store(store):
    with Session() as writer:
        writer.set("app", "color", "blue")
        writer.set("app", "size", "large")
        writer.set("other", "key", "value")
        writer.commit()
    with Session() as deleter:
        deleter.delete("app", "size")
        deleter.delete("other")
        deleter.commit()
    with Session() as reader:
        assert reader.keys("app") == ["color"]
        assert reader.subdomains() == ["app"]


def test_values_keep_their_bytes(store):
    values = ["grüße ✓", "  spaced  ", "\udcff\udcfe raw bytes", "<xml & 'quotes'>"]
    with Session() as writer:
        for index, value in enumerate(values):
            writer.set("app", f"k{index}", value)
        writer.set(b"bytes-app", b"key", b"\xff\xfe")
        writer.commit()
    with Session() as reader:
        for index, value in enumerate(values):
            assert reader.get("app", f"k{index}") == value
        assert reader.get("bytes-app", "key").encode("utf-8", "surrogateescape") == b"\xff\xfe"


def test_a_lock_held_past_the_timeout_raises(store):
    with Session() as writer:
        writer.set("app", "color", "blue")
        writer.commit()
    with open(store / "YXBw.kvc", "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # another holder of the file's lock
        kvcache.set_lock_timeout(50)
        try:
            with Session() as reader:
                with pytest.raises(KVCacheError) as caught:
                    reader.get("app", "color")
                assert caught.value.status == kvcache.STATUS_OPEN_OR_LOCK_FAILED
        finally:
            kvcache.set_lock_timeout(0)
    with Session() as reader:
        assert reader.get("app", "color") == "blue"


def test_radava_data_round_trips(store):
    data = kvcache.RadavaData(product_id=-7, serial_number="SN-1", display_serial_number="SN 1",
                              scenario_key=3, product_version="10.2", platform=2,
                              language="en_GB", is_try_and_buy=1, customer_id=4000000000)
    with Session() as writer:
        writer.set_radava_data("app", data)
        writer.commit()
    with Session() as reader:
        assert reader.radava_data("app") == data
        reader.delete_radava_data("app")
        with pytest.raises(KeyError):
            reader.radava_data("app")


def test_installer_product_info_round_trips(store):
    info = kvcache.InstallerProductInfo(
        product_identifier=0xBEEF, product_revision=0xFFFFFFFF,
        product_platforms=kvcache.Bitmap64(9, 0x7E00000000000081), seat_number=12,
        expiration=kvcache.Expiration(2, 123456), customer_attributes=kvcache.Bitmap64(0, 1 << 63),
        oem_release=5)
    with Session() as writer:
        writer.set_installer_product_info("app", info)
        writer.commit()
    with Session() as reader:
        assert reader.installer_product_info("app") == info


def test_features_round_trip_in_list_order(store):
    features = [("dark-mode", 1), ("beta", -5), ("zeta", 2**31 - 1)]
    with Session() as writer:
        writer.set_features("app", features)
        writer.set_feature_status("other", "solo", 4)
        writer.commit()
    with Session() as session:
        assert session.features("app") == [kvcache.Feature(*f) for f in features]
        assert session.feature_status("app", "beta") == -5
        session.set_feature_status("app", "beta", 0)
        assert session.feature_status("app", "beta") == 0
        session.delete_features("app")
        with pytest.raises(KeyError):
            session.features("app")
        assert session.features("other") == [("solo", 4)]


def test_the_store_root_cannot_move_under_an_open_session(store, tmp_path_factory):
    other = tmp_path_factory.mktemp("other")
    with Session() as session:
        with pytest.raises(KVCacheError) as caught:
            kvcache.set_store_root(str(other))
        assert caught.value.status == kvcache.STATUS_INVALID_ARGUMENT
        session.set("app", "color", "blue")
        session.commit()
    assert (store / "YXBw.kvc").is_file()
    assert not (other / "Orlyn").exists()


def test_version_and_logging(store):
    lines = []
    kvcache.set_logger(lambda level, message: lines.append((level, message)))
    try:
        with Session() as session:
            assert session.version().major == 1
            with pytest.raises(KVCacheError):
                session.set("app", "", "value")
    finally:
        kvcache.set_logger(None)
    assert (3, "Warn:Invalid argument subdomain or key is empty.") in lines


def test_the_package_version_is_the_librarys(store):
    with Session() as session:
        version = session.version()
    assert kvcache.__version__ == f"{version.major}.{version.minor}.{version.micro}"
    assert version.banner == "KVCache 1.0 Release (build 1.0.3.1)"
    assert f"(build {kvcache.__version__}." in version.banner


_CHILD = """
import sys, kvcache
kvcache.set_store_root(sys.argv[1])
with kvcache.Session() as session:
    session.set("shared", sys.argv[2], "from " + sys.argv[2])
    session.commit()
"""


def test_processes_writing_different_keys_keep_all(store):
    root = str(store.parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(kvcache.__path__[0]),
                                                    env.get("PYTHONPATH", "")] if p)
    children = [subprocess.Popen([sys.executable, "-c", _CHILD, root, f"key{n}"], env=env)
                for n in range(4)]
    assert [child.wait(timeout=60) for child in children] == [0, 0, 0, 0]
    with Session() as reader:
        assert sorted(reader.keys("shared")) == [f"key{n}" for n in range(4)]
