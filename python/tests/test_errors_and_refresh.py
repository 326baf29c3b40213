"""What a failure says (KVCacheError's message and detail name the C
function, subdomain, key, file and system error) and Session.refresh(),
which lets a long-lived session read what another process committed."""
import os
import subprocess
import sys

import pytest

import kvcache
from kvcache import KVCacheError, Session


@pytest.mark.parametrize("call, words", [
    (lambda s: s.set("app", "color", ""),
     ["set: KVCacheSetValue(subdomain 'app', key 'color'): status 0x4", "value is empty"]),
    (lambda s: s.set("app", "color", "a\0b"),
     ["set: status 0x4", "value holds a NUL character at offset 1"]),
    (lambda s: s.get("app\0x", "color"), ["get: ", "subdomain holds a NUL character"]),
    (lambda s: s.set("__kvc_features__", "k", "v"),
     ["KVCacheSetValue(subdomain '__kvc_features__', key 'k')", "reserved"]),
    (lambda s: s.set("app", "", "v"), ["KVCacheSetValue(subdomain 'app', key '')", "key is empty"]),
    (lambda s: kvcache.set_store_root("/tmp"),
     ["set_store_root: KVCacheSetStoreRoot(dir '/tmp')", "session is open"]),
])
def test_refusals_say_what_was_refused(store, call, words):
    with Session() as session:
        with pytest.raises(KVCacheError) as caught:
            call(session)
    message = str(caught.value)
    for word in words:
        assert word in message
    assert message == caught.value.operation + ": " + caught.value.detail


def test_an_unreadable_file_is_named_with_the_system_error(store):
    store.mkdir(parents=True)
    (store / "YmxvY2tlZA==.kvc").mkdir()  # "blocked": a folder where the file belongs
    with Session() as session:
        with pytest.raises(KVCacheError) as caught:
            session.get("blocked", "k")
    assert caught.value.status == kvcache.STATUS_OPEN_OR_LOCK_FAILED
    message = str(caught.value)
    assert "KVCacheGetValue(subdomain 'blocked', key 'k'): status 0x30C" in message
    assert str(store / "YmxvY2tlZA==.kvc") in message
    assert "Is a directory" in message


def test_a_missing_key_says_which(store):
    with Session() as session:
        with pytest.raises(KeyError) as caught:
            session.get("nothere", "k")
    assert "KVCacheGetValue(subdomain 'nothere', key 'k'): status 0x301" in str(caught.value)


_COMMIT = """
import sys, kvcache
kvcache.set_store_root(sys.argv[1])
with kvcache.Session() as session:
    session.set("app", "color", sys.argv[2])
    session.set("app", "theirs", "child")
    session.commit()
"""


def _commit_in_another_process(store, color):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(kvcache.__path__[0]),
                                                    env.get("PYTHONPATH", "")] if p)
    child = subprocess.run([sys.executable, "-c", _COMMIT, str(store.parent.parent), color],
                           env=env, timeout=60)
    assert child.returncode == 0


def test_refresh_reads_what_another_process_committed(store):
    with Session() as writer:
        writer.set("app", "color", "blue")
        writer.commit()
    with Session() as session:
        assert session.get("app", "color") == "blue"
        session.set("mine", "k", "pending")
        _commit_in_another_process(store, "red")
        assert session.get("app", "color") == "blue"  # the snapshot holds
        session.refresh()
        assert session.get("app", "color") == "red"
        assert session.get("app", "theirs") == "child"
        assert session.get("mine", "k") == "pending"
        session.commit()
    with Session() as reader:
        assert reader.get("mine", "k") == "pending"
        assert reader.get("app", "color") == "red"


def test_a_changed_subdomain_keeps_its_change_and_commits_merged(store):
    with Session() as writer:
        writer.set("app", "color", "blue")
        writer.commit()
    with Session() as session:
        session.set("app", "mine", "session")
        _commit_in_another_process(store, "red")
        session.refresh()
        assert session.get("app", "mine") == "session"
        session.commit()
    with Session() as reader:
        assert reader.get("app", "mine") == "session"
        assert reader.get("app", "color") == "red"
        assert reader.get("app", "theirs") == "child"
