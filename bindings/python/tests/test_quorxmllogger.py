"""Tests of the Python binding against the native library (and the quorxmllog tool)."""

import csv
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quorxmllogger import Logger, LoggerError, error_message, read_log, to_csv  # noqa: E402

TOOL = os.environ.get("QUORXMLLOG_TOOL")
XMLLINT = shutil.which("xmllint")
SCHEMA = os.environ.get("QXL_SCHEMA")


def as_stored(cell: str) -> str:
    """A numeric CSV cell as the library stores it: a 32-bit float printed with %f."""
    return "%f" % struct.unpack("f", struct.pack("f", float(cell)))[0]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qxl-py-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def validate(self, path):
        if XMLLINT and SCHEMA:
            subprocess.run([XMLLINT, "--noout", "--stream", "--schema", SCHEMA, path], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class LoggerTest(Scratch):
    def test_a_log_round_trips_through_read_log(self):
        final = self.path("run.xml")
        with Logger("Bench & run", "Calibration", duration=60) as log:
            speed = log.add_channel("N", "Engine speed", "Float", "rpm")
            gear = log.add_channel("Gear", "Gear \"sel\"", "String")
            state = log.add_channel("E", "Errors", "Float")
            log.add_interval(state, "OK", 0.5, -0.5)
            log.add_interval(state, "Fault", "high", "1.5")
            log.add_zone(speed, "Z1", "Red zone", 8000.0, 6500.0)
            log.add_float(speed, 0, 2.5)
            log.add_float(speed, 10, "abc")
            log.add_string(gear, 0, "N <neutral>\tnext")
            log.update_duration(90)
            log.finalize(final, "<!-- from python -->\n")
        self.validate(final)
        run = read_log(final)
        self.assertEqual(("Bench & run", "Calibration", 90), (run.name, run.type, run.duration))
        self.assertEqual([0, 1, 2], [c.id for c in run.channels])
        self.assertEqual(("Gear", "Gear \"sel\"", "String", ""),
                         (run.channels[1].mnemo, run.channels[1].label, run.channels[1].type, run.channels[1].unit))
        self.assertEqual([("OK", "-0.500000", "0.500000"), ("Fault", "1.5", "high")], run.channels[2].legend)
        self.assertEqual([("Z1", "Red zone", "6500.000000", "8000.000000")], run.channels[0].zones)
        self.assertEqual([(0, "2.500000"), (10, "abc")], run.channels[0].points)
        self.assertEqual([(0, "N <neutral>\tnext")], run.channels[1].points)
        self.assertEqual([], run.channels[2].points)

    def test_a_failed_call_raises_with_the_library_code_and_message(self):
        with Logger("Run") as log:
            speed = log.add_channel("N")
            with self.assertRaises(LoggerError) as caught:
                log.add_string(speed, 0, "text")
            self.assertEqual(-42, caught.exception.code)
            self.assertEqual("[-42] Invalid type for this channel", caught.exception.message)
            with self.assertRaises(LoggerError) as caught:
                log.add_channel("X", channel_type="Integer")
            self.assertEqual(-30, caught.exception.code)
            with self.assertRaises(LoggerError) as caught:
                log.finalize(self.path("missing/dir.xml"))
            self.assertEqual(-21, caught.exception.code)
        with self.assertRaises(LoggerError) as caught:
            Logger("Run", "Unknown").__enter__()
        self.assertEqual(-11, caught.exception.code)
        self.assertEqual("[-1] Failed to obtain instance (NULL pointer)", error_message(-1))

    def test_to_csv_writes_one_row_per_time(self):
        with Logger("Run") as log:
            a = log.add_channel("A", unit="V")
            b = log.add_channel("B", channel_type="String")
            log.add_float(a, 0, 1.0)
            log.add_string(b, 0, "x, y")
            log.add_float(a, 5, 2.0)
            log.add_string(b, 7, "z")
            log.finalize(self.path("rows.xml"))
        out = io.StringIO()
        to_csv(read_log(self.path("rows.xml")), out)
        self.assertEqual('time,A[V],B\n0,1.000000,"x, y"\n5,2.000000,\n7,,z\n', out.getvalue())


@unittest.skipUnless(TOOL, "QUORXMLLOG_TOOL names the quorxmllog program")
class RecordRoundTripTest(Scratch):
    def record(self, csv_path, out, *extra):
        return subprocess.run([TOOL, "record", csv_path, "-o", out, *extra], capture_output=True, text=True)

    def round_trip(self, rows, columns, texts):
        source = self.path("in.csv")
        rng = random.Random(7)
        expected = []
        with open(source, "w", newline="") as f:
            writer = csv.writer(f, lineterminator="\n")
            header = ["time"] + [f"C{i}[u{i}]" if i not in texts else f"T{i}" for i in range(columns)]
            writer.writerow(header)
            expected.append(header)
            for r in range(rows):
                cells, stored = [str(r * 10)], [str(r * 10)]
                for i in range(columns):
                    if rng.random() < 0.05:
                        cells.append("")
                        stored.append("")
                    elif i in texts:
                        cells.append(rng.choice(["on", "off", "a, b", "say \"hi\""]))
                        stored.append(cells[-1])
                    else:
                        cells.append("%.3f" % rng.uniform(-5000, 5000))
                        stored.append(as_stored(cells[-1]))
                writer.writerow(cells)
                expected.append(stored)
        final = self.path("out.xml")
        result = self.record(source, final)
        self.assertEqual(0, result.returncode, result.stderr)
        self.validate(final)
        back = self.path("back.csv")
        to_csv(read_log(final), back)
        with open(back, newline="") as f:
            actual = list(csv.reader(f))
        # Rows whose cells are all empty record nothing and cannot come back.
        expected = [expected[0]] + [row for row in expected[1:] if any(row[1:])]
        self.assertEqual(len(expected), len(actual))
        self.assertEqual(expected, actual)

    def test_small_csv_round_trips(self):
        self.round_trip(rows=300, columns=4, texts={1})

    def test_200000_rows_of_8_columns_round_trip(self):
        self.round_trip(rows=200000, columns=8, texts={3, 6})

    def test_bad_input_gives_one_line_and_no_output(self):
        final = self.path("bad.xml")
        cases = {
            "missing file": None,
            "no header": "",
            "non-integer time": "time,N\n0,1\n1.5,2\n",
            "negative time": "time,N\n-1,1\n",
            "too many cells": "time,N\n0,1,2\n",
        }
        for what, content in cases.items():
            source = self.path("missing.csv")
            if content is not None:
                source = self.path("case.csv")
                with open(source, "w") as f:
                    f.write(content)
            result = self.record(source, final)
            self.assertNotEqual(0, result.returncode, what)
            self.assertEqual(1, len(result.stderr.strip().splitlines()), what)
            self.assertFalse(os.path.exists(final), what)
        with open(self.path("ok.csv"), "w") as f:
            f.write("time,N\n0,1\n")
        self.assertEqual(2, self.record(self.path("ok.csv"), final, "--type", "Nope").returncode)
        os.mkdir(final)  # an output that cannot be written
        self.assertEqual(1, self.record(self.path("ok.csv"), final).returncode)


if __name__ == "__main__":
    unittest.main()
