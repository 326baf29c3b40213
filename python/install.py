#!/usr/bin/env python3
"""Installs the kvcache package for the Python that runs this script.

    python3 python/install.py [--target DIR]

The package is pure Python over libKVCache.so, so installing it is copying
its files: this needs nothing beyond the interpreter's standard library (no
pip, setuptools or wheel), and works with whichever python3 runs it.  It
copies kvcache/ into DIR (default: the interpreter's own site-packages) and
writes the kvcache-VERSION.dist-info that pip and importlib.metadata read,
so that `python3 -m pip uninstall kvcache` removes it again.
"""
import argparse
import ast
import base64
import hashlib
import os
import shutil
import sys
import sysconfig

REQUIRED = (3, 9)
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "kvcache")


def package_version():
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as source:
        for node in ast.parse(source.read()).body:
            if (isinstance(node, ast.Assign) and len(node.targets) == 1
                    and getattr(node.targets[0], "id", None) == "__version__"):
                return ast.literal_eval(node.value)
    raise SystemExit("install.py: kvcache/__init__.py has no __version__")


def record_line(root, path):
    with open(path, "rb") as data:
        content = data.read()
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode()
    return f"{os.path.relpath(path, root)},sha256={digest},{len(content)}"


def main(argv):
    parser = argparse.ArgumentParser(description="Install the kvcache package.")
    parser.add_argument("--target", help="the folder to install into (default: %(default)s)",
                        default=sysconfig.get_paths()["purelib"])
    args = parser.parse_args(argv)
    if sys.version_info < REQUIRED:
        raise SystemExit(f"install.py: kvcache needs Python {REQUIRED[0]}.{REQUIRED[1]} or "
                         f"later; {sys.executable} is {sys.version.split()[0]}")
    target = os.path.abspath(args.target)
    if os.path.realpath(target) == os.path.realpath(HERE):
        raise SystemExit("install.py: the target is the source folder itself")
    version = package_version()
    destination = os.path.join(target, "kvcache")
    info = os.path.join(target, f"kvcache-{version}.dist-info")
    try:
        os.makedirs(target, exist_ok=True)
        for old in [destination, info] + [os.path.join(target, name)
                                          for name in os.listdir(target)
                                          if name.startswith("kvcache-")
                                          and name.endswith(".dist-info")]:
            if os.path.isdir(old):
                shutil.rmtree(old)
        os.makedirs(destination)
        installed = []
        for name in sorted(os.listdir(PACKAGE)):
            if name.endswith(".py") or name == "py.typed":
                shutil.copyfile(os.path.join(PACKAGE, name), os.path.join(destination, name))
                installed.append(os.path.join(destination, name))
        os.makedirs(info)
        files = {
            "METADATA": f"Metadata-Version: 2.1\nName: kvcache\nVersion: {version}\n"
                        f"Requires-Python: >={REQUIRED[0]}.{REQUIRED[1]}\n",
            "INSTALLER": "kvcache-install.py\n",
            "top_level.txt": "kvcache\n",
        }
        for name, content in files.items():
            with open(os.path.join(info, name), "w", encoding="utf-8") as out:
                out.write(content)
            installed.append(os.path.join(info, name))
        with open(os.path.join(info, "RECORD"), "w", encoding="utf-8") as record:
            for path in installed:
                record.write(record_line(target, path) + "\n")
            record.write(os.path.relpath(os.path.join(info, "RECORD"), target) + ",,\n")
    except OSError as error:
        raise SystemExit(f"install.py: cannot install into {target}: {error}")
    print(f"kvcache {version} installed into {target}")
    if target not in [os.path.abspath(p) for p in sys.path]:
        print(f"  {sys.executable} does not search it: export PYTHONPATH={target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
