#!/usr/bin/env python3
"""Times the program's jobs on generated inputs at three scales.

  run.py PROGRAM [SCALE ...] [--repeat N]

For each scale (source files; default 2000 8000 32000) the inputs are made by
gen.py in bench/work/SCALE (kept for later runs), then each job is run N times
(default 3) and its median time is shown:
  reports  prog.sym prog.dat -p -u -t -x (all four reports in one run)
  add      run1.dat ... run4.dat -a total.dat
  contents -l prog.sym prog.dat
with the size of the job's input files, the throughput in MB of input per
second, the peak resident memory of the process, and the time a plain read of
the same files takes (cat > /dev/null) as the floor.  Last, per job, the growth
of time per source file and the largest ratio of peak memory to input size.
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME_PROGRAM = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

JOBS = [
    ("reports", ["prog.sym", "prog.dat", "-p", "p.txt", "-u", "u.txt", "-t", "t.txt",
                 "-x", "r.xml"], ["prog.sym", "prog.dat"]),
    ("add", ["run1.dat", "run2.dat", "run3.dat", "run4.dat", "-a", "total.dat"],
     ["run1.dat", "run2.dat", "run3.dat", "run4.dat"]),
    ("contents", ["-l", "prog.sym", "prog.dat"], ["prog.sym", "prog.dat"]),
]


def timed(argv, cwd):
    """Runs argv; returns (wall seconds, peak resident KiB, exit status).

    The peak is measured by a small exec shim (the system's time program when
    present): a child forked straight from this interpreter would count the
    interpreter's own memory as its peak."""
    shim = [TIME_PROGRAM, "-f", "%M", "-o", os.path.join(cwd, ".peak")] if TIME_PROGRAM else []
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(shim + argv, cwd=cwd, stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    peak = usage.ru_maxrss
    if TIME_PROGRAM:
        with open(os.path.join(cwd, ".peak")) as f:
            peak = int(f.read().split()[-1])
    return seconds, peak, os.waitstatus_to_exitcode(status)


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
    print("%-9s %7s %9s %9s %9s %10s %9s %8s" % ("job", "scale", "input MB", "time s",
                                                "MB/s", "peak MB", "floor s", "mem/in"))
    for scale in scales:
        folder = os.path.join(HERE, "work", str(scale))
        if not os.path.exists(os.path.join(folder, "zor.ini")):
            subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), folder, str(scale)],
                           check=True)
        for name, argv, inputs in JOBS:
            size = sum(os.path.getsize(os.path.join(folder, f)) for f in inputs)
            floor = statistics.median(
                timed(["sh", "-c", "cat %s > /dev/null" % " ".join(inputs)], folder)[0]
                for _ in range(repeat))
            runs = [timed([program] + argv, folder) for _ in range(repeat)]
            bad = [r[2] for r in runs if r[2] != 0]
            if bad:
                print("%s at %d ended with status %d" % (name, scale, bad[0]))
                return 1
            seconds = statistics.median(r[0] for r in runs)
            peak = max(r[1] for r in runs) / 1024.0
            mb = size / 1e6
            results[(name, scale)] = (seconds, peak, mb)
            print("%-9s %7d %9.1f %9.3f %9.1f %10.1f %9.3f %8.2f" % (
                name, scale, mb, seconds, mb / seconds, peak, floor, peak / mb))
    if len(scales) > 1:
        small, large = min(scales), max(scales)
        print()
        for name, _, _ in JOBS:
            t_small = results[(name, small)][0] / small
            t_large = results[(name, large)][0] / large
            worst_mem = max(results[(name, s)][1] / results[(name, s)][2] for s in scales)
            print("%-9s time per source file %d -> %d: %+.0f %%; peak memory at most %.2f x input"
                  % (name, small, large, (t_large / t_small - 1) * 100, worst_mem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
