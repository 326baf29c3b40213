#!/usr/bin/env python3
"""Prints the KVCache benchmark figures as Markdown tables.

Reads the JSON that kvcache_bench writes (--benchmark_format=json), takes
the median of repeated runs when there are repetitions, and prints every
figure with the ratios KVCache/SQLite and KVCache/floor, then the targets
judged from these figures.  A ratio below 1.0 means KVCache took less time.

usage: report.py RESULTS.json [--fs TYPE] [--root DIR] [--revision TEXT] [--check]
"""
import argparse
import json
import re
import sys

CASES = [
    ("ColdRead", "Cold read", "N keys"),
    ("WarmRead", "Warm read", "N keys"),
    ("Commit", "One-key commit", "N keys"),
    ("Bulk", "Bulk commit of N new keys", "N keys"),
    ("Enumerate", "List S subdomains", "S"),
]
# Columns: (system suffix in the benchmark name, column title).
# Reads and listings run on a database in SQLite's default (rollback)
# journal mode, so their SQLite figures share the rollback column.
SYSTEMS = [
    ("KVCache", "KVCache"),
    ("SQLiteRollback", "SQLite rollback"),
    ("SQLiteWAL", "SQLite WAL"),
    ("Floor", "floor"),
    ("FlushFloor", "two-flush floor"),
]
ALIASES = {"SQLite": "SQLiteRollback"}
NAME = re.compile(r"^(?P<case>[A-Za-z]+)_(?P<system>[A-Za-z]+)/(?P<arg>\d+)(/|$)")
TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def load(path):
    with open(path) as handle:
        data = json.load(handle)
    runs, medians = {}, {}
    for entry in data.get("benchmarks", []):
        match = NAME.match(entry.get("run_name", entry["name"]))
        if not match:
            continue
        system = ALIASES.get(match["system"], match["system"])
        key = (match["case"], system, int(match["arg"]))
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                medians[key] = entry
        else:
            runs.setdefault(key, entry)
    runs.update(medians)
    return data.get("context", {}), runs


def micros(entry):
    if entry is None or entry.get("error_occurred"):
        return None
    return entry["real_time"] * TO_US[entry.get("time_unit", "ns")]


def fmt_time(us):
    if us is None:
        return "-"
    if us >= 100:
        return f"{us:,.0f}"
    if us >= 10:
        return f"{us:.1f}"
    if us >= 1:
        return f"{us:.2f}"
    return f"{us:.3f}"


def fmt_ratio(a, b):
    if a is None or b is None or b == 0:
        return "-"
    return f"{a / b:.2f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def cell(entry):
    if entry is not None and entry.get("error_occurred"):
        return "error: " + entry.get("error_message", "")
    return fmt_time(micros(entry))


def main_table(runs, out):
    out.append("Times in microseconds (wall clock, median of the repetitions).")
    out.append("")
    header = ["Case", "N"] + [title for _, title in SYSTEMS] + [
        "KVC/SQLite rollback", "KVC/SQLite WAL", "KVC/floor", "KVC/two-flush floor"]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for case, title, _ in CASES:
        args = sorted({arg for (c, _, arg) in runs if c == case})
        for arg in args:
            entries = {system: runs.get((case, system, arg)) for system, _ in SYSTEMS}
            times = {system: micros(entry) for system, entry in entries.items()}
            kvc = times["KVCache"]
            row = [title, f"{arg:,}"] + [cell(entries[s]) for s, _ in SYSTEMS]
            row += [fmt_ratio(kvc, times["SQLiteRollback"]), fmt_ratio(kvc, times["SQLiteWAL"]),
                    fmt_ratio(kvc, times["Floor"]), fmt_ratio(kvc, times["FlushFloor"])]
            out.append("| " + " | ".join(row) + " |")
    out.append("")


def contention_table(runs, out):
    systems = [s for s, _ in SYSTEMS if s != "FlushFloor"]
    args = sorted({arg for (c, _, arg) in runs if c == "Contention"})
    if not args:
        return
    out.append("Contention: P processes, 25 commits of distinct keys each to one subdomain;")
    out.append("commits per second over all processes, lost updates after all exit.")
    out.append("")
    titles = dict(SYSTEMS)
    header = ["P"] + [f"{titles[s]} commits/s" for s in systems] + [
        "KVC/SQLite rollback (time)", "KVC/SQLite WAL (time)", "KVC/floor (time)"] + [
        f"{titles[s]} lost" for s in systems]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for arg in args:
        entries = {s: runs.get(("Contention", s, arg)) for s in systems}
        times = {s: micros(e) for s, e in entries.items()}
        row = [str(arg)]
        for s in systems:
            e = entries[s]
            row.append("-" if times[s] is None else f"{e['commits_per_s']:,.0f}")
        kvc = times["KVCache"]
        row += [fmt_ratio(kvc, times["SQLiteRollback"]), fmt_ratio(kvc, times["SQLiteWAL"]),
                fmt_ratio(kvc, times["Floor"])]
        for s in systems:
            e = entries[s]
            row.append("-" if times[s] is None else
                       f"{e['lost_updates']:.0f}" + (f" ({e['failed_commits']:.0f} failed)"
                                                     if e.get("failed_commits") else ""))
        out.append("| " + " | ".join(row) + " |")
    out.append("")


def targets(runs, out, before=None):
    def t(case, system, arg, source=None):
        return micros((source or runs).get((case, system, arg)))

    checks = []
    for arg in (10, 100, 1000, 10000):
        r = ratio(t("ColdRead", "KVCache", arg), t("ColdRead", "SQLiteRollback", arg))
        checks.append((f"Cold read, {arg:,} keys: KVCache/SQLite < 1.0", r,
                       r is not None and r < 1.0))
    for arg in (10, 100, 1000, 10000):
        r = ratio(t("ColdRead", "KVCache", arg), t("ColdRead", "Floor", arg))
        checks.append((f"Cold read, {arg:,} keys: KVCache/floor <= 3.0", r,
                       r is not None and r <= 3.0))
    r = ratio(t("Enumerate", "KVCache", 1000), t("Enumerate", "Floor", 1000))
    checks.append(("Listing 1,000 subdomains: KVCache/floor <= 2.0", r, r is not None and r <= 2.0))
    for arg in (10, 100, 1000, 10000):
        r = ratio(t("Commit", "KVCache", arg), t("Commit", "SQLiteRollback", arg))
        checks.append((f"One-key commit, {arg:,} keys: KVCache/SQLite rollback < 1.0", r,
                       r is not None and r < 1.0))
    r = ratio(t("Commit", "KVCache", 100), t("Commit", "SQLiteWAL", 100))
    checks.append(("One-key commit, 100 keys: KVCache/SQLite WAL < 1.0", r,
                   r is not None and r < 1.0))
    for arg in (10, 100, 1000, 10000):
        r = ratio(t("Commit", "KVCache", arg), t("Commit", "FlushFloor", arg))
        checks.append((f"One-key commit, {arg:,} keys: KVCache/two-flush floor <= 1.2", r,
                       r is not None and r <= 1.2))
    kvc8, wal8 = runs.get(("Contention", "KVCache", 8)), runs.get(("Contention", "SQLiteWAL", 8))
    if kvc8 and wal8 and not kvc8.get("error_occurred") and not wal8.get("error_occurred"):
        r = kvc8["commits_per_s"] / wal8["commits_per_s"]
        checks.append(("Contention, 8 processes: KVCache commits/s / SQLite WAL >= 1.0", r,
                       r >= 1.0))
    for arg in sorted({a for (c, s, a) in runs if c == "Contention" and s == "KVCache"}):
        e = runs[("Contention", "KVCache", arg)]
        lost = None if e.get("error_occurred") else e.get("lost_updates")
        processes = "process" if arg == 1 else "processes"
        checks.append((f"Contention, {arg} {processes}: KVCache lost updates = 0", lost,
                       lost == 0))
    r = ratio(t("Bulk", "KVCache", 10000), t("Bulk", "KVCache", 1000))
    checks.append(("Bulk growth: KVCache 10,000 keys / 1,000 keys <= 10", r,
                   r is not None and r <= 10.0))
    if before:
        # The VM's run-to-run noise on these cases is about 10 per cent.
        for arg in sorted({a for (c, s, a) in runs if c == "WarmRead" and s == "KVCache"}):
            r = ratio(t("WarmRead", "KVCache", arg), t("WarmRead", "KVCache", arg, before))
            checks.append((f"Warm read, {arg:,} keys: now / before <= 1.1", r,
                           r is not None and r <= 1.1))

    out.append("Goals (judged from the figures above):")
    out.append("")
    out.append("| Goal | Measured | Met |")
    out.append("|---|---|---|")
    for text, value, met in checks:
        shown = "-" if value is None else (f"{value:.2f}" if isinstance(value, float)
                                            and not value.is_integer() else f"{value:g}")
        out.append(f"| {text} | {shown} | {'yes' if met else 'NO'} |")
    out.append("")
    return all(met for _, _, met in checks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--fs", default="", help="file system type of the benchmark root")
    parser.add_argument("--root", default="", help="folder the benchmark root was made in")
    parser.add_argument("--revision", default="", help="library revision measured")
    parser.add_argument("--before", default="",
                        help="results of an earlier revision, for the warm-read goal")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 3 when a target is not met")
    args = parser.parse_args()
    context, runs = load(args.results)
    if not runs:
        print(f"report.py: no KVCache benchmark figures in {args.results}", file=sys.stderr)
        return 1
    out = []
    where = ""
    if args.root:
        where = f", store and databases in {args.root}" + (f" ({args.fs})" if args.fs else "")
    out.append(f"Measured {context.get('date', '?')} on {context.get('host_name', '?')}: "
               f"{context.get('num_cpus', '?')} cores at {context.get('mhz_per_cpu', '?')} MHz"
               f"{where}.")
    if args.revision:
        out.append(f"Library revision: {args.revision}.")
    load_avg = context.get("load_avg")
    if load_avg:
        out.append("Load average at start: " + ", ".join(f"{x:.2f}" for x in load_avg) + ".")
    out.append("")
    main_table(runs, out)
    contention_table(runs, out)
    before = load(args.before)[1] if args.before else None
    met = targets(runs, out, before)
    print("\n".join(out))
    return 3 if args.check and not met else 0


if __name__ == "__main__":
    sys.exit(main())
