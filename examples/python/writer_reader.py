"""KVCache from Python: write a value, commit, read it back in a new
session, then delete the subdomain and commit again.

    python3 writer_reader.py STORE_ROOT

The store is STORE_ROOT/Orlyn/KVCache, a scratch store: the example never
writes the machine's own.  Without STORE_ROOT, or with an option in its
place, it prints its usage and changes nothing.
"""
import argparse
import sys

import kvcache

SUBDOMAIN = "com.example.python"


def main(argv):
    parser = argparse.ArgumentParser(description="Writes a subdomain, reads it in a new session, deletes it.")
    parser.add_argument("store_root", metavar="STORE_ROOT",
                        help="a folder for a scratch store (STORE_ROOT/Orlyn/KVCache)")
    store_root = parser.parse_args(argv[1:]).store_root  # exits 2 without one
    if not store_root:
        parser.error("STORE_ROOT is empty")
    kvcache.set_store_root(store_root)
    with kvcache.Session() as session:
        session.set(SUBDOMAIN, "greeting", "hello from Python")
        session.set_feature_status(SUBDOMAIN, "dark-mode", 1)
        session.commit()  # leaving the block without it drops the changes

    with kvcache.Session() as session:
        greeting = session.get(SUBDOMAIN, "greeting")
        print("read back:", greeting)
        print("feature dark-mode:", session.feature_status(SUBDOMAIN, "dark-mode"))
        for key in session.keys(SUBDOMAIN):
            print("key:", key)
        session.delete(SUBDOMAIN)
        session.delete_features(SUBDOMAIN)
        session.commit()
        try:
            session.get(SUBDOMAIN, "greeting")
            gone = False
        except KeyError:
            gone = True
        print("deleted:", "yes" if gone else "no")
    return 0 if greeting == "hello from Python" and gone else 1


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except kvcache.KVCacheError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
