#!/usr/bin/env python3
"""quorxmllog record through the real program (under Wine for the Windows builds): tables of
inputs, each with the exit status, the message and the channels it must give.

usage: record_test.py --tool QUORXMLLOG [--emulator=WINE] --work DIR
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

F, S = "Float", "String"

# (what, {file: content}, arguments after "record", exit status, texts its stderr holds,
#  channels as (mnemo, type, unit, [(time, value)...]) or None, texts its stdout holds)
CASES = [
    # Header cells: trimmed, typed in any case, an unknown type refused.
    ("blanks after the commas", {"in.csv": "time, N[rpm], T_cool[degC]\n0, 850, 20.5\n"}, [], 0, [],
     [("N", F, "rpm", [(0, "850.000000")]), ("T_cool", F, "degC", [(0, "20.500000")])], []),
    ("blanks inside a cell", {"in.csv": "time,N [ rpm ] : float , Gear : STRING\n0,1.5, 2\n"}, [], 0, [],
     [("N", F, "rpm", [(0, "1.5")]), ("Gear", S, "", [(0, " 2")])], []),
    ("type in lower case", {"in.csv": "time,N[rpm]:float\n0,1\n"}, [], 0, [], [("N", F, "rpm", [(0, "1")])], []),
    ("unknown type", {"in.csv": "time,N[rpm]:Integer\n0,1\n"}, [], 1,
     ['in.csv:1:2: header cell "N[rpm]:Integer": unknown type "Integer"'], None, []),
    ("no type after the colon", {"in.csv": "time,N:\n0,1\n"}, [], 1, ["in.csv:1:2:", "no type after the colon"], None,
     []),
    ("a colon that starts no word", {"in.csv": "time,C:\\dir\n0,1\n"}, [], 0, [],
     [("C:\\dir", F, "", [(0, "1.000000")])], []),
    ("an escaped colon in a typed cell", {"in.csv": "time,ECU\\:N:Float\n0,1\n"}, [], 0, [],
     [("ECU:N", F, "", [(0, "1")])], []),
    ("untyped bracket outside a unit", {"in.csv": "time,A]\n0,1\n"}, [], 1, ["in.csv:1:2:", "a ] outside a unit"], None,
     []),
    ("untyped text after the unit", {"in.csv": "time,A[b]c\n0,1\n"}, [], 1,
     ["in.csv:1:2:", "text after the unit"], None, []),
    ("untyped empty name", {"in.csv": "time,[V]\n0,1\n"}, [], 1, ["in.csv:1:2:", "empty channel name"], None, []),
    ("escaped blanks of a typed cell stay", {"in.csv": "time,\\ a\\ [\\ u]:String\n0,x\n"}, [], 0, [],
     [(" a ", S, " u", [(0, "x")])], []),
    # Untyped cells: the usual spellings of numbers.
    ("nan, inf and blanks are numbers",
     {"in.csv": "time,A,B,C\n0,nan, 5 ,-Infinity\n1,INF,+1e3,+nan\n2,-inf,\t.5\t,\n"}, [], 0, [],
     [("A", F, "", [(0, "nan"), (1, "inf"), (2, "-inf")]), ("B", F, "", [(0, "5.000000"), (1, "1000.000000"),
                                                                        (2, "0.500000")]),
      ("C", F, "", [(0, "-inf"), (1, "nan")])], []),
    ("a blank cell of a Float column is no point", {"in.csv": "time,A,B:Float\n0,  ,\t\n1,1,2\n"}, [], 0, [],
     [("A", F, "", [(1, "1.000000")]), ("B", F, "", [(1, "2")])], []),
    ("one text makes a String column", {"in.csv": "time,A\n0,1\n1,x\n"}, [], 0, [],
     [("A", S, "", [(0, "1"), (1, "x")])], []),
    ("beyond a 32-bit float", {"in.csv": "time,A\n0,1e50\n"}, [], 1, ['in.csv:2:2: "1e50" is beyond the range'], None,
     []),
    ("below a 32-bit float is zero", {"in.csv": "time,A\n0,-1e-50\n"}, [], 0, [],
     [("A", F, "", [(0, "-0.000000")])], []),
    # Typed Float cells are numbers, stored as their text.
    ("not a number in a Float column", {"in.csv": "time,N[rpm]:Float\n0,1\n5,abc\n"}, [], 1,
     ['in.csv:3:2: "abc" is not a number (column "N" is typed :Float'], None, []),
    ("a Float cell keeps its text, trimmed", {"in.csv": "time,N:Float\n0, 007 \n1,1e3\n2,-nan\n"}, [], 0, [],
     [("N", F, "", [(0, "007"), (1, "1e3"), (2, "-nan")])], []),
    ("--any-text keeps every typed Float cell as written",
     {"in.csv": 'time,N:Float,M,T:String\n0,n/a," 2",x\n1, 3 ,4,\n'}, ["--any-text"], 0, [],
     [("N", F, "", [(0, "n/a"), (1, " 3 ")]), ("M", F, "", [(0, "2.000000"), (1, "4.000000")]),
      ("T", S, "", [(0, "x")])], []),
    ("a String cell is kept as written", {"in.csv": "time,T:String\n0, 1.5 \n"}, [], 0, [],
     [("T", S, "", [(0, " 1.5 ")])], []),
    # Delimiters and the decimal comma.
    ("a semicolon file without --delimiter", {"in.csv": "time;N;T\n0;1;2\n"}, [], 1,
     ["in.csv:1:2: the header names no channel; it would with --delimiter ';'"], None, []),
    ("a tab file without --delimiter", {"in.csv": "time\tN\n0\t1\n"}, [], 1,
     ["the header names no channel; it would with --delimiter tab"], None, []),
    ("a header of one cell", {"in.csv": "time\n0\n"}, [], 1, ["in.csv:1:2: the header names no channel\n"], None, []),
    ("--delimiter ';' and --decimal-comma", {"in.csv": "time;N;T:Float;G\n0;1,5;-2,25e1;a,b\n"},
     ["--delimiter", ";", "--decimal-comma"], 0, [],
     [("N", F, "", [(0, "1.500000")]), ("T", F, "", [(0, "-2.25e1")]), ("G", S, "", [(0, "a,b")])], []),
    ("--delimiter=tab", {"in.csv": "time\tN\tM\n0\t1\t2,5\n"}, ["--delimiter=tab"], 0, [],
     [("N", F, "", [(0, "1.000000")]), ("M", S, "", [(0, "2,5")])], []),
    ("--delimiter \\t", {"in.csv": "time\tN\n0\t1\n"}, ["--delimiter", "\\t"], 0, [], [("N", F, "", [(0, "1.000000")])],
     []),
    ("--delimiter '|'", {"in.csv": "time|N\n0|1\n"}, ["--delimiter", "|"], 0, [],
     [("N", F, "", [(0, "1.000000")])], []),
    ("decimal commas without --decimal-comma", {"in.csv": "time;N\n0;1,5\n1;2\n"}, ["--delimiter", ";"], 0,
     ['warning: in.csv:2:2: "1,5" would be a number with --decimal-comma: column "N" is recorded as a String'],
     [("N", S, "", [(0, "1,5"), (1, "2")])], []),
    ("--decimal-comma with the comma delimiter", {"in.csv": "time,N\n0,1\n"}, ["--decimal-comma"], 2,
     ["--decimal-comma needs a --delimiter other than ,"], None, []),
    ("an unknown delimiter", {"in.csv": "time,N\n0,1\n"}, ["--delimiter", "x"], 2, ["--delimiter takes"], None, []),
    # Times.
    ("seconds without --time-scale", {"in.csv": "time,N\n0.0,1\n"}, [], 1,
     ['in.csv:2:1: time must be an integer from 0 to 2147483647, not "0.0" (--time-scale F'], None, []),
    ("--time-scale 1000 exactly", {"in.csv": "time,N\n0.0,1\n0.1,2\n0.5,3\n 2.147483647e6 ,4\n"},
     ["--time-scale", "1000"], 0, [],
     [("N", F, "", [(0, "1.000000"), (100, "2.000000"), (500, "3.000000"), (2147483647, "4.000000")])], []),
    ("--time-scale 1e-3 and a decimal comma", {"in.csv": "time;N\n1000;1\n3,0e3;2\n"},
     ["--time-scale=1e-3", "--delimiter", ";", "--decimal-comma"], 0, [],
     [("N", F, "", [(1, "1.000000"), (3, "2.000000")])], []),
    ("--time-scale leaving a fraction", {"in.csv": "time,N\n0.0005,1\n"}, ["--time-scale", "1000"], 1,
     ['in.csv:2:1: time "0.0005" x 1000 = 0.5 is not an integer'], None, []),
    ("--time-scale beyond the range", {"in.csv": "time,N\n2147483.648,1\n"}, ["--time-scale", "1000"], 1,
     ["= 2147483648 is not an integer from 0 to 2147483647"], None, []),
    ("--time-scale of a negative time", {"in.csv": "time,N\n-0.001,1\n"}, ["--time-scale", "1000"], 1,
     ["= -1 is not an integer from 0"], None, []),
    ("--time-scale 0", {"in.csv": "time,N\n0,1\n"}, ["--time-scale", "0"], 2,
     ["--time-scale must be a positive number"], None, []),
    # Exponents far apart multiply exactly; one beyond 10^18 is refused as written.
    ("--time-scale with a far exponent", {"in.csv": "time,N\n5e1000000001,1\n0e99999999999999999999,2\n"},
     ["--time-scale", "1e-1000000000"], 0, [], [("N", F, "", [(50, "1.000000"), (0, "2.000000")])], []),
    ("exponents of two billion", {"in.csv": "time,N\n1e2000000000,1\n"}, ["--time-scale", "1e-1999999999"], 0, [],
     [("N", F, "", [(10, "1.000000")])], []),
    ("a far product as it is", {"in.csv": "time,N\n1e1000000001,1\n"}, ["--time-scale", "1"], 1,
     ['in.csv:2:1: time "1e1000000001" x 1 = 1e1000000001 is not an integer'], None, []),
    ("a time's exponent beyond 10^18", {"in.csv": "time,N\n1e99999999999999999999,1\n"}, ["--time-scale", "1"], 1,
     ['in.csv:2:1: time "1e99999999999999999999" has an exponent outside -10^18..10^18'], None, []),
    ("--time-scale's exponent beyond 10^18", {"in.csv": "time,N\n0,1\n"}, ["--time-scale", "1e-1000000000000000001"],
     2, ['--time-scale "1e-1000000000000000001" has an exponent outside -10^18..10^18'], None, []),
    ("cells of far exponents", {"in.csv": "time,N\n0,1e-99999999999999999999\n"}, [], 0, [],
     [("N", F, "", [(0, "0.000000")])], []),
    ("a cell beyond a float by a far exponent", {"in.csv": "time,N\n0,1e99999999999999999999\n"}, [], 1,
     ['in.csv:2:2: "1e99999999999999999999" is beyond the range'], None, []),
    ("time going back warns once per channel", {"in.csv": "time,A,B\n5,1,1\n3,2,\n1,3,\n2,,2\n1,,3\n"}, [], 0,
     ['warning: in.csv:3:2: channel "A": time goes back from 5 to 3',
      'warning: in.csv:5:3: channel "B": time goes back'],
     [("A", F, "", [(5, "1.000000"), (3, "2.000000"), (1, "3.000000")]),
      ("B", F, "", [(5, "1.000000"), (2, "2.000000"), (1, "3.000000")])], []),
    # Hostile bytes: a NUL never cuts a cell, control characters never reach the terminal.
    ("NUL inside a text", {"in.csv": "time,T\n0,ab\0cd\n"}, [], 1, ["in.csv:2:2: a NUL byte"], None, []),
    ("NUL inside a number", {"in.csv": "time,N\n0,1\0.5\n"}, [], 1, ["in.csv:2:2: a NUL byte"], None, []),
    ("NUL inside a quoted cell", {"in.csv": 'time,T\n0,"a\nb\0"\n'}, [], 1, ["in.csv:3:2: a NUL byte"], None, []),
    ("NUL inside a header name", {"in.csv": "time,N\0x\n0,1\n"}, [], 1, ["in.csv:1:2: a NUL byte"], None, []),
    ("a control character in a message", {"in.csv": "time,A]\x1b[2J:Float\n0,1\n"}, [], 1,
     ['header cell "A]\\x1b[2J:Float"'], None, []),
    ("too many cells", {"in.csv": "time,N\n0,1,2\n"}, [], 1, ["in.csv:2:3: more cells than the header's 2"], None, []),
    ("blanks around a quoted cell", {"in.csv": 'time,T\n0, "a, b" \n'}, [], 0, [], [("T", S, "", [(0, "a, b")])], []),
    ("text after a closing quote", {"in.csv": 'time,T\n0,"a"b\n'}, [], 1, ["in.csv:2:2: text after a closing quote"],
     None, []),
    # The report, its numbers and its options.
    ("the table", {"in.csv": "time,N[rpm],Gear:String\n0,1,a\n1,,b\n"}, [], 0, [], None,
     ["recorded 3 points in 2 channels to out.xml\n", "  mnemonic  type    unit  points\n",
      "  N         Float   rpm        1\n", "  Gear      String             2\n"]),
    ("singular", {"in.csv": "time,N\n0,1\n"}, [], 0, [], None, ["recorded 1 point in 1 channel to out.xml"]),
    ("--quiet", {"in.csv": "time,N\n0,1\n"}, ["--quiet"], 0, [], None, [""]),
]

DEFS_CSV = "time,N[rpm],Gear,T:String,N[rpm]\n0,850,1,on,5\n100,900,2,,6\n"
DEFS_FULL = """
[log]
name = "Bench \\"run\\" 42"
type = "calibration"
duration = 600

[[channel]]
mnemo = "N"
label = "Engine speed"
type = "Float"
legend = [
  { label = "idle", min = "0", max = "900.5" },
  { label = "high", min = 900.5, max = 8000 },
]
zones = [{ id = "Z1", label = "Red <zone>", min = "6500", max = "8000" }]

[[channel]]
mnemo = "Gear"
label = "Selected gear"
unit = "-"
type = "string"

[[channel]]
mnemo = "N"
label = "Second speed"
"""

# (what, DEFS text, more arguments, exit status, texts its stderr holds)
DEFS_ERRORS = [
    ("TOML syntax", "[[channel]]\nmnemo = \"N\nlabel = \"x\"\n", [], 1, ["defs.toml:2:"]),
    ("unknown key", "[[channel]]\nmnemo = \"Gear\"\nlable = \"x\"\n", [], 1,
     ['defs.toml:3:1: channel: unknown key "lable"']),
    ("unknown table", "[logs]\nname = \"x\"\n", [], 1, ['defs.toml:1:2: the file: unknown key "logs"']),
    ("no mnemo", "[[channel]]\nlabel = \"x\"\n", [], 1, ["defs.toml:1:1: channel: mnemo is missing"]),
    ("not a column", "[[channel]]\nmnemo = \"X\"\n", [], 1, ['defs.toml:1:1: channel "X" is not a column of in.csv']),
    ("defined too often", "[[channel]]\nmnemo = \"T\"\n[[channel]]\nmnemo = \"T\"\n", [], 1,
     ['defs.toml:3:1: channel "T" is defined more often than in.csv has columns']),
    ("a column of a defined mnemonic without its definition", "[[channel]]\nmnemo = \"N\"\n", [], 1,
     ['in.csv:1:5: column "N" has no [[channel]] in the definitions, which define 1 column of that mnemonic']),
    ("unit against the header", "[[channel]]\nmnemo = \"N\"\nunit = \"1/min\"\n[[channel]]\nmnemo = \"N\"\n", [], 1,
     ['defs.toml:3:8: channel "N": unit "1/min" disagrees with "rpm" of the CSV header (in.csv:1:2)']),
    ("type against the header", "[[channel]]\nmnemo = \"T\"\ntype = \"Float\"\n", [], 1,
     ['defs.toml:3:8: channel "T": type Float disagrees with :String of the CSV header (in.csv:1:4)']),
    ("unknown channel type", "[[channel]]\nmnemo = \"T\"\ntype = \"Integer\"\n", [], 1,
     ['defs.toml:3:8: channel "T": unknown type "Integer"']),
    ("unknown log type", "[log]\ntype = \"Nope\"\n", [], 1, ['defs.toml:2:8: [log]: unknown type "Nope"']),
    ("bad duration", "[log]\nduration = 0\n", [], 1, ["defs.toml:2:12: [log]: duration must be an integer"]),
    ("a label that is no text", "[[channel]]\nmnemo = \"T\"\nlabel = 5\n", [], 1,
     ['defs.toml:3:9: channel "T": label must be a text']),
    ("NUL in a text", "[[channel]]\nmnemo = \"T\"\nlabel = \"a\\u0000b\"\n", [], 1,
     ['defs.toml:3:9: channel "T": label holds a NUL character']),
    ("min and max of two kinds", "[[channel]]\nmnemo = \"T\"\nlegend = [{ label = \"a\", min = 1, max = \"2\" }]\n", [],
     1, ["defs.toml:3:11: channel \"T\" legend interval: min and max must be both texts"]),
    ("a zone without its id", "[[channel]]\nmnemo = \"T\"\nzones = [{ label = \"a\", min = 1, max = 2 }]\n", [], 1,
     ["defs.toml:3:10: channel \"T\" zone: id is missing"]),
    ("a zone beyond a float",
     "[[channel]]\nmnemo = \"T\"\nzones = [{ id = \"z\", label = \"a\", min = 1, max = 1e39 }]\n",
     [], 1, ["defs.toml:3:50: channel \"T\" zone: max is beyond the range of a 32-bit float"]),
    ("any_text of a String channel", "[[channel]]\nmnemo = \"T\"\nany_text = true\n", [], 1,
     ['defs.toml:1:1: channel "T": any_text is for a Float channel']),
    ("a missing DEFS file", None, [], 1, ["defs.toml: No such file or directory"]),
    # The guard before the TOML parser: what it cannot handle soundly never reaches it.
    ("a character that is not ASCII", "\u00e9", [], 1,
     ["defs.toml:1:1: the character U+00E9, which is not ASCII, outside a text in quotes or a comment"]),
    ("not ASCII after a value", '[log]\nname = "x" \u0100\n', [], 1, ["defs.toml:2:12: the character U+0100"]),
    ("not ASCII in a table header", "[l\u0400g]\n", [], 1, ["defs.toml:1:3: the character U+0400"]),
    ("not ASCII in a bare key", "[log]\nn\ufb65 = 1\n", [], 1, ["defs.toml:2:2: the character U+FB65"]),
    ("not UTF-8", b'[log]\nname = "\xff"\n', [], 1, ["defs.toml:2:9: a byte sequence that is not UTF-8"]),
    ("texts and comments in any script",
     '[log]  # Pr\u00fcfstand\nname = "Messung \u00fcber Nacht \u00b0C"\n[[channel]]\n"mnemo" = \'T\'\n'
     'label = """\\\n   Temperatur \u00b0C"""\n', [], 0, []),
    ("not ASCII right after a line-ending backslash", '[log]\nname = """a\\\n \u00e9"""\n', [], 1,
     ["defs.toml:3:2: a character that is not ASCII first after a line-ending backslash"]),
    ("a deep table header", "[" + ".".join(["a"] * 400000) + "]\n", [], 1, ["defs.toml:1:66: nested deeper than 32"]),
    ("a deep dotted key", ".".join(["a"] * 400000) + " = 1\n", [], 1, ["defs.toml:1:65: nested deeper than 32"]),
    ("deep lists", "a = " + "[" * 400000 + "\n", [], 1, ["defs.toml:1:36: nested deeper than 32"]),
    ("deep inline tables", "a = " + "{b = " * 100000 + "\n", [], 1, ["defs.toml:1:", ": nested deeper than 32"]),
    ("a header that begins no key", "[&", [], 1, ["defs.toml:1:2: expected a key"]),
    ("a list-of-tables header that begins no key", "[[&]]", [], 1, ["defs.toml:1:3: expected a key"]),
    ("a list closed by }", "a=[}", [], 1, ["defs.toml:1:4: expected a value"]),
    ("a date, which no definition takes", "[log]\nname = 1979-05-27\n", [], 1, ["defs.toml:2:8: a date or a time"]),
    ("a malformed date and time", "lo = 1979-05-27tYYY32:20:00\n", [], 1, ["defs.toml:1:6: a date or a time"]),
    ("a malformed number", "[log]\nduration = 1__0\n", [], 1, ['defs.toml:2:12: not a number, true or false: "1__0"']),
    ("numbers as TOML writes them", "[log]\nduration = 6_00\n[[channel]]\nmnemo = \"T\"\n"
     "legend = [{ label = \"a\", min = -0.5e+0_1, max = +inf }, { label = \"b\", min = 0x1F, max = 0b1 }]\n",
     [], 0, []),
    ("an inline table over two lines", "a = { b = 1,\n c = 2 }\n", [], 1, ["defs.toml:1:13: expected a key"]),
]


class Runner:
    def __init__(self, tool, emulator, work):
        self.command = [*emulator, os.path.abspath(tool)]
        self.emulated = bool(emulator)
        self.work = work
        self.failures = []
        self.cases = set()

    def run(self, *arguments, stdin=None):
        for attempt in range(3):
            rc, out, err = self.run_once(*arguments, stdin=stdin)
            # Wine itself, now and then, fails to start a program; that is not the program's exit.
            if not (self.emulated and "ShellExecuteEx failed" in err):
                break
        return rc, out, err

    def run_once(self, *arguments, stdin=None):
        # Files, not pipes: a wineserver that the program starts inherits them and outlives it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run([*self.command, *arguments], cwd=self.work, stdout=out, stderr=err,
                                    input=stdin)
            texts = []
            for f in (out, err):
                f.seek(0)
                texts.append(f.read().decode("utf-8", "replace").replace("\r\n", "\n"))
        return result.returncode, texts[0], texts[1]

    def write(self, files):
        for name, content in files.items():
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(content.encode("utf-8") if isinstance(content, str) else content)

    def check(self, what, condition, detail=""):
        self.cases.add(what)
        if not condition:
            self.failures.append((what, detail))

    def case(self, what, files, arguments, status, errors, channels, outputs, output="out.xml"):
        out = os.path.join(self.work, output)
        if os.path.exists(out):
            os.remove(out)
        self.write(files)
        self.cases.add(what)
        rc, stdout, stderr = self.run("record", "in.csv", "-o", output, *arguments)
        self.check(what, rc == status, f"exit {rc}, expected {status}\n{stdout}{stderr}")
        for text in errors:
            self.check(what, text in stderr, f"stderr lacks {text!r}:\n{stderr}")
        if status != 0:
            self.check(what, len(stderr.strip().splitlines()) == 1, f"not one line:\n{stderr}")
        for text in outputs:
            self.check(what, text in stdout if text else stdout == "", f"stdout lacks {text!r}:\n{stdout}")
        self.check(what, os.path.exists(out) == (rc == 0), "an output file, or none, against the exit status")
        if channels is not None and rc == 0:
            got = [(m, t, u, p) for m, _, t, u, _, _, p in channels_of(out)]
            self.check(what, got == channels, f"\n got {got}\nwant {channels}")
        return out


def channels_of(path):
    root = ElementTree.parse(path).getroot()
    out = []
    for channel in root.findall("Channel"):
        h = channel.find("ChannelHeader")
        out.append((h.findtext("Mnemo"), h.findtext("Label"), h.findtext("Type"), h.findtext("Unit"),
                    [tuple(d.findtext(k) for k in ("Label", "MinVal", "MaxVal"))
                     for d in h.findall("DiscreteLegend/DiscreteValue")],
                    [tuple(z.findtext(k) for k in ("Id", "Label", "MinVal", "MaxVal"))
                     for z in h.findall("SpecialZones/SpecialZone")],
                    [(int(p.get("Timestamp")), p.get("Value")) for p in channel.findall("Points/Point")]))
    return out


def header_of(path):
    header = ElementTree.parse(path).getroot().find("Header")
    return header.findtext("LogName"), header.findtext("Type"), int(header.findtext("Duration"))


def check_definitions(runner):
    runner.write({"in.csv": DEFS_CSV, "defs.toml": DEFS_FULL})
    out = runner.case("definitions", {}, ["--channels", "defs.toml"], 0, [], None, [])
    if os.path.exists(out):
        runner.check("definitions: header", header_of(out) == ('Bench "run" 42', "Calibration", 600), header_of(out))
        want = [
            ("N", "Engine speed", F, "rpm", [("idle", "0", "900.5"), ("high", "900.500000", "8000.000000")],
             [("Z1", "Red <zone>", "6500", "8000")], [(0, "850"), (100, "900")]),
            ("Gear", "Selected gear", S, "-", [], [], [(0, "1"), (100, "2")]),
            ("T", "T", S, "", [], [], [(0, "on")]),
            ("N", "Second speed", F, "rpm", [], [], [(0, "5.000000"), (100, "6.000000")]),
        ]
        got = channels_of(out)
        runner.check("definitions: channels", got == want, f"\n got {got}\nwant {want}")
    # The command line wins over DEFS.
    out = runner.case("definitions under options", {}, ["--channels", "defs.toml", "--name", "Other", "--type",
                                                         "measurement", "--duration", "7"], 0, [], None, [])
    if os.path.exists(out):
        runner.check("options over DEFS", header_of(out) == ("Other", "Measurement", 7), header_of(out))
    # A Float channel whose cells are any texts, as AddFloatStr takes them.
    runner.write({"defs.toml": '[[channel]]\nmnemo = "R"\ntype = "Float"\nany_text = true\n'})
    runner.case("any_text", {"in.csv": "time,R\n0,abc\n1, 2\n"}, ["--channels", "defs.toml"], 0, [],
                [("R", F, "", [(0, "abc"), (1, " 2")])], [])
    for what, defs, arguments, status, errors in DEFS_ERRORS:
        path = os.path.join(runner.work, "defs.toml")
        if os.path.exists(path):
            os.remove(path)
        runner.case(what, {"in.csv": DEFS_CSV, **({"defs.toml": defs} if defs is not None else {})},
                    ["--channels", "defs.toml", *arguments], status, errors, None, [])


def check_bounded_rows(runner):
    """A 100 MB row of commas fails at its first extra cell and costs no memory for it."""
    runner.write({"in.csv": "time,N\n0,1,2\n"})
    runner.run("record", "in.csv", "-o", "out.xml")  # the program's own peak, measured first
    baseline = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(os.path.join(runner.work, "in.csv"), "wb") as f:
        f.write(b"time,N\n0")
        commas = b"," * 1_000_000  # in pieces: the forked child starts with this process's memory
        for _ in range(100):
            f.write(commas)
        f.write(b"\n")
    rc, _, stderr = runner.run("record", "in.csv", "-o", "out.xml")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    os.remove(os.path.join(runner.work, "in.csv"))
    runner.check("100 MB of commas", rc == 1 and "in.csv:2:3: more cells than the header's 2" in stderr, stderr)
    runner.check("100 MB of commas", peak - baseline < 16 * 1024, f"peak {peak} KiB after {baseline} KiB")


def check_stdin(runner):
    rc, _, stderr = runner.run("record", "-", "-o", "out.xml", "--text-columns", "G", "--quiet",
                               stdin=b"time, N , G\n0, nan ,x\n1,1e3,2\n")
    runner.check("stdin", rc == 0, stderr)
    if rc == 0:
        got = [(m, t, p) for m, _, t, _, _, _, p in channels_of(os.path.join(runner.work, "out.xml"))]
        want = [("N", F, [(0, "nan"), (1, "1000.000000")]), ("G", S, [(0, "x"), (1, "2")])]
        runner.check("stdin", got == want, f"\n got {got}\nwant {want}")
    rc, _, stderr = runner.run("record", "-", "-o", "out.xml", stdin=b"time,N:Float\n0,1\n1,x\n")
    runner.check("stdin: not a number", rc == 1 and 'stdin:3:2: "x" is not a number' in stderr, stderr)


def check_directories(runner, windows):
    """A directory given as INPUT or DEFS: the cause the system gives, in one line."""
    os.makedirs(os.path.join(runner.work, "dir.csv"), exist_ok=True)
    runner.write({"in.csv": "time,N\n0,1\n"})
    for what, arguments in (("INPUT a directory", ["dir.csv"]), ("DEFS a directory", ["in.csv", "--channels",
                                                                                       "dir.csv"])):
        rc, _, stderr = runner.run("record", *arguments, "-o", "out.xml")
        cause = "dir.csv: " if windows else "dir.csv: Is a directory"
        runner.check(what, rc == 1 and cause in stderr and len(stderr.strip().splitlines()) == 1, stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    runner = Runner(args.tool, [e for e in args.emulator.split(";") if e], args.work)
    rc, stdout, _ = runner.run("record", "--help")
    runner.check("--help", rc == 0 and "--channels DEFS" in stdout, stdout)
    for case in CASES:
        runner.case(*case)
    check_definitions(runner)
    check_stdin(runner)
    check_bounded_rows(runner)
    check_directories(runner, args.tool.endswith(".exe"))
    runner.write({"in.csv": "time,N\n0,1\n"})
    rc, _, stderr = runner.run("record", "in.csv", "--output", "out.xml", "--type", "diagnostic")
    runner.check("--type in any case, --output", rc == 0 and header_of(os.path.join(args.work, "out.xml"))[1] ==
                 "Diagnostic", stderr)
    for what, detail in runner.failures:
        print(f"FAIL {what}: {detail}")
    failed = {what for what, _ in runner.failures}
    print(f"record: {len(runner.cases) - len(failed)} passed, {len(failed)} failed")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
