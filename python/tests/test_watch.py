"""kvcache.Watcher: committed changes of other processes, as an iterator."""
import os
import select
import subprocess
import sys

import pytest

import kvcache
from kvcache import Change, KVCacheError, Session, Watcher

_WRITER = """
import sys, kvcache
kvcache.set_store_root(sys.argv[1])
with kvcache.Session() as session:
    kind, subdomain = sys.argv[2], sys.argv[3]
    if kind == "value":
        session.set(subdomain, "color", "blue")
    elif kind == "feature":
        session.set_feature_status(subdomain, "dark", 1)
    elif kind == "delete":
        session.delete(subdomain)
    session.commit()
"""


def write(store, kind, subdomain):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.dirname(kvcache.__path__[0]),
                                                    env.get("PYTHONPATH", "")] if p)
    child = subprocess.run([sys.executable, "-c", _WRITER, str(store.parent.parent), kind,
                            subdomain], env=env, timeout=60)
    assert child.returncode == 0


@pytest.mark.parametrize("poll", [False, True])
def test_iterates_over_what_other_processes_commit(store, poll):
    with Session() as session:
        session.set("other", "k", "v")
        session.commit()
    with Watcher(poll=poll) as watcher:
        assert watcher.polling == poll
        write(store, "value", "app")
        assert list(watcher.changes(timeout=1)) == [Change("app", kvcache.WATCH_VALUES)]
        write(store, "feature", "app")
        [change] = watcher.changes(timeout=1)
        assert change.features and not (change.values or change.deleted)
        write(store, "delete", "other")
        assert [c for c in watcher.changes(timeout=1)] == [Change("other",
                                                                  kvcache.WATCH_DELETED)]


def test_only_the_chosen_subdomains_and_a_pollable_descriptor(store):
    with Watcher(["app"]) as watcher:
        # Nothing is pending before any change: asked without waiting.
        assert select.select([watcher], [], [], 0)[0] == []
        write(store, "value", "other")
        write(store, "value", "app")
        # Read until the change of "app" arrives; the change of "other",
        # committed before it, would have come with it or before it.
        changes = []
        while "app" not in [c.subdomain for c in changes]:
            assert select.select([watcher], [], [], 10)[0] == [watcher]
            changes += watcher.read_changes()
        assert [c.subdomain for c in changes] == ["app"]


def test_refuses_reserved_names_and_use_after_close(store):
    with pytest.raises(KVCacheError) as error:
        Watcher(["__kvc_features__"])
    assert error.value.status == kvcache.STATUS_INVALID_ARGUMENT
    watcher = Watcher()
    watcher.close()
    with pytest.raises(KVCacheError):
        watcher.read_changes()
