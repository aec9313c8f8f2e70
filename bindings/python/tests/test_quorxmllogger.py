"""Tests of the Python binding against the native library (and the quorxmllog tool)."""

import csv
import gc
import gzip
import io
import math
import os
import pathlib
import pickle
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import quorxmllogger  # noqa: E402
from quorxmllogger import (Logger, LoggerError, LogFormatError, error_message, header_cell, iter_points,  # noqa: E402
                           read_log, to_csv)

# The journal a host of this user writes in its temporary directory.
HOST_JOURNAL = f"TempXmlLogJournal-{os.geteuid()}.xml" if hasattr(os, "geteuid") else "TempXmlLogJournal.xml"

TOOL = os.environ.get("QUORXMLLOG_TOOL")
LIBRARY = os.environ.get("QUORXMLLOGGER_LIBRARY")
XMLLINT = shutil.which("xmllint")
SCHEMA = os.environ.get("QXL_SCHEMA")
try:
    import pandas
except ImportError:
    pandas = None


def as_stored(cell: str) -> str:
    """A numeric CSV cell as the library stores it: a 32-bit float printed with %f."""
    return "%f" % struct.unpack("f", struct.pack("f", float(cell)))[0]


def tree_summary(path):
    """The file as ElementTree reads it: the reference the reader is held to."""
    root = ElementTree.parse(path).getroot()
    header = root.find("Header")
    channels = []
    for channel in root.findall("Channel"):
        h = channel.find("ChannelHeader")
        channels.append((int(h.findtext("Id")), h.findtext("Mnemo"), h.findtext("Label"), h.findtext("Type"),
                         h.findtext("Unit"),
                         [tuple(d.findtext(k) for k in ("Label", "MinVal", "MaxVal"))
                          for d in h.findall("DiscreteLegend/DiscreteValue")],
                         [tuple(z.findtext(k) for k in ("Id", "Label", "MinVal", "MaxVal"))
                          for z in h.findall("SpecialZones/SpecialZone")],
                         [(int(p.get("Timestamp")), p.get("Value")) for p in channel.findall("Points/Point")]))
    return header.findtext("LogName"), header.findtext("Type"), int(header.findtext("Duration")), channels


def summary(log):
    return log.name, log.type, log.duration, [
        (c.id, c.mnemo, c.label, c.type, c.unit, c.legend, c.zones, list(c.points)) for c in log.channels]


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
        self.assertEqual(tree_summary(final), summary(run))

    def test_a_failed_call_raises_with_the_library_code_and_message(self):
        with Logger("Run") as log:
            speed = log.add_channel("N")
            with self.assertRaises(LoggerError) as caught:
                log.add_string(speed, 0, "text")
            self.assertEqual(-42, caught.exception.code)
            self.assertEqual("[-42] Invalid type for this channel", caught.exception.message)
            self.assertEqual("AddString", caught.exception.call)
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

    def test_logger_error_is_made_as_the_readme_says(self):
        error = LoggerError(-21, "[-21] cannot write")
        self.assertEqual((-21, "[-21] cannot write", None), (error.code, error.message, error.call))
        self.assertEqual("[-21] cannot write", str(error))
        error = LoggerError(-42, "[-42] Invalid type for this channel", "AddString")
        self.assertEqual("AddString: [-42] Invalid type for this channel", str(error))
        again = pickle.loads(pickle.dumps(error))
        self.assertEqual((error.code, error.message, error.call), (again.code, again.message, again.call))

    def test_to_csv_writes_one_row_per_time_with_typed_headers(self):
        with Logger("Run") as log:
            a = log.add_channel("A", unit="V")
            b = log.add_channel("B", channel_type="String")
            log.add_float(a, 0, 1.0)
            log.add_string(b, 0, "x, y")
            log.add_float(a, 5, 2.0)
            log.add_string(b, 7, "z")
            log.add_string(b, 7, "again")
            log.finalize(self.path("rows.xml"))
        out = io.StringIO()
        to_csv(read_log(self.path("rows.xml")), out)
        self.assertEqual('time,A[V]:Float,B:String\n0,1.000000,"x, y"\n5,2.000000,\n7,,z\n7,,again\n', out.getvalue())


class ArgumentTest(Scratch):
    """Wrong types raise TypeError naming the argument; nothing reaches the library."""

    def test_wrong_types_name_their_argument(self):
        path = self.path("x.xml")
        with Logger("Types") as log:
            c = log.add_channel("N")
            cases = [
                (lambda: log.add_float(c, 0.5, 1.0), "add_float(): time must be an int, not float"),
                (lambda: log.add_float("0", 0, 1.0), "add_float(): channel must be an int, not str"),
                (lambda: log.add_float(c, 0, None), "add_float(): value must be a number or a str, not NoneType"),
                (lambda: log.add_string(c, 0, 5), "add_string(): value must be a str, not int"),
                (lambda: log.add_string(c, None, "x"), "add_string(): time must be an int"),
                (lambda: log.add_channel(5), "add_channel(): mnemo must be a str, not int"),
                (lambda: log.add_channel("M", label=None), "add_channel(): label must be a str"),
                (lambda: log.add_zone(c, 1, "x", 1.0, 0.0), "add_zone(): zone_id must be a str, not int"),
                (lambda: log.add_interval(c, "x", None, 0.0), "add_interval(): upper must be a number or a str"),
                (lambda: log.update_duration("5"), "update_duration(): duration must be an int, not str"),
                (lambda: log.finalize(5), "finalize(): path must be a str, bytes or os.PathLike path"),
                (lambda: log.finalize(path, extra_text=b"x"), "finalize(): extra_text must be a str, not bytes"),
                (lambda: Logger(5), "Logger(): name must be a str, not int"),
                (lambda: Logger("n", duration=1.5), "Logger(): duration must be an int, not float"),
                (lambda: Logger("n", temp_directory=5), "Logger(): temp_directory must be a str, bytes or"),
            ]
            for call, message in cases:
                with self.subTest(message=message), self.assertRaises(TypeError) as caught:
                    call()
                self.assertIn(message, str(caught.exception))
            with self.assertRaisesRegex(OverflowError, "time 2147483648 does not fit"):
                log.add_float(c, 2 ** 31, 1.0)
            log.add_float(c, True, 2)  # an int and a real number of any kind are taken
            log.finalize(path)
        self.assertEqual([(1, "2.000000")], list(read_log(path).channels[0].points))

    def test_a_write_error_names_the_cause(self):
        with Logger("Causes") as log:
            for path, cause in [(os.path.join(self.dir, "missing", "x.xml"), "the directory .*missing does not exist"),
                                (self.dir, ".* is a directory")]:
                with self.subTest(path=path), self.assertRaisesRegex(LoggerError, r"\[-21\].*\(" + cause):
                    log.finalize(path)

    def test_to_pandas_without_pandas_says_it_is_needed(self):
        path = self.path("p.xml")
        with Logger("P") as log:
            log.add_float(log.add_channel("N"), 0, 1.0)
            log.finalize(path)
        run = read_log(path)
        saved = {name: sys.modules.get(name) for name in ("pandas", "numpy")}
        sys.modules.update(pandas=None, numpy=None)  # as if neither were installed
        try:
            for call in (run.to_pandas, lambda: run.to_pandas(long=True), run.channels[0].to_pandas):
                with self.assertRaisesRegex(ImportError, r"to_pandas\(\) needs pandas"):
                    call()
        finally:
            for name, module in saved.items():
                if module is None:
                    del sys.modules[name]
                else:
                    sys.modules[name] = module


class TempDirectoryTest(Scratch):
    HOST = ("import sys; sys.path.insert(0, %r)\nfrom quorxmllogger import Logger\n"
            "log = Logger('Left open').open()\nprint(log.temp_directory, flush=True)\n"
            "log.add_float(log.add_channel('N'), 0, 1.5)\n%s")

    def host(self, tail):
        code = self.HOST % (os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."), tail)
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        self.assertEqual(0, child.returncode, child.stderr)
        return child.stdout.strip(), child.stderr

    def test_a_private_temp_directory_is_exposed_and_named(self):
        with self.assertLogs("quorxmllogger", "INFO") as trace:
            with Logger("Own") as log:
                directory = log.temp_directory
                self.assertTrue(os.path.isdir(directory))
                self.assertTrue(os.path.basename(directory).startswith("quorxmllogger-"))
        self.assertIn(directory, "\n".join(trace.output))
        self.assertIsNone(log.temp_directory)
        self.assertFalse(os.path.exists(directory))
        with Logger("Given", temp_directory=self.dir) as log:
            self.assertEqual(self.dir, log.temp_directory)

    def test_a_host_that_exits_with_its_log_open_leaves_it_for_recover_and_says_where(self):
        from quorxmllogger import recover
        directory, said = self.host("")
        try:
            self.assertIn(f"its files stay in {directory}", said)
            self.assertTrue(os.path.isfile(os.path.join(directory, HOST_JOURNAL)))
            self.assertEqual(1, recover(directory, self.path("back.xml")).points)
        finally:
            shutil.rmtree(directory, ignore_errors=True)
        directory, said = self.host("log.finalize(%r)" % self.path("done.xml"))
        self.assertEqual("", said)
        self.assertFalse(os.path.exists(directory))


class PathTest(Scratch):
    """Every path argument takes str, bytes and os.PathLike, in the file system's encoding."""

    class Custom(os.PathLike):
        def __init__(self, path):
            self.path = path

        def __fspath__(self):
            return self.path

    def test_final_temporary_and_library_paths_of_every_kind(self):
        custom, fsencode = self.Custom, os.fsencode
        custom_bytes = lambda p: custom(fsencode(p))  # noqa: E731
        cases = [("str", str, "plain.xml"), ("bytes", fsencode, "bytes.xml"), ("pathlib", pathlib.Path, "pathlib.xml"),
                 ("custom", custom, "custom.xml"), ("custom-bytes", custom_bytes, "custom-bytes.xml")]
        if sys.platform != "win32":
            cases.append(("undecodable", fsencode, os.fsdecode(b"\xff\xfe.xml")))  # the same bytes on disk
        for kind, convert, name in cases:
            temp = os.path.join(self.dir, "temp-" + kind)
            os.mkdir(temp)
            final = convert(os.path.join(self.dir, name))
            with self.subTest(kind=kind):
                with Logger("Paths", temp_directory=convert(temp), library=convert(LIBRARY) if LIBRARY else None) as log:
                    log.add_float(log.add_channel("N"), 0, 1.0)
                    log.finalize(final)
                self.assertEqual([(0, "1.000000")], read_log(final).channels[0].points)
        self.assertEqual(sorted(fsencode(name) for _, _, name in cases),
                         sorted(n for n in os.listdir(fsencode(self.dir)) if n.endswith(b".xml")))

    def test_a_temporary_directory_that_does_not_exist_is_refused_at_open(self):
        a_file = self.path("file")
        open(a_file, "w").close()
        for temp, error in ((self.path("missing"), FileNotFoundError), (os.fsencode(self.path("missing")),
                            FileNotFoundError), (pathlib.Path(a_file), NotADirectoryError)):
            with self.subTest(temp=temp):
                logger = Logger("Run", temp_directory=temp)
                with self.assertRaises(error) as caught:
                    logger.open()
                self.assertEqual(os.fsdecode(temp), caught.exception.filename)
                self.assertFalse(logger.is_open)
                with Logger("Next") as log:  # nothing was left open
                    log.add_float(log.add_channel("N"), 0, 1.0)


class OneLogTest(Scratch):
    """The library holds one log per process."""

    def test_a_second_logger_is_refused_and_changes_nothing(self):
        first_temp = self.path("first")
        os.mkdir(first_temp)
        with Logger("First", temp_directory=first_temp) as first:
            speed = first.add_channel("N", unit="rpm")
            first.add_float(speed, 0, 1.0)
            for second in (Logger("Second"), Logger("Second", temp_directory=self.path("absent"))):
                with self.assertRaises(LoggerError) as caught:
                    with second:
                        self.fail("a second Logger opened")
                self.assertEqual(-2, caught.exception.code)
                self.assertIn("another Logger is open", caught.exception.message)
                self.assertFalse(second.is_open)
                with self.assertRaises(LoggerError):
                    second.add_float(0, 5, 9.0)
            with self.assertRaises(LoggerError) as caught:
                first.open()
            self.assertIn("already open", caught.exception.message)
            first.add_float(speed, 10, 2.0)
            first.finalize(self.path("first.xml"))
        run = read_log(self.path("first.xml"))
        self.assertEqual(("First", [("N", "rpm", [(0, "1.000000"), (10, "2.000000")])]),
                         (run.name, [(c.mnemo, c.unit, list(c.points)) for c in run.channels]))

    def test_a_closed_or_unopened_logger_does_not_write_into_the_open_one(self):
        old = Logger("Old").open()
        old.add_channel("Old")
        old.close()
        unopened = Logger("Unopened")
        with Logger("Current") as current:
            channel = current.add_channel("N")
            for stale in (old, unopened):
                for call in (lambda: stale.add_float(channel, 0, 5.0), lambda: stale.add_channel("X"),
                             lambda: stale.finalize(self.path("stale.xml")), lambda: stale.update_duration(7)):
                    with self.assertRaises(LoggerError) as caught:
                        call()
                    self.assertEqual(-1, caught.exception.code)
            stale.close()  # closing a closed Logger does nothing to the open one
            current.add_float(channel, 1, 1.0)
            current.finalize(self.path("current.xml"))
        self.assertFalse(os.path.exists(self.path("stale.xml")))
        run = read_log(self.path("current.xml"))
        self.assertEqual(("Current", 1, [("N", [(1, "1.000000")])]),
                         (run.name, run.duration, [(c.mnemo, list(c.points)) for c in run.channels]))

    def test_open_and_close_without_a_with_block_and_a_dropped_logger(self):
        log = Logger("Plain").open()
        log.add_float(log.add_channel("N"), 0, 1.0)
        log.finalize(self.path("plain.xml"))
        log.close()
        self.assertEqual(1, len(read_log(self.path("plain.xml")).channels))
        Logger("Dropped").open()  # never closed: dropping it frees the library's log
        gc.collect()
        with Logger("After") as after:
            after.add_channel("N")


class ReaderTest(Scratch):
    """read_log against ElementTree, with and without its fast way, in chunks of every size."""

    TRICKY = (
        '<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n<!-- spliced <Points> text -->\r\n'
        '\t<Header>\r\n\t\t<LogName>Tricky &amp; co</LogName>\r\n\t\t<Type>Diagnostic</Type>\r\n'
        '\t\t<Duration>42</Duration>\r\n\t</Header>\r\n{channels}</ECUDataLogFile>\r\n')
    CHANNEL = ('\t<Channel>\r\n\t\t<ChannelHeader>\r\n\t\t\t<Id>{id}</Id>\r\n\t\t\t<Mnemo>{mnemo}</Mnemo>\r\n'
               '\t\t\t<Label>L{id}</Label>\r\n\t\t\t<Type>{type}</Type>\r\n\t\t\t<Unit>{unit}</Unit>\r\n{extra}'
               '\t\t</ChannelHeader>\r\n\t\t{points}\r\n\t</Channel>\r\n')

    def tricky_file(self, name="tricky.xml"):
        rng = random.Random(3)
        def points(rows):
            return "<Points>\r\n" + "".join(f"\t\t\t{r}\r\n" for r in rows) + "\t\t</Points>"

        def plain(count, values):
            return [f'<Point Timestamp="{t}" Value="{rng.choice(values)}"/>' for t in range(count)]

        floats = ["%f" % struct.unpack("f", struct.pack("f", rng.uniform(-1e4, 1e4)))[0] for _ in range(50)]
        channels = [
            ("Float", "N", "rpm", "", points(plain(3000, floats) + [
                '<Point Timestamp="4000000000" Value="1.5"/>', '<Point Timestamp="7" Value="abc"/>',
                '<Point Timestamp="8" Value="-nan"/>', '<Point Timestamp="9" Value="1e3"/>',
                '<Point Timestamp="10" Value=" 2.000000"/>', '<Point Timestamp="11" Value="007"/>',
                '<Point Timestamp="12" Value="nan"/>', '<Point Timestamp="13" Value="-0.000000"/>'])),
            ("String", "Gear", "", "", points(plain(2000, ["N", "1", "007", "2.500000"]) + [
                '<Point Timestamp="1" Value="a &amp; b &lt;c&gt; &quot;q&quot; &apos;"/>',
                '<Point Timestamp="2" Value="tab&#9;cr&#13;lf&#10;smile&#x263A;"/>',
                '<Point Timestamp="3" Value="\u00b5s \u00e9t\u00e9"/>', '<Point Timestamp="4" Value=""/>'])),
            ("Float", "", "", "\t\t\t<DiscreteLegend>\r\n\t\t\t\t<DiscreteValue>\r\n\t\t\t\t\t<Label>OK</Label>\r\n"
             "\t\t\t\t\t<MinVal>0</MinVal>\r\n\t\t\t\t\t<MaxVal>1</MaxVal>\r\n\t\t\t\t</DiscreteValue>\r\n"
             "\t\t\t</DiscreteLegend>\r\n",
             points(plain(500, floats) + ["<Point Value='1.000000' Timestamp='5'/>",
                                          '<Point Timestamp="6" Value="2.000000" />'] + plain(500, floats))),
            ("Float", "A[1]", "%", "", points(plain(700, floats) + ['<!-- <Point Timestamp="99" Value="9"/> -->']
                                              + plain(700, floats))),
            ("Float", "Empty", "", "", "<Points/>"),
            ("Float", "Blank", "", "", "<Points>\r\n\t\t</Points>"),
            ("Float", "Tab", "", "", points(['<Point Timestamp="1" Value="1\t2"/>',
                                             '<Point Timestamp="2" Value="3&#9;4"/>'])),
            ("String", "Late", "", "", points(plain(40000, ["on", "off", "x&amp;y"]))),
        ]
        body = "".join(self.CHANNEL.format(id=i, type=t, mnemo=m.replace("&", "&amp;"), unit=u, extra=x, points=p)
                       for i, (t, m, u, x, p) in enumerate(channels))
        text = self.TRICKY.format(channels=body)
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(text.encode())
        return path

    def test_read_log_matches_element_tree(self):
        path = self.tricky_file()
        self.assertEqual(tree_summary(path), summary(read_log(path)))
        with open(path, "rb") as f:
            self.assertEqual(tree_summary(path), summary(read_log(f)))

    def test_columns_hold_numbers_and_only_the_texts_they_cannot(self):
        run = read_log(self.tricky_file())
        speed, gear = run.channels[0], run.channels[1]
        self.assertEqual(("I", "d"), (speed.times.typecode, speed.values.typecode))
        self.assertEqual(4, speed.times.itemsize)
        self.assertIsInstance(gear.values, list)
        self.assertEqual(4000000000, speed.times[3000])
        self.assertEqual([1.5, "abc", "-nan", 1000.0, 2.0, 7.0], [speed.values[3000], speed.texts[3001],
                                                                   speed.texts[3002]] + list(speed.values[3003:3006]))
        self.assertTrue(math.isnan(speed.values[3001]) and math.isnan(speed.values[3006]))
        self.assertEqual({3000: "1.5", 3001: "abc", 3002: "-nan", 3003: "1e3", 3004: " 2.000000", 3005: "007"},
                         speed.texts)
        self.assertEqual(["N", "1", "007", "2.500000"], sorted(set(gear.values[:2000]), key=["N", "1", "007", "2.500000"].index))

    def test_a_file_the_library_wrote_keeps_no_text(self):
        final = self.path("lib.xml")
        with Logger("Lib") as log:
            a, b = log.add_channel("A"), log.add_channel("B", channel_type="String")
            for t in range(2000):
                log.add_float(a, t, t / 7)
                log.add_string(b, t, "v&<%d>" % (t % 3))
            log.finalize(final)
        run = read_log(final)
        self.assertEqual(tree_summary(final), summary(run))
        self.assertEqual({}, run.channels[0].texts)

    def test_iter_points_streams_what_read_log_holds(self):
        path = self.tricky_file()
        run = read_log(path)
        expected = [(c.id, t, v) for c in run.channels for t, v in zip(c.times, c.values)]
        for i, c in enumerate(run.channels):
            for k, text in c.texts.items():
                if math.isnan(c.values[k]):
                    expected[sum(len(d.times) for d in run.channels[:i]) + k] = (c.id, c.times[k], text)
        streamed = [(c.id, t, v) for c, t, v in iter_points(path)]
        self.assertEqual(len(expected), len(streamed))
        for e, s in zip(expected, streamed):
            if isinstance(e[2], float) and math.isnan(e[2]):
                self.assertTrue(math.isnan(s[2]))
            else:
                self.assertEqual(e, s)
        channel = next(iter_points(path))[0]
        self.assertEqual(("N", "rpm"), (channel.mnemo, channel.unit))

    def test_a_value_spanning_many_slices_and_a_gzip_file_read_as_the_file(self):
        final = self.path("huge.xml")
        chunk = 1 << 17
        huge = "v" * (chunk * 9 + 5) + " <&> \u00e9"
        with Logger("Huge") as log:
            a, b = log.add_channel("A"), log.add_channel("B", channel_type="String")
            for t in range(3):
                log.add_float(a, t, t / 2)
                log.add_string(b, t, huge if t == 1 else "x")
            log.add_float(a, 9, "%s" % ("1" * (chunk * 3)))
            log.finalize(final)
        with open(final, "rb") as f, gzip.open(self.path("huge.xml.gz"), "wb") as z:
            z.write(f.read())
        expected = tree_summary(final)
        self.assertEqual(huge, expected[3][1][7][1][1])
        for source in (final, self.path("huge.xml.gz")):
            for fast in (True, False):
                with self.subTest(source=os.path.basename(source), fast=fast):
                    self.assertEqual(expected, summary(read_log(source, fast=fast)))
            with open(source, "rb") as f:
                self.assertEqual(expected, summary(read_log(f)))
            self.assertEqual(huge, [v for c, t, v in iter_points(source) if c.id == 1 and t == 1][0])


class ReaderBoundTest(Scratch):
    """Every text is bounded, as quorxmllog's reader bounds it: one within the limit reads,
    one beyond it is refused with its place, whichever way the file is read."""

    LOG = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n{before}<Header><LogName>Bench</LogName>'
           '<Type>Measurement</Type><Duration>10</Duration></Header>\r\n<Channel><ChannelHeader><Id>0</Id>'
           '<Mnemo>N</Mnemo><Label>{label}</Label><Type>String</Type><Unit>rpm</Unit></ChannelHeader>\r\n'
           '<Points>\r\n<Point Timestamp="0" Value="a"/>\r\n<Point Timestamp="1" Value="{value}"/>\r\n'
           '</Points></Channel>\r\n</ECUDataLogFile>\r\n')

    def log(self, name, x, before="", label="{x}", value="v"):
        """A log with x letters x where {x} stands, gzip-compressed."""
        head, tail = self.LOG.format(before=before, label=label, value=value).split("{x}")
        path = self.path(name)
        with gzip.open(path, "wb", 1) as f:
            f.write(head.encode())
            for _ in range(x >> 16):
                f.write(b"x" * (1 << 16))
            f.write(b"x" * (x & 0xFFFF) + tail.encode())
        return path

    @staticmethod
    def readings(path):
        """What each way of reading gives: the label and the last value, or the refusal."""
        ways = {"read_log": lambda: read_log(path), "iter_points": lambda: list(iter_points(path))}
        results = []
        for way, read in ways.items():
            try:
                result = read()
            except LogFormatError as error:
                results.append((way, str(error)))
                continue
            if way == "iter_points":
                results.append((way, (result[-1][0].label, result[-1][2])))
            else:
                results.append((way, (result.channels[0].label, result.channels[0].values[-1])))
        return results

    def test_beyond_the_limits(self):
        limit = 64 << 20
        cases = [  # what, the parts with {x}, x beyond the limit, the refusal
            ("a label", {}, limit + 1, "4:58: a text of more than 64 MiB between two tags"),
            ("a value", {"label": "l", "value": "{x}"}, limit + 1, "7:28: an attribute value of more than 64 MiB"),
            ("a comment", {"label": "l", "before": "<!--{x}-->"}, limit + 8, "3:1: a comment of more than 64 MiB"),
        ]
        for what, parts, beyond, said in cases:
            parts = {"before": "", "label": "{x}", "value": "v", **parts}
            with self.subTest(what=what):
                path = self.log("beyond.xml.gz", beyond, **parts)
                for way, got in self.readings(path):
                    self.assertEqual(f"{path}:{said}", got[:len(path) + 1 + len(said)], way)

    def test_16_mib_texts_read(self):
        path = self.log("ok.xml.gz", 16 << 20, value="w" * (16 << 20))
        for way, got in self.readings(path):
            self.assertEqual(("x" * (16 << 20), "w" * (16 << 20)), got, way)

    def test_a_comment_of_512_mib_is_refused_in_bounded_memory(self):
        path = self.log("comment.xml.gz", 512 << 20, label="l", before="<!--{x}-->")
        # VmHWM, not ru_maxrss: Linux carries the latter over from the test's own process.
        script = ("import sys, quorxmllogger as q\n"
                  "try:\n    list(q.iter_points(sys.argv[1]))\nexcept q.LogFormatError as e:\n    print(e)\n"
                  "print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')][0])\n")
        package = os.path.dirname(os.path.dirname(os.path.abspath(quorxmllogger.__file__)))
        said, resident = subprocess.run([sys.executable, "-c", script, path], check=True, stdout=subprocess.PIPE,
                                        text=True, env=dict(os.environ, PYTHONPATH=package)).stdout.splitlines()
        self.assertEqual(f"{path}:3:1: a comment of more than 64 MiB, the most one text may be", said)
        self.assertLess(int(resident), 256 << 10)  # KiB

    def test_attributes_beyond_a_million_are_refused(self):
        for count, refused in ((1000, False), (1000001, True)):
            with self.subTest(count=count):
                with open(self.path("attributes.xml"), "w") as f:
                    f.write(self.LOG.format(before="", label="l", value="v").replace(
                        "<ECUDataLogFile>", "<ECUDataLogFile" + "".join(f' a{i}="v"' for i in range(count)) + ">"))
                for way, got in self.readings(self.path("attributes.xml")):
                    if refused:
                        self.assertRegex(got, r"attributes\.xml:2:\d+: more than 1000000 attributes in "
                                              r"<ECUDataLogFile>", way)
                    else:
                        self.assertRegex(got, r"attributes\.xml:2:1: the attribute a0 is not part of "
                                              r"<ECUDataLogFile>", way)

    def test_elements_nested_beyond_ten_thousand_deep(self):
        # Before <Header>, where FinalizeLogEx puts a host's markup; anywhere else the format
        # refuses any element it does not have.
        with open(self.path("deep.xml"), "w") as f:
            f.write("<ECUDataLogFile>" + "<x>" * 10001 + "</x>" * 10001 + "</ECUDataLogFile>")
        for way, got in self.readings(self.path("deep.xml")):
            self.assertIn("deep.xml:1:30017: more than 10000 elements inside one another", got, way)

    def test_iter_points_holds_no_point(self):
        with Logger("Many") as log:
            for k in range(50):
                channel = log.add_channel(f"C{k}")
                for t in range(3000):
                    log.add_float(channel, t, k)
            log.finalize(self.path("many.xml"))
        held = 0
        seen = []
        for c, _, v in iter_points(self.path("many.xml")):
            held = max(held, len(c.times), len(c.values))
            seen.append((c.id, c.mnemo, v))
        self.assertEqual(0, held)
        self.assertEqual([(k, f"C{k}", float(k)) for k in range(50) for _ in range(3000)], seen)


@unittest.skipUnless(pandas, "pandas is not installed")
class PandasTest(Scratch):
    def test_frames_keep_units_and_channel_metadata(self):
        final = self.path("p.xml")
        with Logger("Frames", duration=9) as log:
            n = log.add_channel("N", "Engine speed", "Float", "rpm")
            g = log.add_channel("Gear", "Gear", "String")
            log.add_zone(n, "Z1", "Red", 8000.0, 6500.0)
            log.add_float(n, 0, 800.0)
            log.add_float(n, 10, "n/a")
            log.add_string(g, 5, "N")
            log.finalize(final)
        run = read_log(final)
        speed, gear = run.to_pandas()
        self.assertEqual([0, 10], list(speed.index))
        self.assertEqual("time", speed.index.name)
        self.assertEqual(800.0, speed["value"].iloc[0])
        self.assertTrue(math.isnan(speed["value"].iloc[1]))
        self.assertEqual(("N", "rpm", "Engine speed", [("Z1", "Red", "6500.000000", "8000.000000")]),
                         (speed.attrs["mnemo"], speed.attrs["unit"], speed.attrs["label"], speed.attrs["zones"]))
        self.assertEqual(["N"], list(gear["value"]))
        long = run.to_pandas(long=True)
        self.assertEqual([(0, "N", "rpm", 0, 800.0, None), (1, "Gear", "", 5, None, "N")],
                         [(r.channel, r.mnemo, r.unit, r.time, None if math.isnan(r.value) else r.value, r.text)
                          for r in long.itertuples() if r.text != "n/a"])
        self.assertEqual("n/a", long.text.iloc[1])
        self.assertEqual(("Frames", 9, "Gear"), (long.attrs["name"], long.attrs["duration"],
                                                 long.attrs["channels"][1]["mnemo"]))


@unittest.skipUnless(TOOL, "QUORXMLLOG_TOOL names the quorxmllog program")
class RecordRoundTripTest(Scratch):
    def record(self, csv_path, out, *extra):
        return subprocess.run([TOOL, "record", csv_path, "-o", out, *extra], capture_output=True, text=True)

    def test_to_csv_then_record_gives_back_every_kind_of_channel(self):
        original = self.path("original.xml")
        channels = [  # (mnemo, type, unit, points)
            ("N", "Float", "rpm", [(0, 850.0), (10, 1234.5678), (10, -0.25), (5, 3e9), (20, -1e-7)]),
            ("Raw", "Float", "", [(0, "1.5"), (1, "007"), (2, "abc"), (3, "1e3"), (4, " 2")]),
            ("Code", "String", "", [(0, "007"), (1, "1.5"), (2, "-3"), (3, "1e3"), (4, "nan")]),
            ("Text", "String", "", [(0, "a, b"), (1, 'say "hi"'), (2, "line\nbreak"), (3, "tab\there"),
                                    (4, "\u00b5s & <x>"), (5, " padded ")]),
            ("", "Float", "V", [(0, 1.0)]),
            ("", "String", "", [(1, "empty mnemonic")]),
            ("A[1]", "Float", "[%]", [(2, 2.0)]),
            ("x:Float", "String", "a:b\\c", [(3, "colon")]),
            ("C:\\path\\", "Float", "", [(4, 4.0)]),
            ("Unused", "String", "none", []),
        ]
        with Logger("Round trip", "Calibration", duration=77) as log:
            for mnemo, kind, unit, points in channels:
                channel = log.add_channel(mnemo, "label", kind, unit)
                for t, v in points:
                    (log.add_float if kind == "Float" else log.add_string)(channel, t, v)
            log.finalize(original)
        before = read_log(original)
        source = self.path("round.csv")
        to_csv(before, source)
        final = self.path("again.xml")
        result = self.record(source, final, "--name", "Round trip", "--type", "Calibration", "--duration", "77",
                             "--channels", self.path("round.channels.toml"))
        self.assertEqual(0, result.returncode, result.stderr)
        self.validate(final)
        after = read_log(final)
        def channel_view(log):
            return [(c.mnemo, c.type, c.unit, list(c.points)) for c in log.channels]

        self.assertEqual(channel_view(before), channel_view(after))
        self.assertEqual((before.name, before.type, before.duration), (after.name, after.type, after.duration))
        self.assertEqual("A\\[1\\][\\[%\\]]:Float", header_cell(before.channels[6]))

    def round_trip(self, rows, columns, texts):
        source = self.path("in.csv")
        rng = random.Random(7)
        expected = []
        with open(source, "w", newline="") as f:
            writer = csv.writer(f, lineterminator="\n")
            header = ["time"] + [f"C{i}[u{i}]" if i not in texts else f"T{i}" for i in range(columns)]
            writer.writerow(header)
            expected.append([header[0]] + [h + (":String" if i in texts else ":Float")
                                           for i, h in enumerate(header[1:])])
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
        if rows > 1000:
            return
        again = self.path("again.xml")  # and the typed CSV records the same log again
        self.assertEqual(0, self.record(back, again, "--name", "out").returncode)
        self.assertEqual([(c.mnemo, c.type, c.unit, list(c.points)) for c in read_log(final).channels],
                         [(c.mnemo, c.type, c.unit, list(c.points)) for c in read_log(again).channels])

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
            "untyped empty mnemonic": "time,[V]\n0,1\n",
            "bracket outside a unit": "time,A]B:Float\n0,1\n",
            "open unit": "time,A[V:Float\n0,1\n",
            "text after the unit": "time,A[V]x:String\n0,1\n",
        }
        for what, content in cases.items():
            source = self.path("missing.csv")
            if content is not None:
                source = self.path("case.csv")
                with open(source, "w") as f:
                    f.write(content)
            result = self.record(source, final)
            self.assertEqual(1, result.returncode, what)
            self.assertEqual(1, len(result.stderr.strip().splitlines()), what)
            self.assertFalse(os.path.exists(final), what)
        with open(self.path("ok.csv"), "w") as f:
            f.write("time,N\n0,1\n")
        self.assertEqual(2, self.record(self.path("ok.csv"), final, "--type", "Nope").returncode)
        os.mkdir(final)  # an output that cannot be written
        self.assertEqual(1, self.record(self.path("ok.csv"), final).returncode)


if __name__ == "__main__":
    unittest.main()
