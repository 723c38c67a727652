#!/usr/bin/env python3
"""Mutation campaign against the program's own store, run by hand (never in CI).

Builds a demo store of 20,000 enterprises, derives mutants from it as damage
and interrupted writers would, and searches each one with
`quorvane-cli search --company %` (every row). Each run is sorted into:

  clean       exit 0 and exactly the rows of the intact store
  error       exit 1 with a message on stderr and nothing on stdout
  late error  exit 1 with a message, after some rows were printed
  crash       killed by a signal, or any other exit status
  hang        no answer within the time limit
  partial     exit 0 with fewer or more rows, blank rows, rows moved or
              repeated, or many rows changed: a failure in every figure
  text        exit 0 with every row in place, a few of them with changed text
              (a flipped byte inside a name: damage no reader can see)

It also checks that no run changed the mutant or left a file beside it.

Usage:
  bench/store-mutations.py [--build build] [--count 1000] [--seed 1] [--jobs 2]
                           [--keep DIR]

Needs python3 (with its sqlite3 module) and a built tree (quorvane-cli and
quorvane-demodb). Prints Markdown; about 10 minutes for 1,000 mutants on one core.
"""

import argparse
import collections
import concurrent.futures
import csv
import hashlib
import io
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

ROWS = 20000
PAGE_LEAF_TABLE = 0x0D
PAGE_INTERIOR_TABLE = 0x05
PAGE_TYPES = (0x02, 0x05, 0x0A, 0x0D)
NAMED_COLUMNS = 10
TIME_LIMIT = 30


def page_size(data):
    size = int.from_bytes(data[16:18], "big")
    return 65536 if size == 1 else size


def pages_of_type(data, types):
    size = page_size(data)
    return [p for p in range(1, len(data) // size) if data[p * size] in types]


# Each mutation takes the intact bytes and a random generator, and returns
# the bytes of the mutant and, for interrupted writers, the files beside it.

def flip_bytes(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 40)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    return bytes(data), {}


def damage_one_page(data, rng):
    data = bytearray(data)
    size = page_size(data)
    page = rng.randrange(len(data) // size)
    start = page * size + (100 if page == 0 else 0)
    # The page header and cell pointers are where structure lives.
    for _ in range(rng.randint(1, 8)):
        data[start + rng.randrange(min(64, size - 100))] = rng.randrange(256)
    return bytes(data), {}


def swap_pages(data, rng):
    data = bytearray(data)
    size = page_size(data)
    leaves = pages_of_type(data, (PAGE_LEAF_TABLE,))
    pool = leaves if rng.random() < 0.7 and len(leaves) > 2 else list(range(1, len(data) // size))
    a, b = rng.sample(pool, 2)
    pa, pb = data[a * size:(a + 1) * size], data[b * size:(b + 1) * size]
    data[a * size:(a + 1) * size], data[b * size:(b + 1) * size] = pb, pa
    return bytes(data), {}


def duplicate_page(data, rng):
    data = bytearray(data)
    size = page_size(data)
    leaves = pages_of_type(data, (PAGE_LEAF_TABLE,))
    a, b = rng.sample(leaves, 2)
    data[b * size:(b + 1) * size] = data[a * size:(a + 1) * size]
    return bytes(data), {}


def zero_page(data, rng):
    data = bytearray(data)
    size = page_size(data)
    page = rng.randrange(1, len(data) // size)
    data[page * size:(page + 1) * size] = bytes(size)
    return bytes(data), {}


def change_page_type(data, rng):
    data = bytearray(data)
    size = page_size(data)
    pages = pages_of_type(data, PAGE_TYPES)
    page = rng.choice(pages)
    data[page * size] = rng.choice([t for t in PAGE_TYPES + (0x00, 0x01) if t != data[page * size]])
    return bytes(data), {}


def truncate(data, rng):
    size = page_size(data)
    if rng.random() < 0.5:
        return data[:rng.randrange(1, len(data) // size) * size], {}
    return data[:rng.randrange(100, len(data))], {}


def header_field(data, rng):
    data = bytearray(data)
    # Page count, first freelist page, freelist count, schema cookie, format,
    # text encoding, the version-valid-for number, reserved bytes per page.
    field = rng.choice([(28, 4), (32, 4), (36, 4), (40, 4), (44, 4), (56, 4), (92, 4), (20, 1),
                        (18, 1), (19, 1), (21, 1)])
    offset, width = field
    value = rng.randrange(256 ** width)
    data[offset:offset + width] = value.to_bytes(width, "big")
    return bytes(data), {}


def change_text(data, rng):
    # A byte inside a company name changed for another letter: the table is
    # whole and valid, only that text differs.
    data = bytearray(data)
    marker = "有限公司".encode()
    hits = []
    start = rng.randrange(len(data) // 2)
    while len(hits) < 50:
        at = data.find(marker, start)
        if at < 0:
            break
        hits.append(at)
        start = at + 1
    at = rng.choice(hits)
    data[at:at + 3] = "无".encode()
    return bytes(data), {}


def interrupted_writer(data, rng, wal):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "store.db")
        with open(path, "wb") as f:
            f.write(data)
        db = sqlite3.connect(path, isolation_level=None)
        step = rng.randint(2, 7)
        statement = rng.choice([
            f"DELETE FROM 外商 WHERE rowid % {step} = 0",
            f"UPDATE 外商 SET 公司名称 = 公司名称 || '（已迁）' WHERE rowid % {step} = 1",
            f"INSERT INTO 外商 SELECT * FROM 外商 WHERE rowid % {step * 3} = 0",
        ])
        if wal:
            db.execute("PRAGMA journal_mode = WAL")
            db.execute("PRAGMA wal_autocheckpoint = 0")
            db.execute(statement)
            beside = {"-wal": open(path + "-wal", "rb").read()}
        else:
            db.execute("PRAGMA cache_size = 2")
            db.execute("BEGIN")
            db.execute(statement)
            beside = {"-journal": open(path + "-journal", "rb").read()}
        mutant = open(path, "rb").read()
        if not wal:
            db.execute("ROLLBACK")
        db.close()
    return mutant, beside


def hot_journal(data, rng):
    return interrupted_writer(data, rng, wal=False)


def wal_frames(data, rng):
    return interrupted_writer(data, rng, wal=True)


def empty_wal(data, rng):
    # A log with no frames beside an intact store: nothing is missing.
    return data, {"-wal": b"" if rng.random() < 0.5 else b"\x37\x7f\x06\x82" + bytes(28)}


MUTATIONS = [
    (flip_bytes, 20), (damage_one_page, 12), (swap_pages, 10), (duplicate_page, 8),
    (zero_page, 8), (change_page_type, 8), (truncate, 8), (header_field, 10),
    (change_text, 6), (hot_journal, 4), (wal_frames, 4), (empty_wal, 2),
]


def parse_rows(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    return rows[1:] if rows else []


def classify(rows, reference):
    if len(rows) != len(reference):
        return "partial"
    if any(all(value == "" for value in row[:NAMED_COLUMNS]) for row in rows):
        return "partial"
    changed = [i for i, row in enumerate(rows) if row != reference[i]]
    if not changed:
        return "clean"
    where = {tuple(row): i for i, row in enumerate(reference)}
    moved = any(where.get(tuple(rows[i]), i) != i for i in changed)
    # More rows changed than one page holds is no flipped byte in a name.
    return "partial" if moved or len(changed) > 40 else "text"


def run_one(args):
    index, mutation, seed, pristine, cli, root, reference = args
    kind = mutation.__name__
    mutant, beside = mutation(pristine, random.Random(seed))
    directory = os.path.join(root, f"m{index:05d}")
    os.makedirs(directory)
    store = os.path.join(directory, "zoradu.dll")
    with open(store, "wb") as f:
        f.write(mutant)
    for suffix, content in beside.items():
        with open(store + suffix, "wb") as f:
            f.write(content)
    before = {name: hashlib.sha256(open(os.path.join(directory, name), "rb").read()).digest()
              for name in os.listdir(directory)}
    try:
        run = subprocess.run([cli, "search", "--db", store, "--company", "%"],
                             capture_output=True, timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        outcome, detail = "hang", ""
    else:
        out = run.stdout.decode("utf-8", "replace")
        err = run.stderr.decode("utf-8", "replace").strip()
        detail = err.splitlines()[-1] if err else ""
        if run.returncode == 0:
            outcome = classify(parse_rows(out), reference)
        elif run.returncode == 1 and err:
            outcome = "error" if not out else "late error"
        else:
            outcome = "crash"
    after = {name: hashlib.sha256(open(os.path.join(directory, name), "rb").read()).digest()
             for name in os.listdir(directory)}
    shutil.rmtree(directory)
    return index, kind, outcome, detail, after != before, mutant


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", help="copy the mutants of partial, crash and hang runs here")
    options = parser.parse_args()

    bin_dir = os.path.join(options.build, "bin")
    cli = os.path.abspath(os.path.join(bin_dir, "quorvane-cli"))
    root = tempfile.mkdtemp(prefix="store-mutations-")
    pristine_path = os.path.join(root, "pristine.db")
    subprocess.run([os.path.join(bin_dir, "quorvane-demodb"), "--rows", str(ROWS), pristine_path],
                   check=True, capture_output=True)
    pristine = open(pristine_path, "rb").read()
    first = subprocess.run([cli, "search", "--db", pristine_path, "--company", "%"],
                           capture_output=True, check=True)
    reference = parse_rows(first.stdout.decode("utf-8"))
    assert len(reference) == ROWS, len(reference)

    rng = random.Random(options.seed)
    kinds = [m for m, weight in MUTATIONS for _ in range(weight)]
    jobs = []
    for index in range(options.count):
        jobs.append((index, rng.choice(kinds), rng.getrandbits(64), pristine, cli, root,
                     reference))

    outcomes = ["clean", "error", "late error", "crash", "hang", "partial", "text"]
    table = collections.defaultdict(collections.Counter)
    modified = 0
    notes = collections.Counter()
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for index, kind, outcome, detail, changed, mutant in pool.map(run_one, jobs):
            table[kind][outcome] += 1
            modified += changed
            if outcome == "error":
                notes[detail.split("：")[1] if "：" in detail else detail] += 1
            if outcome in ("partial", "crash", "hang", "late error"):
                print(f"<!-- mutant {index} ({kind}): {outcome} {detail} -->", file=sys.stderr)
                if options.keep:
                    os.makedirs(options.keep, exist_ok=True)
                    with open(os.path.join(options.keep, f"m{index:05d}-{kind}.db"), "wb") as f:
                        f.write(mutant)

    print(f"Store mutation campaign: {options.count} mutants of a {ROWS:,}-row demo store, "
          f"seed {options.seed}, `quorvane-cli search --company %`.\n")
    print("| mutation | " + " | ".join(outcomes) + " |")
    print("|---|" + "---:|" * len(outcomes))
    total = collections.Counter()
    for kind in sorted(table):
        total.update(table[kind])
        print(f"| {kind} | " + " | ".join(str(table[kind][o]) for o in outcomes) + " |")
    print("| **all** | " + " | ".join(f"**{total[o]}**" for o in outcomes) + " |")
    print(f"\nMutants changed or with a file left beside them: {modified}")
    print("\nMost frequent error causes:\n")
    for cause, count in notes.most_common(8):
        print(f"- {count}: {cause[:100]}")
    shutil.rmtree(root)


if __name__ == "__main__":
    main()
