#!/usr/bin/env python3
"""Times the program's jobs on generated inputs at several scales.

  run.py PROGRAM [SCALE ...] [--repeat N]

For each scale (source files; default 2000 8000 32000) the inputs are made by
gen.py in bench/work/SCALE (kept for later runs), then each job is run N times
(default 3) in that folder and its median time is shown:
  reports  prog.sym prog.dat -p p.txt -u u.txt -t t.txt -x r.xml
           (all four reports in one run)
  add      run1.dat ... run4.dat -a total.dat
  contents -l prog.sym prog.dat, its standard output going into the file
           .contents.out in the folder (removed afterwards)
  add-set  'set/*.dat' -a total.dat, the pattern expanded by the program
           itself into SCALE data files of one record each, added into a
           total.dat that exists beforehand as a copy of prog.dat
Per job and scale the table shows the size of the job's input files and of
the output it wrote, the time, the throughput in MB of input per second, the
peak resident memory of the process and its ratio to the input size, the
floor and the ratio of the time to the floor.

Before every run of a job its output files are removed, so that the job, like
the floor, writes fresh files (replacing a file costs the file system more
than writing a new one, and the floor never pays for that); add-set's target
is then copied afresh from prog.dat, outside the time.

The floor is the time plain tools take for the job's file traffic, run in the
same folder after the job, with the inputs and outputs in the page cache:
  sh -c 'cat INPUTS > /dev/null && cat OUTPUTS > .floor.out'
where INPUTS are the job's input files (for add-set the files of the set and
prog.dat, the bytes the target holds before the run) and OUTPUTS the files the
job wrote (reports: p.txt u.txt t.txt r.xml; add and add-set: total.dat;
contents: the saved standard output .contents.out), so that .floor.out, a
fresh file each time (removed before every run and at the end), receives the
same bytes the job wrote.  It is measured N times through the same memory
shim as the job, and the median is shown.

The pipe ratio compares, per scale, the XML report written to standard output
and piped into a consumer that discards it,
  sh -c 'PROGRAM prog.sym prog.dat -x - | cat > /dev/null'
with the same report written into a file,
  sh -c 'PROGRAM prog.sym prog.dat -x r.xml'
as the median of N runs each; above 1 the program pays for writing into a
pipe.

Last, per job, the growth of time per source file from the smallest to the
largest scale and the largest ratio of peak memory to input size.
"""
import glob
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME_PROGRAM = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
FLOOR_FILE = ".floor.out"
CONTENTS_FILE = ".contents.out"

# name, arguments, input files (a pattern stands for the files it matches),
# output files, file that receives standard output, file the first output is
# copied from before every run
JOBS = [
    ("reports", ["prog.sym", "prog.dat", "-p", "p.txt", "-u", "u.txt", "-t", "t.txt",
                 "-x", "r.xml"], ["prog.sym", "prog.dat"], ["p.txt", "u.txt", "t.txt", "r.xml"],
     None, None),
    ("add", ["run1.dat", "run2.dat", "run3.dat", "run4.dat", "-a", "total.dat"],
     ["run1.dat", "run2.dat", "run3.dat", "run4.dat"], ["total.dat"], None, None),
    ("contents", ["-l", "prog.sym", "prog.dat"], ["prog.sym", "prog.dat"], [CONTENTS_FILE],
     CONTENTS_FILE, None),
    ("add-set", ["set/*.dat", "-a", "total.dat"], ["set/*.dat", "prog.dat"], ["total.dat"],
     None, "prog.dat"),
]


def timed(argv, cwd, stdout_file=None):
    """Runs argv; returns (wall seconds, peak resident KiB, exit status).

    Standard output goes to stdout_file in cwd, else to /dev/null.  The peak is
    measured by a small exec shim (the system's time program when present): a
    child forked straight from this interpreter would count the interpreter's
    own memory as its peak."""
    shim = [TIME_PROGRAM, "-f", "%M", "-o", os.path.join(cwd, ".peak")] if TIME_PROGRAM else []
    out_path = os.path.join(cwd, stdout_file) if stdout_file else os.devnull
    start = time.perf_counter()
    with open(out_path, "wb") as out, open(os.devnull, "wb") as null:
        proc = subprocess.Popen(shim + argv, cwd=cwd, stdout=out, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    peak = usage.ru_maxrss
    if TIME_PROGRAM:
        with open(os.path.join(cwd, ".peak")) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, os.waitstatus_to_exitcode(status)


def remove(folder, name):
    try:
        os.remove(os.path.join(folder, name))
    except FileNotFoundError:
        pass


def expand(folder, names):
    """The names, each pattern among them replaced by the files it matches in folder."""
    return [f for name in names for f in sorted(glob.glob(name, root_dir=folder)) or [name]]


def floor_time(folder, inputs, outputs, repeat):
    """The median time of reading inputs and writing the bytes of outputs anew."""
    # The inputs go as arguments of their own: a set of thousands of names
    # would overflow the size one argument may have.
    command = 'cat "$@" > /dev/null && cat %s > %s' % (
        " ".join(map(shlex.quote, outputs)), FLOOR_FILE)
    times = []
    for _ in range(repeat):
        remove(folder, FLOOR_FILE)
        seconds, _, status = timed(["sh", "-c", command, "sh"] + inputs, folder)
        if status != 0:
            raise RuntimeError("floor command failed in %s: %s" % (folder, command))
        times.append(seconds)
    remove(folder, FLOOR_FILE)
    return statistics.median(times)


def fresh_runs(argv, folder, outputs, repeat, stdout_file=None, start=None):
    """Runs argv repeat times, each time after removing its output files and
    copying start, when given, to the first of them."""
    runs = []
    for _ in range(repeat):
        for name in outputs:
            remove(folder, name)
        if start:
            shutil.copyfile(os.path.join(folder, start), os.path.join(folder, outputs[0]))
        runs.append(timed(argv, folder, stdout_file))
    return runs


def shell_median(command, folder, repeat, outputs=()):
    """The median time of a shell command line; None when it fails."""
    runs = fresh_runs(["sh", "-c", command], folder, outputs, repeat)
    if any(r[2] != 0 for r in runs):
        return None
    return statistics.median(r[0] for r in runs)


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    repeat = 3
    if "--repeat" in args:
        k = args.index("--repeat")
        repeat = int(args[k + 1])
        del args[k:k + 2]
    program = os.path.abspath(args[0])
    scales = [int(a) for a in args[1:]] or [2000, 8000, 32000]

    results = {}
    pipes = {}
    print("%-9s %7s %9s %9s %9s %9s %10s %8s %9s %8s" % (
        "job", "scale", "input MB", "output MB", "time s", "MB/s", "peak MB", "mem/in",
        "floor s", "time/fl"))
    for scale in scales:
        folder = os.path.join(HERE, "work", str(scale))
        if not all(os.path.exists(os.path.join(folder, f)) for f in ("set", "zor.ini")):
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), folder, str(scale), "--set"],
                           check=True)
        for name, argv, inputs, outputs, stdout_file, start in JOBS:
            inputs = expand(folder, inputs)
            size = sum(os.path.getsize(os.path.join(folder, f)) for f in inputs)
            runs = fresh_runs([program] + argv, folder, outputs, repeat, stdout_file, start)
            bad = [r[2] for r in runs if r[2] != 0]
            if bad:
                print("%s at %d ended with status %d" % (name, scale, bad[0]))
                return 1
            out_size = sum(os.path.getsize(os.path.join(folder, f)) for f in outputs)
            floor = floor_time(folder, inputs, outputs, repeat)
            if stdout_file:
                remove(folder, stdout_file)
            seconds = statistics.median(r[0] for r in runs)
            peak = max(r[1] for r in runs) / 1024.0
            mb = size / 1e6
            results[(name, scale)] = (seconds, peak, mb)
            print("%-9s %7d %9.1f %9.1f %9.3f %9.1f %10.1f %8.2f %9.3f %8.1f" % (
                name, scale, mb, out_size / 1e6, seconds, mb / seconds, peak, peak / mb,
                floor, seconds / floor))
        quoted = shlex.quote(program)
        piped = shell_median(quoted + " prog.sym prog.dat -x - | cat > /dev/null", folder, repeat)
        filed = shell_median(quoted + " prog.sym prog.dat -x r.xml", folder, repeat, ["r.xml"])
        if piped is None or filed is None:
            print("the XML report at %d failed" % scale)
            return 1
        pipes[scale] = (filed, piped)

    print()
    print("%-9s %7s %9s %9s %9s" % ("XML", "scale", "file s", "pipe s", "pipe/file"))
    for scale in scales:
        filed, piped = pipes[scale]
        print("%-9s %7d %9.3f %9.3f %9.2f" % ("reports", scale, filed, piped, piped / filed))
    if len(scales) > 1:
        small, large = min(scales), max(scales)
        print()
        for name, *_ in JOBS:
            t_small = results[(name, small)][0] / small
            t_large = results[(name, large)][0] / large
            worst_mem = max(results[(name, s)][1] / results[(name, s)][2] for s in scales)
            print("%-9s time per source file %d -> %d: %+.0f %%; peak memory at most %.2f x input"
                  % (name, small, large, (t_large / t_small - 1) * 100, worst_mem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
