"""One Session shared by threads, a Session inherited across fork(), and
the scratch stores of kvcache.testing."""
import os
import subprocess
import sys
import threading

import pytest

import kvcache
from kvcache import KVCacheError, Session
from kvcache.testing import STORE_ROOT_VARIABLE, temporary_store

THREADS = 4
ROUNDS = 150


def test_threads_sharing_one_session_all_succeed(store):
    """Every call of every thread returns what it must; without the
    session's lock the library's caches race and the process crashes."""
    errors = []
    with Session() as seed:
        seed.set("shared", "base", "0")
        seed.commit()
    session = Session()
    start = threading.Barrier(THREADS)

    def work(index):
        try:
            start.wait()
            for round_ in range(ROUNDS):
                key = f"t{index}"
                session.set("shared", key, str(round_))
                if session.get("shared", key) != str(round_):
                    errors.append((index, round_, "read back"))
                if session.get("shared", "base", None) not in ("0", None):
                    errors.append((index, round_, "base"))
                if key not in session.keys("shared"):
                    errors.append((index, round_, "keys"))
                session.subdomains()
                if round_ % 25 == 0:
                    session.commit()
        except Exception as error:  # reported below, with the thread
            errors.append((index, repr(error)))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    session.close(commit=True)
    assert errors == []
    with Session() as reader:
        for index in range(THREADS):
            assert reader.get("shared", f"t{index}") == str(ROUNDS - 1)


def test_a_session_inherited_across_fork_is_refused_and_commits_once(store):
    session = Session()
    session.set("forked", "k", "parent")
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: every call is refused, nothing is written
        os.close(read)
        try:
            try:
                session.commit()
                outcome = b"committed"
            except KVCacheError as error:
                outcome = b"%x" % error.status
            if (store / "Zm9ya2Vk.kvc").exists():
                outcome += b" written"
            os.write(write, outcome)
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        outcome = pipe.read()
    os.waitpid(pid, 0)
    assert outcome == b"%x" % kvcache.STATUS_INHERITED_SESSION
    assert not (store / "Zm9ya2Vk.kvc").exists()
    session.close(commit=True)
    with Session() as reader:
        assert reader.get("forked", "k") == "parent"


def test_the_fixture_gives_a_store_of_its_own_to_this_process_and_its_children(kvcache_store):
    base = kvcache_store.parent.parent
    assert os.environ[STORE_ROOT_VARIABLE] == str(base)
    with Session() as session:
        session.set("app", "here", "1")
        session.commit()
    assert (kvcache_store / "YXBw.kvc").is_file()
    # A child process finds the same store through the variable alone.
    child = subprocess.run(
        [sys.executable, "-c",
         "import kvcache\n"
         "with kvcache.Session() as s:\n"
         "    print(s.get('app', 'here'))\n"
         "    s.set('app', 'child', '2')\n"
         "    s.commit()\n"],
        capture_output=True, text=True, check=False)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "1\n"
    with Session() as session:
        assert session.get("app", "child") == "2"


def test_temporary_store_restores_the_variable_and_removes_its_folder(monkeypatch):
    monkeypatch.setenv(STORE_ROOT_VARIABLE, "/nonexistent/outer")
    with temporary_store() as folder:
        base = folder.parent.parent
        assert os.environ[STORE_ROOT_VARIABLE] == str(base)
        with Session() as session:
            session.set("app", "k", "v")
            session.commit()
        assert (folder / "YXBw.kvc").is_file()
    assert os.environ[STORE_ROOT_VARIABLE] == "/nonexistent/outer"
    assert not base.exists()
