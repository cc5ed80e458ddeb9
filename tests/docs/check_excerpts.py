#!/usr/bin/env python3
"""Checks that what the README and docs/ quote as output is the program's own.

  check_excerpts.py PROGRAM TOP

TOP is the top folder of the checkout. The check lays out a scratch folder as
the checkout looks to a reader (build/vivizur, examples/, tests/tools/) and
runs there, as one shell script from the top folder:
  - the README's command blocks ("```sh") that run the program built in
    build/ or the data-file tool, in their order, in one shell as a reader
    types them (the build itself, the test command and commands for an
    installed vivizur are not run);
  - the runs of RUNS, the example's other reports and messages that the
    documents quote, and its symbol file, of which the README quotes a
    description.
Every fenced block without a language in README.md and docs/*.md quotes
output: it must stand whole, from the start of a line, in what these runs
wrote to standard output or to standard error, the local time of the run
masked as the end-to-end cases mask it ("Www Mmm dd hh:mm:ss yyyy"). Blocks
that quote another program (the test command's list of skipped cases) begin
with a line of NOT_PROGRAM_OUTPUT.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The end-to-end cases' masking of the current time.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cli"))
from run_case import mask  # noqa: E402

NOT_PROGRAM_OUTPUT = ("Skipped cases and why:",)
FENCE = re.compile(r"^```(\S*)\s*$")

# Runs besides the README's command blocks, in the folder examples/ of the
# scratch copy (the example's zor.ini is read), as the documents quote them.
RUNS = [
    "../build/vivizur -p -",
    "../build/vivizur -u -",
    "../build/vivizur -t -",
    "../build/vivizur -x -",
    "../build/vivizur -fmcdc -p -",
    "../build/vivizur -fc -p -",
    "../build/vivizur -nf '*.c' -p -",
    "../build/vivizur -l VOV.sym VOV.dat",
    "../build/vivizur -L VOV.sym VOV.dat",
    "../build/vivizur -h",
    "../build/vivizur -V",
    "../build/vivizur -v",
    "../build/vivizur -nhe",
    # The example's symbol file, whose lines for main.c the README quotes.
    "cat VOV.sym",
    # The README's first record, named after no source file of the example.
    "sed 's/main.c/nosuch.c/' ../try/run1.txt > nosuch.txt"
    " && python3 ../tests/tools/datgen.py build nosuch.txt run1.dat"
    " && ../build/vivizur -onlycf -p - VOV.sym run1.dat",
]


def blocks(path):
    """The fenced blocks of a Markdown file: (language, text, line number)."""
    found = []
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        i = start
        while i < len(lines) and lines[i] != "```":
            i += 1
        found.append((m.group(1), "\n".join(lines[start:i]) + "\n", start))
        i += 1
    return found


def runnable(text):
    """A command block of the README that runs in the scratch copy."""
    return ("../build/vivizur" in text or "datgen.py build" in text) and "cmake" not in text


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    top = os.path.abspath(sys.argv[2])
    documents = [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs", "*.md")))

    # One shell, as a reader types the blocks one after another from the top
    # folder: a block may go on where the one before left (cd try).
    script = ["set -e", "cd \"$TOP\""]
    readme_runs = 0
    for lang, text, _ in blocks(documents[0]):
        if lang == "sh" and runnable(text):
            script.append(text)
            readme_runs += 1
    # Some runs end with an error on purpose.
    script.append("set +e")
    for run in RUNS:
        script += ["cd \"$TOP/examples\"", run]

    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C"}
    os.environ["TZ"] = "UTC"
    time.tzset()
    with tempfile.TemporaryDirectory(prefix="vivizur-docs-") as scratch:
        os.mkdir(os.path.join(scratch, "build"))
        shutil.copy(program, os.path.join(scratch, "build", "vivizur"))
        shutil.copytree(os.path.join(top, "examples"), os.path.join(scratch, "examples"))
        shutil.copytree(os.path.join(top, "tests", "tools"), os.path.join(scratch, "tests", "tools"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        env["TOP"] = scratch
        start = time.time()
        r = subprocess.run(["bash", "-c", "\n".join(script)], cwd=scratch, env=env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        end = time.time()
    streams = {"standard output": b"\n" + mask(r.stdout, start, end),
               "standard error": b"\n" + mask(r.stderr, start, end)}
    if r.returncode != 0:
        # Only a command block of the README can fail the script.
        print("a command block of the README failed:\n%s" % r.stderr.decode("latin-1"))
        return 1

    failures = []
    checked = 0
    for path in documents:
        for lang, text, line in blocks(path):
            if lang != "" or text.startswith(NOT_PROGRAM_OUTPUT):
                continue
            checked += 1
            want = b"\n" + text.encode("latin-1")
            if not any(want in data for data in streams.values()):
                failures.append("%s:%d: this block is not in the output:\n%s"
                                % (os.path.relpath(path, top), line, text))
    for f in failures:
        print(f)
    if readme_runs == 0 or checked == 0:
        print("no command block of the README ran, or no output block was found")
        return 1
    if failures:
        return 1
    print("ok: %d output blocks found in the output of %d README command blocks and %d runs"
          % (checked, readme_runs, len(RUNS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
