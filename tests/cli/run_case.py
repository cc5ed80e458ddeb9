#!/usr/bin/env python3
"""Runs one end-to-end case of the program and compares what it did.

A case is a folder:
  args      one argument per line (an empty line is an empty argument)
  env       optional NAME=value lines added to the run's environment
  in/       optional files copied into the scratch folder the program runs in
  setup     optional shell script run in the scratch folder first
  stdout, stderr, status
            what the run must print and its exit status (a missing file means
            empty output, status 0)
  files/    optional files that must exist afterwards with exactly this content
  check     optional shell script run in the scratch folder afterwards; its
            standard output must equal check.out.  A check that ends with
            status 77 skips the case (what it printed says why), for a
            machine that cannot do what the case needs.
  needs     optional names of programs that setup or check run (blanks or
            line ends between them); where one is not found on PATH, the
            case is skipped before anything of it runs, saying
            "NAME is not installed"

Every process of a case (setup, the run, check) starts with the default
action for every signal, none blocked, and the file-creation mask 022,
whatever the test command was started with: a case that needs another
action or mask sets it itself.

The current local time, in the 24-character form the program prints, is
replaced by "Www Mmm dd hh:mm:ss yyyy" in everything compared.  Scripts see
VIVIZUR (the program), DATGEN (the data-file tool), TOOLS (the folder of
both and of locks.py, which shows and takes the program's locks), CASE (the
folder) and,
where the test command gives it, PAUSE_LIB (tests/tools/pause.cpp built: a
library to preload into the program to hold it at a chosen call).

  run_case.py PROGRAM CASE_DIR [--update]
--update writes what the run did as the expected results (read them before
committing: they become what the case expects).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIME_MASK = b"Www Mmm dd hh:mm:ss yyyy"
SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
DATGEN = os.path.join(TOOLS, "datgen.py")


def usual_start():
    """Gives the process about to start the default action for every signal
    and the usual file-creation mask.

    A test command started in the background of a script ignores SIGINT and
    SIGQUIT, one under nohup SIGHUP, and ignored signals pass on to every
    process started: a shell cannot take that back (trap - does nothing for a
    signal ignored at its start), and a program may rightly keep it. A user's
    mask of 077 would close the files a case prepares for another user. So
    the harness resets both for every process of a case, that a case's result
    does not depend on how the test command was started.
    """
    os.umask(0o022)
    for sig in signal.valid_signals():
        if sig not in (signal.SIGKILL, signal.SIGSTOP):
            try:
                signal.signal(sig, signal.SIG_DFL)
            except (OSError, ValueError):
                pass
    signal.pthread_sigmask(signal.SIG_SETMASK, set())


def asctime_bytes(seconds):
    return time.asctime(time.localtime(seconds)).encode()


def mask(data, start, end):
    for t in range(int(start) - 1, int(end) + 2):
        data = data.replace(asctime_bytes(t), TIME_MASK)
    return data


def read(path, default=b""):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def show(data):
    return data.decode("latin-1")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    case = os.path.abspath(sys.argv[2])
    update = "--update" in sys.argv[3:]

    args_text = read(os.path.join(case, "args")).decode("latin-1")
    args = args_text.split("\n")
    if args and args[-1] == "":
        args.pop()

    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C",
           "VIVIZUR": program, "DATGEN": DATGEN, "TOOLS": TOOLS, "CASE": case}
    if os.environ.get("PAUSE_LIB"):
        env["PAUSE_LIB"] = os.environ["PAUSE_LIB"]
    for line in read(os.path.join(case, "env")).decode("latin-1").splitlines():
        if "=" in line:
            name, value = line.split("=", 1)
            env[name] = value
    os.environ["TZ"] = env["TZ"]
    time.tzset()

    for tool in read(os.path.join(case, "needs")).decode("latin-1").split():
        if shutil.which(tool, path=env["PATH"]) is None:
            print("skipped: %s is not installed" % tool)
            return SKIPPED

    failures = []
    with tempfile.TemporaryDirectory(prefix="vivizur-cli-") as scratch:
        if os.path.isdir(os.path.join(case, "in")):
            shutil.copytree(os.path.join(case, "in"), scratch, dirs_exist_ok=True, symlinks=True)
        if os.path.exists(os.path.join(case, "setup")):
            r = subprocess.run(["bash", os.path.join(case, "setup")], cwd=scratch, env=env,
                               capture_output=True, preexec_fn=usual_start)
            if r.returncode != 0:
                print("setup failed:\n" + show(r.stdout + r.stderr))
                return 1

        start = time.time()
        r = subprocess.run([program] + args, cwd=scratch, env=env, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=120, preexec_fn=usual_start)
        end = time.time()
        got = {"stdout": mask(r.stdout, start, end), "stderr": mask(r.stderr, start, end),
               "status": b"%d\n" % r.returncode}

        files_dir = os.path.join(case, "files")
        got_files = {}
        if os.path.isdir(files_dir):
            for root, _, names in os.walk(files_dir):
                for name in names:
                    rel = os.path.relpath(os.path.join(root, name), files_dir)
                    got_files[rel] = mask(read(os.path.join(scratch, rel), None) or b"<missing>",
                                          start, end)

        check_out = None
        if os.path.exists(os.path.join(case, "check")):
            c = subprocess.run(["bash", os.path.join(case, "check")], cwd=scratch, env=env,
                               capture_output=True, preexec_fn=usual_start)
            # The check's own runs stamp the times while it runs.
            check_out = mask(c.stdout + c.stderr, start, time.time())
            if c.returncode == SKIPPED:
                print("skipped: " + show(check_out))
                return SKIPPED

        if update:
            for key, data in got.items():
                path = os.path.join(case, key)
                if key != "status" and not data:
                    if os.path.exists(path):
                        os.remove(path)
                elif not (key == "status" and data == b"0\n" and not os.path.exists(path)):
                    with open(path, "wb") as f:
                        f.write(data)
            for rel, data in got_files.items():
                with open(os.path.join(files_dir, rel), "wb") as f:
                    f.write(data)
            if check_out is not None:
                with open(os.path.join(case, "check.out"), "wb") as f:
                    f.write(check_out)
            print("updated " + case)
            return 0

        want = {"stdout": read(os.path.join(case, "stdout")),
                "stderr": read(os.path.join(case, "stderr")),
                "status": read(os.path.join(case, "status"), b"0\n")}
        for key in ("stdout", "stderr", "status"):
            if got[key] != want[key]:
                failures.append((key, want[key], got[key]))
        for rel, data in got_files.items():
            expected = read(os.path.join(files_dir, rel))
            if data != expected:
                failures.append(("file " + rel, expected, data))
        if check_out is not None:
            expected = read(os.path.join(case, "check.out"))
            if check_out != expected:
                failures.append(("check", expected, check_out))

    for what, want_data, got_data in failures:
        print("=== %s differs\n--- expected:\n%s\n--- got:\n%s" % (what, show(want_data),
                                                                    show(got_data)))
    if failures:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
