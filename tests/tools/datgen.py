#!/usr/bin/env python3
r"""Builds a binary data file from a readable description, or dumps one back.

  datgen.py build DESC OUT    write OUT from the description DESC ("-": stdin)
  datgen.py dump FILE         print FILE as a description (exit 1 when damaged)

A description is a text of lines "keyword values"; "#" starts a comment line,
blank lines are ignored.  Numbers are decimal, 0x... hexadecimal or negative
(stored modulo 2**32).  A text value is either the rest of the line (blanks at
its ends dropped) or a double-quoted text with the escapes \\ \" \n \r \t \xHH
(bytes taken as Latin-1).

Header keywords (before the first record):
  stamp TEXT      the 24-character stamp (default "Mon Jan  1 00:00:00 2024")
  magic TEXT      the text before the stamp (default "ZOR++ dat 9|")
  order little|big  byte order of every word of the file (default little)
  mark1 N         first order mark (default 0x12345678)
  mark2 N         second order mark (default 0x9ABCDEF0)
  count N         record count written (default: the number of records)
  header no       write no header at all (only the records and trailer)

Records, in file order, each opened by the line "record":
  name TEXT       source-file name
  time N          instrumentation time (signed)
  id N            file identification
  rwr N           rewrite count (default 0)
  upd N           update count (default 0)
  start N...      start counters; likewise jump, true, false, cond, total, max
  counts F J D C T  counts written instead of the array lengths (D defaults
                  to the length of "true")
  mark N          record mark (default 0x12345678)
  namelen N       name length written (default: the name's length)
  cut N           write only the first N bytes of this record

Anywhere after the header:
  raw HEX...      raw bytes (hex digits, blanks allowed) written at that place
End of file:
  trailer TEXT    the closing text (default "[EOF DATAFILE]"); "trailer none"
                  writes no trailer

dump prints the header keywords stamp, order (and magic, mark1, mark2 only
when they are unusual), count, then each record with the keywords name, time,
id, rwr, upd and the non-empty arrays, and finally the trailer.
"""
import struct
import sys

MAGIC = b"ZOR++ dat 9|"
MARK1 = 0x12345678
MARK2 = 0x9ABCDEF0
ARRAYS = ["start", "jump", "true", "false", "cond", "total", "max"]
TRAILER = b"[EOF DATAFILE]"


class DescError(Exception):
    pass


def number(text):
    value = int(text, 0)
    if value < -(1 << 31) or value >= (1 << 32):
        raise DescError("number out of range: " + text)
    return value & 0xFFFFFFFF


def text_value(rest):
    rest = rest.strip()
    if not rest.startswith('"'):
        return rest.encode("latin-1")
    out = bytearray()
    i = 1
    while i < len(rest):
        c = rest[i]
        if c == '"':
            return bytes(out)
        if c == "\\":
            i += 1
            e = rest[i] if i < len(rest) else ""
            if e == "x":
                out.append(int(rest[i + 1:i + 3], 16))
                i += 2
            elif e in "nrt":
                out += {"n": b"\n", "r": b"\r", "t": b"\t"}[e]
            elif e in '\\"':
                out += e.encode()
            else:
                raise DescError("bad escape in " + rest)
        else:
            out += c.encode("latin-1")
        i += 1
    raise DescError("unclosed text: " + rest)


def parse(lines):
    header = {"stamp": b"Mon Jan  1 00:00:00 2024", "magic": MAGIC, "order": "little",
              "mark1": MARK1, "mark2": MARK2, "count": None, "header": True,
              "trailer": TRAILER}
    items = []
    record = None
    for lineno, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        word, _, rest = stripped.partition(" ")
        try:
            if word == "record":
                record = {"name": b"", "time": 1, "id": 0, "rwr": 0, "upd": 0, "mark": MARK1,
                          "namelen": None, "counts": None, "cut": None}
                for a in ARRAYS:
                    record[a] = []
                items.append(("record", record))
            elif word in ("stamp", "magic", "trailer") and (word == "trailer" or record is None):
                if word == "trailer" and rest.strip() == "none":
                    header["trailer"] = b""
                else:
                    header[word] = text_value(rest)
            elif word == "order" and record is None:
                if rest.strip() not in ("little", "big"):
                    raise DescError("order is little or big")
                header["order"] = rest.strip()
            elif word in ("mark1", "mark2", "count") and record is None:
                header[word] = number(rest.strip())
            elif word == "header" and record is None:
                header["header"] = rest.strip() != "no"
            elif word == "raw":
                items.append(("raw", bytes.fromhex(rest)))
            elif record is None:
                raise DescError("unknown header keyword " + word)
            elif word == "name":
                record["name"] = text_value(rest)
            elif word in ("time", "id", "rwr", "upd", "mark", "namelen", "cut"):
                record[word] = number(rest.strip())
            elif word in ARRAYS:
                record[word] = [number(v) for v in rest.split()]
            elif word == "counts":
                values = [number(v) for v in rest.split()]
                if len(values) != 5:
                    raise DescError("counts takes F J D C T")
                record["counts"] = values
            else:
                raise DescError("unknown record keyword " + word)
        except (ValueError, IndexError, DescError) as exc:
            raise DescError("line %d: %s" % (lineno, exc))
    return header, items


def build(header, items):
    fmt = "<" if header["order"] == "little" else ">"

    def words(*values):
        return struct.pack(fmt + "%dI" % len(values), *values)

    records = [r for kind, r in items if kind == "record"]
    out = bytearray()
    if header["header"]:
        count = header["count"] if header["count"] is not None else len(records)
        out += header["magic"] + header["stamp"]
        out += words(header["mark1"], header["mark2"], count)
    for kind, item in items:
        if kind == "raw":
            out += item
            continue
        r = item
        counts = r["counts"] or [len(r["start"]), len(r["jump"]), len(r["true"]),
                                 len(r["cond"]), len(r["total"])]
        namelen = r["namelen"] if r["namelen"] is not None else len(r["name"])
        data = words(r["mark"], namelen, r["time"], r["id"], r["rwr"], r["upd"], *counts)
        data += r["name"]
        for a in ARRAYS:
            data += words(*r[a]) if r[a] else b""
        if r["cut"] is not None:
            data = data[:r["cut"]]
        out += data
    out += header["trailer"]
    return bytes(out)


def quote(data):
    text = ""
    for b in data:
        c = chr(b)
        if c in '\\"':
            text += "\\" + c
        elif 32 <= b < 127:
            text += c
        elif c == "\n":
            text += "\\n"
        else:
            text += "\\x%02x" % b
    return '"' + text + '"'


def signed(value):
    return value - (1 << 32) if value >= (1 << 31) else value


def dump(data, write):
    """Writes the description of data; returns an error text or None."""
    if len(data) < 48:
        return "file shorter than its header"
    magic, stamp = data[:12], data[12:36]
    if magic != MAGIC:
        write("magic " + quote(magic))
    write("stamp " + quote(stamp))
    fmt = "<"
    if struct.unpack("<I", data[36:40])[0] != MARK1 and struct.unpack(">I", data[36:40])[0] == MARK1:
        fmt = ">"
        write("order big")
    mark1, mark2, count = struct.unpack(fmt + "3I", data[36:48])
    if mark1 != MARK1:
        write("mark1 0x%08x" % mark1)
    if mark2 != MARK2:
        write("mark2 0x%08x" % mark2)
    write("count %d" % count)
    pos = 48
    for index in range(count):
        if pos + 44 > len(data):
            return "record %d: truncated" % (index + 1)
        w = struct.unpack(fmt + "11I", data[pos:pos + 44])
        pos += 44
        write("record")
        if w[0] != MARK1:
            write("  mark 0x%08x" % w[0])
        namelen = w[1]
        if pos + namelen > len(data):
            return "record %d: truncated in its name" % (index + 1)
        write("  name " + quote(data[pos:pos + namelen]))
        pos += namelen
        write("  time %d" % signed(w[2]))
        write("  id 0x%08x" % w[3])
        write("  rwr %d" % w[4])
        write("  upd %d" % w[5])
        F, J, D, C, T = w[6:11]
        for a, n in zip(ARRAYS, (F, J, D, D, C, T, T)):
            if pos + 4 * n > len(data):
                return "record %d: truncated in %s" % (index + 1, a)
            values = struct.unpack(fmt + "%dI" % n, data[pos:pos + 4 * n])
            pos += 4 * n
            if n:
                write("  %s %s" % (a, " ".join(str(v) for v in values)))
    rest = data[pos:]
    if rest != TRAILER:
        write("trailer " + (quote(rest) if rest else "none"))
    return None


def main(argv):
    if len(argv) == 4 and argv[1] == "build":
        source = sys.stdin if argv[2] == "-" else open(argv[2], encoding="latin-1")
        with source:
            lines = source.read().splitlines()
        try:
            header, items = parse(lines)
        except DescError as exc:
            sys.stderr.write("datgen: %s\n" % exc)
            return 2
        with open(argv[3], "wb") as f:
            f.write(build(header, items))
        return 0
    if len(argv) == 3 and argv[1] == "dump":
        with open(argv[2], "rb") as f:
            data = f.read()
        error = dump(data, lambda line: sys.stdout.write(line + "\n"))
        if error:
            sys.stdout.write("# damaged: %s\n" % error)
            return 1
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
