#!/usr/bin/env python3
"""Checks that every public name has its reference entry.

    python3 scripts/check-reference.py [SOURCE_DIR]

C: every function declared with KVCACHE_API or KVCACHE_EXPORT in
include/*.h and every name in src/api/*.exports has a page
man/man3/NAME.3, either a whole page or a ".so man3/GROUP.3" link to one;
the page that holds it lists the name in its NAME section and declares it
in its SYNOPSIS; groff formats every page without a warning; and no page
names a function that no longer exists.

Python: every public name of the package kvcache (the names in __all__,
every module-level name without a leading underscore, __version__, and the
public methods and properties of public classes) has a docstring and an
entry in the "## Reference" section of python/README.md: a heading line
such as "### `set_store_root(path)`" or "#### `Session.get(subdomain,
key, default)`" (several names may share one heading, separated by
commas); the fields of a public dataclass or named tuple appear as
`field` in its class's entry; and no entry names something that no longer
exists.

Exits 0 when everything has its entry, 1 with one line per gap otherwise.
"""
import ast
import os
import re
import shutil
import subprocess
import sys

# Pages that describe the library as a whole rather than functions.
OVERVIEW_PAGES = {"KVCache"}

C_HOWTO = """\
To add a C function NAME to the reference: either add NAME to the NAME line
and the SYNOPSIS (and describe it) of the page of its group in man/man3, and
create man/man3/NAME.3 holding the one line ".so man3/GROUP.3"; or write a
page man/man3/NAME.3 of its own (copy one of the pages as a model).  CMake
installs every man/man3/*.3."""
PY_HOWTO = """\
To add a Python name: give it a docstring, and add a heading to the
"## Reference" section of python/README.md: "### `name(args)`" for a
module-level name, "#### `Class.member(args)`" under its class's heading."""


def strip_c_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))


def public_c_functions(root):
    """{name: where it is made public}."""
    found = {}
    include = os.path.join(root, "include")
    for name in sorted(os.listdir(include)):
        if not name.endswith(".h"):
            continue
        with open(os.path.join(include, name), encoding="utf-8") as header:
            text = strip_c_comments(header.read())
        for match in re.finditer(r"\b(?:KVCACHE_API|KVCACHE_EXPORT)\b([^;{]*?)\b([A-Za-z_]\w*)\s*\(",
                                 text):
            found.setdefault(match.group(2), "include/" + name)
    api = os.path.join(root, "src", "api")
    for name in sorted(os.listdir(api)):
        if not name.endswith(".exports"):
            continue
        with open(os.path.join(api, name), encoding="utf-8") as exports:
            for line in exports:
                symbol = line.strip()
                if not symbol or symbol.startswith("#"):
                    continue
                # The macOS form of a list writes each C name with a leading "_".
                if re.fullmatch(r"_[A-Za-z]\w*", symbol):
                    symbol = symbol[1:]
                found.setdefault(symbol, "src/api/" + name)
    return found


def section(lines, title):
    """The lines of the man page section .SH TITLE."""
    out, inside = [], False
    for line in lines:
        if line.startswith(".SH"):
            inside = line[3:].strip().strip('"') == title
            continue
        if inside:
            out.append(line)
    return out


def plain(text):
    """Roff text without font escapes, quotes and escaped minus signs."""
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\f\[[^]]*\]", "", text)
    return text.replace('"', "").replace("\\-", "-").replace("\\&", "")


def check_man_pages(root, errors):
    functions = public_c_functions(root)
    man3 = os.path.join(root, "man", "man3")
    pages = {}
    if os.path.isdir(man3):
        for name in sorted(os.listdir(man3)):
            if name.endswith(".3"):
                with open(os.path.join(man3, name), encoding="utf-8") as page:
                    pages[name[:-2]] = page.read().splitlines()

    def target_of(name):
        lines = pages.get(name)
        if lines is None:
            return None, None
        if lines and lines[0].startswith(".so "):
            link = lines[0][4:].strip()
            match = re.fullmatch(r"man3/(\w+)\.3", link)
            if len(lines) != 1 or not match or match.group(1) not in pages:
                errors.append(f"man/man3/{name}.3: a link must be the one line "
                              f"'.so man3/GROUP.3' to an existing page, not {lines[0]!r}")
                return name, None
            group = match.group(1)
            if pages[group] and pages[group][0].startswith(".so "):
                errors.append(f"man/man3/{name}.3: links to man3/{group}.3, itself a link")
                return group, None
            return group, pages[group]
        return name, lines

    for function, where in sorted(functions.items()):
        if function not in pages:
            errors.append(f"missing man page: man/man3/{function}.3 for {function} ({where})")
            continue
        group, lines = target_of(function)
        if lines is None:
            continue
        names = plain(" ".join(section(lines, "NAME"))).split(" - ")[0]
        if function not in [n.strip() for n in names.split(",")]:
            errors.append(f"man/man3/{group}.3: its NAME section does not list {function}")
        if not re.search(r"\b" + function + r"\s*\(", plain("\n".join(section(lines, "SYNOPSIS")))):
            errors.append(f"man/man3/{group}.3: its SYNOPSIS does not declare {function}()")

    for name, lines in sorted(pages.items()):
        if name in OVERVIEW_PAGES:
            continue
        if lines and lines[0].startswith(".so "):
            if name not in functions:
                errors.append(f"man/man3/{name}.3: a link for {name}, which is not a public "
                              "function (remove it)")
            continue
        names = plain(" ".join(section(lines, "NAME"))).split(" - ")[0]
        for listed in [n.strip() for n in names.split(",") if n.strip()]:
            if listed not in functions:
                errors.append(f"man/man3/{name}.3: lists {listed}, which is not a public function")
        if not lines or not lines[0].startswith(".TH " + name.upper() + " 3 "):
            errors.append(f"man/man3/{name}.3: the first line must be '.TH {name.upper()} 3 ...'")

    groff = shutil.which("groff")
    if groff is None:
        errors.append("groff is not installed (scripts/install-deps.sh installs groff-base)")
        return
    for name in sorted(pages):
        result = subprocess.run([groff, "-man", "-ww", "-z", f"man3/{name}.3"],
                                cwd=os.path.join(root, "man"), capture_output=True, text=True)
        if result.returncode != 0 or result.stderr.strip():
            errors.append(f"man/man3/{name}.3: groff: {result.stderr.strip()}")


def public_python_names(root, errors):
    """{documented name: (kind, fields)} and the docstring gaps, from the source."""
    path = os.path.join(root, "python", "kvcache", "__init__.py")
    with open(path, encoding="utf-8") as source:
        tree = ast.parse(source.read(), path)
    names = {}
    exported = set()
    for node in tree.body:
        if isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name) and target.id == "__all__":
                    exported = set(ast.literal_eval(node.value))

    def needs_docstring(node, qualified):
        if ast.get_docstring(node) is None:
            errors.append(f"python/kvcache/__init__.py:{node.lineno}: {qualified} has no docstring")

    def is_overload_stub(node):
        return any(isinstance(d, ast.Name) and d.id == "overload" for d in node.decorator_list)

    defined = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            defined.add(node.name)
            if (node.name.startswith("_") and node.name not in exported) or (
                    isinstance(node, ast.FunctionDef) and is_overload_stub(node)):
                continue
            needs_docstring(node, node.name)
            if isinstance(node, ast.FunctionDef):
                names[node.name] = ("function", [])
                continue
            fields = []
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    if member.name.startswith("_") or is_overload_stub(member):
                        continue
                    qualified = f"{node.name}.{member.name}"
                    needs_docstring(member, qualified)
                    names[qualified] = ("member", [])
                elif isinstance(member, ast.AnnAssign) and isinstance(member.target, ast.Name):
                    if not member.target.id.startswith("_"):
                        fields.append(member.target.id)
            names[node.name] = ("class", fields)
        else:
            targets = []
            if isinstance(node, ast.Assign):
                targets = [t.id for t in node.targets if isinstance(t, ast.Name)]
            elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                targets = [node.target.id]
            for target in targets:
                defined.add(target)
                if target == "__version__" or not target.startswith("_") or target in exported:
                    if target != "__all__":
                        names[target] = ("name", [])
    for name in sorted(exported - defined):
        errors.append(f"python/kvcache/__init__.py: __all__ names {name}, which is not defined")
    return names


def strip_parenthesised(text):
    out, depth = [], 0
    for char in text:
        if char in "([":
            depth += 1
        elif char in ")]":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(char)
    return "".join(out)


def python_reference_entries(root, errors):
    """{name: the text of its entry} from the reference section of the README."""
    path = os.path.join(root, "python", "README.md")
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    try:
        start = lines.index("## Reference")
    except ValueError:
        errors.append("python/README.md has no '## Reference' section")
        return {}
    entries, current, klass = {}, None, None
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        match = re.match(r"(###|####) (.*)", line)
        if match:
            level, text = match.groups()
            listed = [n.strip() for n in strip_parenthesised(text.replace("`", "")).split(",")]
            listed = [re.sub(r"^kvcache\.", "", n) for n in listed if n]
            current = []
            for name in listed:
                if name in entries:
                    errors.append(f"python/README.md: {name} has two reference entries")
                entries[name] = current
            if level == "###":
                klass = current
            continue
        if current is not None:
            current.append(line)
            if klass is not None and klass is not current:
                klass.append(line)
    return {name: "\n".join(text) for name, text in entries.items()}


def check_python_reference(root, errors):
    names = public_python_names(root, errors)
    entries = python_reference_entries(root, errors)
    for name, (kind, fields) in sorted(names.items()):
        if name not in entries:
            errors.append(f"missing Python reference entry: {name} ({kind}) in python/README.md")
            continue
        for field in fields:
            if f"`{field}`" not in entries[name]:
                errors.append(f"python/README.md: the entry of {name} does not name its field "
                              f"`{field}`")
    for name in sorted(set(entries) - set(names)):
        errors.append(f"python/README.md: the reference entry {name} names nothing public "
                      "(remove it)")


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    c_errors, py_errors = [], []
    check_man_pages(root, c_errors)
    check_python_reference(root, py_errors)
    for error in c_errors + py_errors:
        print("check-reference: " + error)
    if c_errors:
        print(C_HOWTO)
    if py_errors:
        print(PY_HOWTO)
    return 1 if c_errors or py_errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
