#!/usr/bin/env python3
"""Generates a large, realistic input set for the program.

  gen.py FOLDER SOURCES [RUNS] [--set]

writes into FOLDER:
  prog.sym     one symbol file describing SOURCES source files: functions with
               if/else chains, loops with break, switches, returns, try/catch,
               multicondition decisions with their evaluation vectors, timing in
               some files, and line directives into shared header files (every
               source includes two of them, with equal header parts)
  prog.dat     counters for about nine in ten of the sources
  runN.dat     RUNS further data files (default 4) with counters for the same
               sources, for adding
  set/         with --set only: SOURCES small data files, dNNNNN.dat with one
               record for source file NNNNN each (one in ten of them a source
               prog.dat lacks), for adding by a wildcard into an existing target
  zor.ini      TICK = 1
The output depends only on the arguments.
"""
import os
import random
import struct
import sys

TIME = 1700000000


class Source:
    def __init__(self):
        self.lines = []
        self.sc = 0
        self.F = self.J = self.D = self.C = 0

    def probe(self, ptype, line, counter, nesting, text=""):
        self.sc += 1 + (line % 3)
        self.lines.append(("%d %d %d %d %d %s" % (ptype, line, self.sc, counter, nesting, text)).rstrip())

    def f(self):
        self.F += 1
        return self.F - 1

    def j(self):
        self.J += 1
        return self.J - 1

    def d(self):
        self.D += 1
        return self.D - 1

    def c(self, n):
        self.C += n
        return self.C - n


def function_plain(s, line, name, decision):
    s.probe(0, line, s.f(), 0, name)
    if decision:
        s.probe(13, line + 1, s.j(), 1, "value")
    s.probe(1, line + 2, s.j(), 0)
    return line + 3


def function_branches(s, line, name):
    s.probe(0, line, s.f(), 0, name)
    s.probe(20, line + 1, s.d(), 1, "count > limit && !stopped")
    s.probe(3, line + 3, 0, 1)
    s.probe(40, line + 4, 0, 1)
    s.probe(13, line + 5, s.j(), 2, "-1")
    s.probe(3, line + 6, 0, 1)
    s.probe(22, line + 7, s.d(), 1, "index < table_size")
    s.probe(20, line + 8, s.d(), 2, "table[index] == key")
    s.probe(12, line + 9, s.j(), 3)
    s.probe(3, line + 10, 0, 2)
    s.probe(3, line + 11, 0, 1)
    s.probe(42, line + 12, 0, 1, "mode")
    s.probe(14, line + 13, s.j(), 2, "MODE_FAST")
    s.probe(12, line + 14, s.j(), 2)
    s.probe(14, line + 15, s.j(), 2, "MODE_SAFE")
    s.probe(12, line + 16, s.j(), 2)
    s.probe(15, line + 17, s.j(), 2)
    s.probe(3, line + 18, 0, 1)
    s.probe(1, line + 19, s.j(), 0)
    return line + 21


def function_conditions(s, line, name):
    s.probe(0, line, s.f(), 0, name)
    c = s.c(3)
    s.probe(78, line + 1, c, 1, "0")
    s.probe(79, line + 1, c, 1, "1,2")
    s.probe(70, line + 1, 0, 1, "ready && (retries < 3)")
    s.probe(75, line + 1, c, 1, "TT")
    s.probe(76, line + 1, c + 1, 1, "F_")
    s.probe(76, line + 1, c + 2, 1, "TF")
    s.probe(13, line + 2, s.j(), 2, "send(buffer, length)")
    s.probe(3, line + 3, 0, 1)
    s.probe(1, line + 4, s.j(), 0)
    return line + 6


def function_try(s, line, name):
    s.probe(0, line, s.f(), 0, name)
    s.probe(60, line + 1, s.j(), 1)
    s.probe(13, line + 2, s.j(), 2, "parse(stream)")
    s.probe(3, line + 3, 0, 1)
    s.probe(63, line + 4, s.j(), 1, "const std::exception &error")
    s.probe(62, line + 5, s.j(), 2, "ParseError(error.what())")
    s.probe(3, line + 6, 0, 1)
    s.probe(1, line + 7, s.j(), 0)
    return line + 9


def header_part(s, header, decision):
    # A header's statements are numbered on their own, so that every source
    # that includes it describes it alike.
    s.lines.append('50 1 0 0 0 "%s"' % header)
    own = s.sc
    s.sc = 0
    stem = os.path.splitext(os.path.basename(header))[0]
    line = function_plain(s, 10, stem + "_init", decision)
    if decision:
        function_branches(s, line + 1, stem + "_lookup")
    s.sc = own


def main():
    args = [a for a in sys.argv[1:] if a != "--set"]
    with_set = len(args) < len(sys.argv) - 1
    if len(args) < 2:
        print(__doc__)
        return 2
    folder, sources = args[0], int(args[1])
    runs = int(args[2]) if len(args) > 2 else 4
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(sources)
    headers = ["inc/part%04d.h" % k for k in range(max(8, sources // 40))]
    flag_cycle = [3, 7, 3, 1, 11, 7, 3, 19]

    records = []
    every = []
    with open(os.path.join(folder, "prog.sym"), "w") as sym:
        sym.write("ZOR++ sym 9\nTue Nov 14 22:13:20 2023\n")
        for i in range(sources):
            name = "src/module%05d.c" % i
            flags = flag_cycle[i % len(flag_cycle)]
            decision = flags & 2 != 0
            multi = flags & 4 != 0
            timing = flags & 24 != 0
            s = Source()
            # Sources include headers of their own instrumentation mode only,
            # so that every part of a header is described alike.
            pool = [h.replace("part", "part%02d_" % flags) for h in headers]
            for header in rnd.sample(pool, 2) if decision else []:
                header_part(s, header, decision)
            s.lines.append('50 1 %d 0 0 "%s"' % (s.sc, name))
            line = 40
            for k in range(8):
                fname = "module%05d_fn%d" % (i, k)
                if not decision:
                    line = function_plain(s, line, fname, False)
                elif multi and k % 2 == 1:
                    line = function_conditions(s, line, fname)
                elif k % 4 == 2:
                    line = function_try(s, line, fname)
                else:
                    line = function_branches(s, line, fname)
            T = s.F if timing else 0
            fingerprint = (i * 2654435761) & 0xFFFFFFFF
            sym.write("@%s\n%d %d %08x 0 0\n" % (name, flags, TIME + i, fingerprint))
            sym.write("\n".join(s.lines))
            sym.write("\n%%%d,%d,%d,%d,%d,%d\n" % (line + 5, s.F, s.J, s.D, s.C, T))
            every.append((name, TIME + i, fingerprint, s.F, s.J, s.D, s.C, T))
            if i % 10 != 9:
                records.append(every[-1])
        sym.write("END OF SYMBOLFILE\n")

    def write_dat(path, r, records):
        with open(path, "wb") as dat:
            dat.write(b"ZOR++ dat 9|Tue Nov 14 22:13:20 2023")
            dat.write(struct.pack("<III", 0x12345678, 0x9ABCDEF0, len(records)))
            for name, t, fp, F, J, D, C, T in records:
                raw = name.encode()
                dat.write(struct.pack("<IIiIIIIIIII", 0x12345678, len(raw), t, fp, 0, 1,
                                      F, J, D, C, T))
                dat.write(raw)
                n = F + J + 2 * D + C + 2 * T
                values = [r.choice((0, 1, 3, 17, 250)) for _ in range(n)]
                dat.write(struct.pack("<%dI" % n, *values))
            dat.write(b"[EOF DATAFILE]")

    write_dat(os.path.join(folder, "prog.dat"), random.Random(1), records)
    for k in range(runs):
        write_dat(os.path.join(folder, "run%d.dat" % (k + 1)), random.Random(k + 2), records)
    if with_set:
        os.makedirs(os.path.join(folder, "set"), exist_ok=True)
        r = random.Random(0)
        for i, record in enumerate(every):
            write_dat(os.path.join(folder, "set", "d%05d.dat" % i), r, [record])
    # Written last: run.py takes a folder with it as complete.
    with open(os.path.join(folder, "zor.ini"), "w") as ini:
        ini.write("TICK = 1\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
