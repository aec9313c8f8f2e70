"""to_csv with its channel definitions, then quorxmllog record --channels: the same log,
byte for byte."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from quorxmllogger import Channel, Logger, read_log, to_csv  # noqa: E402
from quorxmllogger._csv import channels_path, header_cell, write_channels  # noqa: E402

TOOL = os.environ.get("QUORXMLLOG_TOOL")
ODD = ['°C & <b>"quoted"</b>', "emoji 🚗💨", "it's", "tab\there", "line\nbreak", "back\\slash", " padded ",
       "x:Float", "[%]", "ctrl\x7f"]


def record_every_kind(path):
    """A log with every kind of header and point the library takes, and odd texts."""
    with Logger('Bench "run" <42> °C 🚗', "Diagnostic", duration=1234) as log:
        n = log.add_channel("N", "Engine speed & <load>", "Float", "1/min")
        log.add_interval(n, "idle", 900.0, 0.0)
        log.add_interval(n, ODD[0], "8000", "900.5")
        log.add_zone(n, "Z1", "Red zone 🔥", 8000.0, 6500.0)
        log.add_zone(n, "Z<2>", "", "1e4", "-0")
        for t, v in [(0, 850.0), (10, 1234.5678), (10, -0.25), (5, 3e9), (20, float("nan")), (21, float("-inf"))]:
            log.add_float(n, t, v)
        raw = log.add_channel("Raw", "AddFloatStr texts", "Float", "°C")
        for t, v in enumerate(["1.5", "007", "1e3", "-nan", "+.5", "abc", " 2", "1,5", ODD[0]]):
            log.add_float(raw, t, v)
        exact = log.add_channel("Exact", "numeric texts only", "Float", "V")
        for t, v in enumerate(["1.5", "007", "-1E-3", "inf"]):
            log.add_float(exact, t * 3, v)
        gear = log.add_channel("Gear", ODD[1], "String")
        log.add_zone(gear, "", ODD[4], "a", "b")
        for t, v in enumerate(["N", "1", "007"] + ODD):
            log.add_string(gear, t, v)
        for mnemo in ODD:
            channel = log.add_channel(mnemo, mnemo, "String", mnemo)
            log.add_string(channel, 7, mnemo)
        log.add_channel("", "", "Float", "")  # twice the empty mnemonic, and no points
        again = log.add_channel("", "second empty", "String", "")
        log.add_string(again, 0, "x")
        log.add_channel("N", "N again", "Float", "rpm")
        log.finalize(path)


class ChannelDefinitionsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qxl-defs-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_definitions_are_toml_holding_every_header_text(self):
        original = self.path("original.xml")
        record_every_kind(original)
        log = read_log(original)
        out = io.StringIO()
        write_channels(log, out)
        defs = tomllib.loads(out.getvalue())
        self.assertEqual({"name": log.name, "type": "Diagnostic", "duration": 1234}, defs["log"])
        self.assertEqual(len(log.channels), len(defs["channel"]))
        for channel, entry in zip(log.channels, defs["channel"]):
            self.assertEqual((channel.mnemo, channel.label, channel.unit, channel.type),
                             (entry["mnemo"], entry["label"], entry["unit"], entry["type"]))
            self.assertEqual(channel.legend, [(e["label"], e["min"], e["max"]) for e in entry.get("legend", [])])
            self.assertEqual(channel.zones,
                             [(e["id"], e["label"], e["min"], e["max"]) for e in entry.get("zones", [])])
            self.assertEqual(channel.mnemo == "Raw", entry.get("any_text", False), channel.mnemo)

    def test_channels_path_and_to_csv_placement(self):
        self.assertEqual(os.path.join("d", "run.channels.toml"), channels_path(os.path.join("d", "run.csv")))
        self.assertEqual("run.channels.toml", channels_path("run"))
        self.assertEqual(b"x.channels.toml", channels_path(b"x.txt"))
        original = self.path("original.xml")
        record_every_kind(original)
        log = read_log(original)
        to_csv(log, self.path("a.csv"), channels=False)
        self.assertFalse(os.path.exists(self.path("a.channels.toml")))
        to_csv(log, io.StringIO())  # a file: no definitions unless asked
        self.assertEqual(["a.csv", "original.xml"], sorted(os.listdir(self.dir)))
        with self.assertRaises(ValueError):
            to_csv(log, self.path("b.csv"), channels=self.path("b.csv"))
        self.assertEqual("\\ pad\\ [\\[%\\]]:String", header_cell(Channel(mnemo=" pad ", unit="[%]", type="String")))

    @unittest.skipUnless(TOOL, "QUORXMLLOG_TOOL names the quorxmllog program")
    def test_to_csv_then_record_with_its_definitions_gives_the_same_bytes(self):
        original = self.path("original.xml")
        record_every_kind(original)
        source = self.path("run.csv")
        to_csv(read_log(original), source)
        self.assertTrue(os.path.exists(self.path("run.channels.toml")))
        again = self.path("again.xml")
        result = subprocess.run([TOOL, "record", source, "-o", again, "--channels", self.path("run.channels.toml"),
                                 "--quiet"], capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stderr)
        with open(original, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # Without the definitions the points come back, and a Float text that is not a number
        # is refused where it stands, not stored as something else.
        result = subprocess.run([TOOL, "record", source, "-o", self.path("bare.xml")], capture_output=True, text=True)
        self.assertEqual(1, result.returncode)
        self.assertIn('"abc" is not a number (column "Raw" is typed :Float', result.stderr)


if __name__ == "__main__":
    unittest.main()
