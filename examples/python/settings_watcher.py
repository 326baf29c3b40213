"""A settings object that stays current: it reads through one long-lived
session, and when the store watcher reports that another process committed
a change to its subdomain, it refreshes the session and reads again.  Its
own pending changes survive the refresh and still commit; a subdomain it
changed keeps its snapshot until it commits, so the object keeps its drafts
in a subdomain of their own.

    python3 settings_watcher.py STORE_ROOT

The store is STORE_ROOT/Orlyn/KVCache (a scratch store).  A second session
stands in for the other process.
"""
import sys

import kvcache

SUBDOMAIN = "com.example.settings"
DRAFTS = "com.example.settings.drafts"


class Settings:
    def __init__(self):
        self._session = kvcache.Session()

    def color(self):
        return self._session.get(SUBDOMAIN, "color", "(unset)")

    def set_nickname(self, name):
        self._session.set(DRAFTS, "nickname", name)

    def save(self):
        self._session.commit()

    def reload(self):
        """After a watch event: drop what the session read, keep what it changed."""
        self._session.refresh()

    def close(self):
        self._session.close()


def commit_color_elsewhere(color):
    """What another process would do: commit a new color."""
    with kvcache.Session() as other:
        other.set(SUBDOMAIN, "color", color)
        other.commit()


def main(argv):
    if len(argv) == 2 and argv[1] in ("--help", "-h"):
        print("usage: settings_watcher.py STORE_ROOT")
        return 0
    if len(argv) != 2 or not argv[1] or argv[1].startswith("-"):
        print("usage: settings_watcher.py STORE_ROOT (a folder for a scratch store)",
              file=sys.stderr)
        return 2
    kvcache.set_store_root(argv[1])
    commit_color_elsewhere("blue")
    with kvcache.Watcher([SUBDOMAIN]) as watcher:
        settings = Settings()
        print("color:", settings.color())
        settings.set_nickname("pending until save")

        commit_color_elsewhere("green")
        print("before the event:", settings.color())  # the snapshot: blue
        changed = any(change.subdomain == SUBDOMAIN and change.values
                      for change in watcher.changes(timeout=10))
        if not changed:
            print("no change reported", file=sys.stderr)
            return 1
        settings.reload()
        refreshed = settings.color()
        print("after refresh:", refreshed)  # green
        settings.save()  # the nickname still commits
        with kvcache.Session() as check:
            ok = (refreshed == "green"
                  and check.get(DRAFTS, "nickname") == "pending until save")
        settings.close()
    print("ok" if ok else "unexpected values")
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except kvcache.KVCacheError as error:
        print(error, file=sys.stderr)  # names the function, subdomain, key, file and errno
        sys.exit(1)
