#!/usr/bin/env python3
r"""Shows that no job of the fuzz harness writes outside its scratch folder.

  test_confine.py HARNESS

Options files for the harness's opts target name reports (-p -u -t -x) and
adding targets (-a with a .dat and with a .sym target) by absolute path, once
with "/" and once with "\" separators: new files in a folder outside/ that must
stay empty, and existing files in a folder kept/ that must stay as they were.
Each such job must end with the program's own error for a file it cannot
create. The same options with a plain name, inside the scratch folder, must
run through (status 0). Afterwards no scratch folder of the harness may remain
under its TMPDIR.
Exits with 77 (skipped) where the kernel cannot confine the job.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATGEN = os.path.join(os.path.dirname(HERE), "tools", "datgen.py")
SKIPPED = 77
KEPT = b"left alone\n"
KEPT_NAMES = ["r", "r.dat", "r.sym"]

DAT_DESC = b"""\
record
name a.c
time 1649427467
id 0x1234abcd
upd 1
start 3
jump 3
cond 2 0 1
"""

# Options-file lines, {name} being the output (given a suffix, if any), {dat}
# the input data file.
JOBS = [
    ("a.sym -p {name}", ""),
    ("a.sym -u {name}", ""),
    ("a.sym -t {name}", ""),
    ("a.sym -x {name}", ""),
    ("{dat} -a {name}", ".dat"),
    ("a.sym -a {name}", ".sym"),
]


def quoted(path):
    return '"' + path + '"'


def run(harness, tmpdir, scratch, options, index):
    """Runs the opts target on one options file; returns (status, stderr)."""
    path = os.path.join(scratch, "input%d" % index)
    with open(path, "w") as f:
        f.write(options + "\n")
    env = dict(os.environ, TMPDIR=tmpdir)
    r = subprocess.run([harness, "opts", path], env=env, capture_output=True, timeout=30)
    return r.returncode, r.stderr.decode("latin-1")


def main():
    harness = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="vivizur-confine-")
    failures = []
    try:
        tmpdir = os.path.join(scratch, "tmp")
        outside = os.path.join(scratch, "outside")
        kept = os.path.join(scratch, "kept")
        for folder in (tmpdir, outside, kept):
            os.mkdir(folder)
        for name in KEPT_NAMES:
            with open(os.path.join(kept, name), "wb") as f:
                f.write(KEPT)
        dat = os.path.join(scratch, "in.dat")
        subprocess.run([sys.executable, DATGEN, "build", "-", dat], input=DAT_DESC, check=True)

        runs = 0
        for job, suffix in JOBS:
            runs += 1
            options = job.format(name="r" + suffix, dat=quoted(dat))
            status, err = run(harness, tmpdir, scratch, options, runs)
            if status == 2 and "cannot be confined" in err:
                print("skipped: " + err.strip())
                return SKIPPED
            if status != 0:
                failures.append("%s: status %d, %s" % (options, status, err.strip()))

        names = [os.path.join(outside, "r"), os.path.join(kept, "r")]
        for job, suffix in JOBS:
            for name in names:
                for sep in ("/", "\\"):
                    runs += 1
                    options = job.format(name=quoted(name + suffix), dat=quoted(dat))
                    options = options.replace("/", sep)
                    status, err = run(harness, tmpdir, scratch, options, runs)
                    lines = err.splitlines()
                    if (status != 1 or len(lines) != 1 or
                            "error 8: Cannot create file" not in lines[0] or
                            not lines[0].endswith("Permission denied")):
                        failures.append("%s: status %d, %s" % (options, status, err.strip()))

        if os.listdir(outside):
            failures.append("written outside: %s" % sorted(os.listdir(outside)))
        if sorted(os.listdir(kept)) != KEPT_NAMES:
            failures.append("written beside kept files: %s" % sorted(os.listdir(kept)))
        for name in KEPT_NAMES:
            with open(os.path.join(kept, name), "rb") as f:
                if f.read() != KEPT:
                    failures.append("kept/%s was changed" % name)
        if os.listdir(tmpdir):
            failures.append("scratch folders left: %s" % sorted(os.listdir(tmpdir)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
