"""KVCache from Python: write a value, commit, read it back in a new
session, then delete the subdomain and commit again.

    python3 writer_reader.py [STORE_ROOT]

With STORE_ROOT the store is STORE_ROOT/Orlyn/KVCache (a scratch store);
without it, the machine's own store (writing there needs root).
"""
import sys

import kvcache

SUBDOMAIN = "com.example.python"


def main(argv):
    if len(argv) > 1:
        kvcache.set_store_root(argv[1])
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
