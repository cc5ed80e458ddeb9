#!/usr/bin/env python3
"""Builds the seed corpora in fuzz/seeds/ from the fixtures of the end-to-end
cases (symbol files, data-file descriptions, configuration and options files),
plus one data file that matches the harness's fixed symbol file.

  fuzz/make_seeds.py
"""
import glob
import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATGEN = os.path.join(ROOT, "tests", "tools", "datgen.py")
LIMIT = 8192

MATCHING_DAT = """\
record
name a.c
time 1649427467
id 0x1234abcd
upd 1
start 3
jump 3
cond 2 0 1
"""


def save(target, data):
    if not data or len(data) > LIMIT:
        return
    folder = os.path.join(HERE, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def build_dat(desc_text):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.dat")
        r = subprocess.run([sys.executable, DATGEN, "build", "-", out], input=desc_text,
                           capture_output=True)
        if r.returncode != 0 or not os.path.exists(out):
            return None
        return read(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    cases = sorted(glob.glob(os.path.join(ROOT, "tests", "cli", "*", "*")))
    for case in cases:
        files = [f for f in glob.glob(os.path.join(case, "in", "**"), recursive=True)
                 if os.path.isfile(f)]
        syms = [read(f) for f in files if f.lower().endswith(".sym")]
        dats = [build_dat(read(f)) for f in files if f.endswith(".desc")]
        dats = [d for d in dats if d]
        for f in files:
            base = os.path.basename(f)
            if base.endswith(".ini"):
                save("conf", read(f))
            elif not base.endswith((".sym", ".desc", ".dat")):
                save("opts", read(f))
        for s in syms:
            save("sym", s)
        for d in dats:
            save("dat", d)
        for k, s in enumerate(syms):
            d = dats[k % len(dats)] if dats else b""
            for pick in (4 + 8 * (k % 2), 3 + 16 + 32 * (k % 2)):
                save("report", bytes([pick]) + s + b"\0" + d)
    save("dat", build_dat(MATCHING_DAT.encode()))
    save("opts", b"-p out.lst a.sym\n# comment\n\"quoted name\" @nested\n")
    save("conf", b"TICK = 4\n[sec]\nNOTE1 = \"a b\"\nNOTE2 + $(HOME)\\\n more\n")
    for target in ("opts", "conf", "sym", "dat", "report"):
        folder = os.path.join(HERE, "seeds", target)
        print(target, len(os.listdir(folder)) if os.path.isdir(folder) else 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
