#!/usr/bin/env python3
"""Lists the cases that a CTest run skipped, each with the reason it gave.

  skipped.py BUILD_DIR CTEST_OUTPUT

CTEST_OUTPUT is what ctest printed; the tests it names under "The following
tests did not run" as skipped are listed with the "skipped: ..." lines of
their output (end-to-end cases and the fuzz test print one), as the build
folder's Testing/Temporary/LastTest.log kept it. GoogleTest counts a test
that calls GTEST_SKIP as passed, so the unit-test programs' output is read
for every "[  SKIPPED ]" test as well, with the message it skipped with.
Prints one line per skipped case, "  NAME: REASON", or "  none".
"""
import os
import re
import sys

SKIPPED_TEST = re.compile(r"^\s*\d+ - (\S+) \(Skipped\)\s*$")
OUTPUT = re.compile(r"^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)<end of output>$",
                    re.S | re.M)


def outputs(log_text):
    """The output of each test in the log, by test name."""
    return {m.group(1): m.group(2) for m in OUTPUT.finditer(log_text)}


def case_reason(output):
    lines = [l[len("skipped: "):].strip() for l in output.splitlines()
             if l.startswith("skipped: ")]
    reason = "; ".join(l for l in lines if l)
    return reason or "(no reason given)"


def unit_skips(output):
    """(test, message) for every GoogleTest test that skipped."""
    found = []
    current, message, in_message = None, [], False
    for line in output.splitlines():
        if line.startswith("[ RUN      ] "):
            current, message, in_message = line[13:].strip(), [], False
        elif line.startswith("[  SKIPPED ] ") and current and line[13:].startswith(current + " "):
            found.append((current, "; ".join(message) or "(no reason given)"))
            current = None
        elif line.startswith("["):
            current = None
        elif current is not None:
            if line.endswith(": Skipped"):
                in_message = True
            elif in_message and line.strip():
                message.append(line.strip())
    return found


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    build, ctest_output = argv[1], argv[2]
    with open(ctest_output, encoding="utf-8", errors="replace") as f:
        skipped = [m.group(1) for m in map(SKIPPED_TEST.match, f) if m]
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            by_test = outputs(f.read())
    except FileNotFoundError:
        by_test = {}
    lines = ["  %s: %s" % (name, case_reason(by_test.get(name, ""))) for name in skipped]
    for name in sorted(by_test):
        if name.startswith("unit."):
            lines += ["  %s %s: %s" % (name, test, why) for test, why in unit_skips(by_test[name])]
    print("\n".join(lines) if lines else "  none")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
