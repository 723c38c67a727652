#!/usr/bin/env python3
"""Mutation campaign on the Jet path: damaged copies of the 300-row 外商
sample go through `quorvane-cli convert`, and each outcome is counted.

Run by hand, never by CI:

    bench/jet-mutations.py                      # build/, 1,000 mutants, seed 1
    bench/jet-mutations.py --count 2000 --seed 7 --build build-mine --jobs 2

A mutant ends in one of these:
  clean load      exit 0, and the store holds the sample's 300 rows unchanged
  changed text    exit 0 with 300 rows, some text changed (a flipped byte in a
                  name: no damage that a reader can see; counted apart)
  reordered       exit 0 with the 300 rows unchanged in another order (two
                  data pages swapped: Jet pages carry no sequence; apart too)
  clear error     exit 1 with a message naming the file
  crash           the CLI died of a signal
  hang            the CLI did not finish within --timeout seconds
  partial         exit 0 with rows missing, added or blanked: a partial read
                  reported as success. Must be 0.
  column lost     exit 0 with a whole column NULL, garbled or moved (a damaged
                  definition). Must be 0.
  column renamed  exit 0 with a column under another name. Must be 0.

Wrong loads no reader can see, since Jet pages carry no checksum, are
counted apart and classified:
  changed text    exit 0 with 300 rows, values changed in a few rows (a
                  flipped byte inside a value)
  page copied     exit 0 with 300 rows, some twice and as many missing (a
                  data page copied over another that held as many rows)

Clear errors caused by the reader child crashing or hanging (the CLI kills
it and reports the file as damaged) are shown as well. Mutants that make
the CLI crash, hang or read in part are kept in --keep for a look.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

PAGE = 4096
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "tests", "fixtures", "jet", "waishang-jackcess-300.mdb")


def mutate(data: bytes, rng: random.Random) -> tuple[str, bytes]:
    """One damaged copy of data, and the name of the kind of damage."""
    b = bytearray(data)
    pages = len(b) // PAGE
    kind = rng.choice(
        [
            "flip bytes",
            "flip bytes in structure",
            "random int in structure",
            "zero a page",
            "page over another",
            "swap pages",
            "cut at a page",
            "cut anywhere",
            "change a row slot",
        ]
    )
    if kind == "flip bytes":
        for _ in range(rng.randint(1, 8)):
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
    elif kind == "flip bytes in structure":
        # Page 0 (header) to page 27 (usage map): catalog, definitions, maps.
        for _ in range(rng.randint(1, 4)):
            b[rng.randrange(28 * PAGE)] ^= 1 << rng.randrange(8)
    elif kind == "random int in structure":
        at = rng.randrange(28 * PAGE - 4)
        b[at : at + 4] = rng.getrandbits(32).to_bytes(4, "little")
    elif kind == "zero a page":
        p = rng.randrange(1, pages)
        b[p * PAGE : (p + 1) * PAGE] = bytes(PAGE)
    elif kind == "page over another":
        src, dst = rng.sample(range(1, pages), 2)
        b[dst * PAGE : (dst + 1) * PAGE] = data[src * PAGE : (src + 1) * PAGE]
    elif kind == "swap pages":
        x, y = rng.sample(range(1, pages), 2)
        b[x * PAGE : (x + 1) * PAGE], b[y * PAGE : (y + 1) * PAGE] = (
            data[y * PAGE : (y + 1) * PAGE],
            data[x * PAGE : (x + 1) * PAGE],
        )
    elif kind == "cut at a page":
        del b[rng.randrange(1, pages) * PAGE :]
    elif kind == "cut anywhere":
        del b[rng.randrange(PAGE, len(b)) :]
    elif kind == "change a row slot":
        p = rng.randrange(1, pages)
        rows = int.from_bytes(b[p * PAGE + 12 : p * PAGE + 14], "little")
        if rows and rows < 1000:
            at = p * PAGE + 14 + 2 * rng.randrange(rows)
            b[at : at + 2] = rng.getrandbits(16).to_bytes(2, "little")
        else:
            b[p * PAGE + 12 : p * PAGE + 14] = rng.getrandbits(16).to_bytes(2, "little")
    return kind, bytes(b)


def table_rows(store: str) -> tuple[list[str], list[tuple]]:
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        cursor = db.execute('SELECT * FROM "外商" ORDER BY rowid')
        return [d[0] for d in cursor.description], cursor.fetchall()


def run_one(cli: str, work: str, index: int, kind: str, data: bytes, reference, timeout: float):
    source = os.path.join(work, f"m{index}.mdb")
    target = os.path.join(work, f"m{index}.db")
    with open(source, "wb") as f:
        f.write(data)
    try:
        done = subprocess.run(
            [cli, "convert", source, target], capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        return index, kind, "hang", ""
    message = done.stderr.decode("utf-8", "replace").strip()
    try:
        if done.returncode < 0:
            return index, kind, "crash", message
        if done.returncode != 0:
            clear = source in message
            outcome = "clear error" if clear else "unclear error"
            return index, kind, outcome, message.splitlines()[-1] if message else ""
        names, rows = table_rows(target)
        reference_names, reference_rows = reference
        if names != reference_names:
            return index, kind, "column renamed", ", ".join(names)
        if len(rows) != len(reference_rows):
            return index, kind, "partial", f"{len(rows)} rows"
        if rows == reference_rows:
            return index, kind, "clean load", ""
        if sorted(rows, key=repr) == sorted(reference_rows, key=repr):
            return index, kind, "reordered", ""
        blank = any(all(v in (None, "") for v in row) for row in rows)
        if blank:
            return index, kind, "partial", "blank rows"
        changed = [i for i, (a, b) in enumerate(zip(rows, reference_rows)) if a != b]
        for column in range(len(names)):
            differ = sum(1 for a, b in zip(rows, reference_rows) if a[column] != b[column])
            if differ > len(rows) // 2:
                return index, kind, "column lost", names[column]
        if len(set(map(repr, rows))) < len(rows) and len(set(map(repr, reference_rows))) == len(
            reference_rows
        ):
            return index, kind, "page copied", f"{len(changed)} rows"
        return index, kind, "changed text", f"{len(changed)} rows"
    finally:
        for path in (source, target):
            if os.path.exists(path):
                os.remove(path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--keep", default=None, help="folder for mutants worth a look")
    args = parser.parse_args()

    cli = os.path.join(args.build, "bin", "quorvane-cli")
    if not os.access(cli, os.X_OK):
        sys.exit(f"{cli} is missing; build the project first")
    data = open(SAMPLE, "rb").read()
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory(prefix="jet-mutations-") as work:
        ref_store = os.path.join(work, "reference.db")
        subprocess.run([cli, "convert", SAMPLE, ref_store], check=True, capture_output=True)
        reference = table_rows(ref_store)
        assert len(reference[1]) == 300

        outcomes = collections.Counter()
        by_kind = collections.defaultdict(collections.Counter)
        reader_faults = collections.Counter()
        mutants = [mutate(data, rng) for _ in range(args.count)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = [
                pool.submit(run_one, cli, work, i, kind, m, reference, args.timeout)
                for i, (kind, m) in enumerate(mutants)
            ]
            for future in concurrent.futures.as_completed(futures):
                index, kind, outcome, note = future.result()
                outcomes[outcome] += 1
                by_kind[kind][outcome] += 1
                if outcome == "clear error":
                    if "异常退出" in note:
                        reader_faults["reader crashed (reported as damage)"] += 1
                    elif "无响应" in note:
                        reader_faults["reader hung (reported as damage)"] += 1
                if outcome in ("crash", "hang", "partial", "column lost", "column renamed",
                               "unclear error"):
                    print(f"mutant {index} ({kind}): {outcome} {note}", file=sys.stderr)
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        with open(os.path.join(args.keep, f"m{index}.mdb"), "wb") as f:
                            f.write(mutants[index][1])

    order = [
        "clean load",
        "clear error",
        "crash",
        "hang",
        "partial",
        "column lost",
        "column renamed",
        "changed text",
        "page copied",
        "reordered",
        "unclear error",
    ]
    print(f"{args.count} mutants of {os.path.basename(SAMPLE)}, seed {args.seed}\n")
    print("| outcome | mutants |\n|---|---:|")
    for outcome in order:
        print(f"| {outcome} | {outcomes[outcome]} |")
    for fault, n in sorted(reader_faults.items()):
        print(f"| (of the clear errors) {fault} | {n} |")
    print("\n| damage | " + " | ".join(order) + " |")
    print("|---|" + "---:|" * len(order))
    for kind in sorted(by_kind):
        print(f"| {kind} | " + " | ".join(str(by_kind[kind][o]) for o in order) + " |")
    detectable = ("partial", "column lost", "column renamed", "crash", "hang")
    return 1 if any(outcomes[o] for o in detectable) else 0


if __name__ == "__main__":
    sys.exit(main())
