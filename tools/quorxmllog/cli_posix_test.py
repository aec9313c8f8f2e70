"""quorxmllog through the real tool, on POSIX: recover and plot on folders and destinations
that others can write to, info's reading of the format held to xmllint's, inputs that are
FIFOs, devices or built to exhaust, and info --json on names that are not UTF-8. Tests that
need a second user run as root with the user qxl-tools-intruder, made here; as another user
they are skipped and say why.

Usage: cli_posix_test.py TOOL VIEWER_STUB SCHEMA"""

import gzip
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from hostile_folder import HANG, JOURNAL, HostileFolder, fifo_reader, intruder, owner_journal_cases, plant_owner_case  # noqa: E402

TOOL, STUB, SCHEMA = sys.argv[1], sys.argv[2], sys.argv[3]
XMLLINT = shutil.which("xmllint")


def run(*args, user=None, timeout=HANG):
    def become():
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    try:
        return subprocess.run([TOOL, *args], capture_output=True, timeout=timeout,
                              preexec_fn=become if user else None)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"quorxmllog {' '.join(args)} hung") from None


def snapshot(directory):
    return {name: (os.lstat(os.path.join(directory, name)).st_mode,
                   os.readlink(os.path.join(directory, name)) if os.path.islink(os.path.join(directory, name))
                   else None) for name in os.listdir(directory)}


class Scratch(HostileFolder):
    prefix = "qxl-cli-safety-"

    def expect(self, result, code, *pieces):
        text = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
        self.assertEqual(code, result.returncode, text)
        for piece in pieces:
            self.assertIn(piece, text)
        return text


class RecoverRefusesWhatIsNotOurs(Scratch):
    """Links, FIFOs, devices and bad lines in the folder: the recovery corpus (tests/corpus/recovery)."""

    def test_out_given_as_a_link_into_dir_is_refused(self):
        folder = self.host_folder()
        before = snapshot(folder)
        os.symlink(os.path.join(folder, "out.xml"), self.path("out.xml"))
        self.expect(run("recover", folder, "-o", self.path("out.xml")), 2, "outside DIR")
        os.symlink(folder, self.path("via"))
        self.expect(run("recover", folder, "-o", self.path("via", "out.xml")), 2, "outside DIR")
        self.assertEqual(before, snapshot(folder))

    def test_texts_from_the_files_reach_the_terminal_escaped(self):
        journal = JOURNAL.replace(b'Name="Bench &amp; run"', b'Name="&#27;]0;owned&#7; \xc2\x9b2J"')
        folder = self.host_folder(journal=journal)
        out = self.expect(run("recover", folder, "--list"), 0, "\\x1b]0;owned\\x07 \\xc2\\x9b2J")
        for raw in ("\x1b", "\x07", "\x9b"):
            self.assertNotIn(raw, out)
        result = run("recover", folder, "-o", self.path("out.xml"))
        self.assertNotIn(b"\x1b", result.stdout + result.stderr)

    def test_the_folder_of_unfinished_folders_lists_them(self):
        for name in ("unfinished-20261224T101500Z-3f2a", "unfinished-20261224T111500Z-9c1d"):
            self.host_folder(os.path.join("temp", name))
        os.makedirs(self.path("temp", "other"))
        listing = self.expect(run("recover", self.path("temp"), "--list"), 0, "2 folders")
        self.assertIn("unfinished-20261224T101500Z-3f2a", listing)
        self.assertIn("unfinished-20261224T111500Z-9c1d", listing)
        self.assertNotIn("other", listing)
        self.expect(run("recover", self.path("temp"), "-o", self.path("out.xml")), 1, "holds no journal",
                    "unfinished-20261224T111500Z-9c1d")

    def test_root_recovers_another_users_ordinary_folder(self):
        user = self.needs_intruder()
        mine = self.host_folder("mine")
        theirs = self.host_folder("theirs")
        for name in os.listdir(theirs) + [""]:
            os.chown(os.path.join(theirs, name), user.pw_uid, user.pw_gid)
        self.expect(run("recover", mine, "-o", self.path("mine.xml")), 0)
        self.expect(run("recover", theirs, "-o", self.path("theirs.xml")), 0, "3 points")
        self.assertEqual(self.read("mine.xml"), self.read("theirs.xml"))

    def test_root_takes_the_journal_named_for_its_owner_in_another_users_live_folder(self):
        user = self.needs_intruder()
        self.host_folder("mine")
        self.expect(run("recover", self.path("mine"), "-o", self.path("mine.xml")), 0)
        cases = [(name, owner, roots, refused or "3 points") for name, owner, roots, refused in owner_journal_cases(user)]
        for name, owner, roots, said in cases:
            with self.subTest(name=name, owner=owner and owner.pw_name, roots=roots and roots[0]):
                shutil.rmtree(self.path("live"), ignore_errors=True)
                folder = self.host_folder("live")
                plant_owner_case(folder, name, owner, roots)
                out = self.path("live.xml")
                if os.path.exists(out):
                    os.unlink(out)
                ok = said == "3 points"
                self.expect(run("recover", folder, "-o", out), 0 if ok else 1, said)
                if ok and not roots:
                    self.assertEqual(self.read("mine.xml"), self.read("live.xml"))
                if roots:
                    self.assertIn(b"planted", self.read("live.xml"))
                self.assertEqual(ok, os.path.exists(out))

    def test_a_user_does_not_take_another_users_files_as_the_dead_hosts(self):
        user = self.needs_intruder()
        os.chmod(self.dir, 0o777)
        for planted in ("PointChannel_0.xml", "TempXmlLogJournal.xml"):
            with self.subTest(planted=planted):
                shutil.rmtree(self.path("host"), ignore_errors=True)
                folder = self.host_folder()
                for name in os.listdir(folder) + [""]:
                    if name != planted:
                        os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid)
                self.expect(run("recover", folder, "-o", self.path("out.xml"), user=user), 1,
                            f"{planted}: another user's file")
                self.assertFalse(os.path.exists(self.path("out.xml")))


class DestinationsOthersPlanted(Scratch):
    """plot -o and recover -o: links and FIFOs at the destination are followed only as the
    kernel follows them in a sticky directory."""

    def setUp(self):
        super().setUp()
        self.log = self.path("run.xml")
        self.expect(run("demo", "-o", self.log, "--seconds", "2"), 0)

    def commands(self, out):
        return [("plot", self.log, "-o", out, "--viewer", STUB),
                ("recover", self.host_folder(f"host-{len(os.listdir(self.dir))}"), "-o", out)]

    def test_plot_writes_no_fixed_partial_name_that_a_link_could_stand_on(self):
        with open(self.path("victim.txt"), "wb") as f:
            f.write(b"victim")
        os.symlink(self.path("victim.txt"), self.path("page.html.part"))
        self.expect(run("plot", self.log, "-o", self.path("page.html"), "--viewer", STUB), 0)
        self.assertEqual(b"victim", self.read("victim.txt"))
        self.assertEqual([], [n for n in os.listdir(self.dir) if n.startswith(".qxl-")])

    def test_an_own_link_is_followed_and_stays_a_link(self):
        for command in self.commands(self.path("out")):
            with self.subTest(command=command[0]):
                for name in ("out", "target"):
                    if os.path.lexists(self.path(name)):
                        os.unlink(self.path(name))
                os.symlink("target", self.path("out"))
                self.expect(run(*command), 0)
                self.assertTrue(os.path.islink(self.path("out")))
                self.assertGreater(len(self.read("target")), 100)

    def test_an_own_fifo_receives_the_page(self):
        os.mkfifo(self.path("pipe"))
        reader, received = fifo_reader(self.path("pipe"))
        self.expect(run("plot", self.log, "-o", self.path("pipe"), "--viewer", STUB), 0)
        reader.join(HANG)
        self.assertTrue(received and received[0].startswith(self.read_stub()[:20]))

    def read_stub(self):
        with open(STUB, "rb") as f:
            return f.read()

    def test_another_users_link_or_fifo_in_a_sticky_directory_is_neither_followed_nor_written(self):
        user = self.needs_intruder()
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        with open(self.path("victim.txt"), "wb") as f:
            f.write(b"victim")
        for kind in ("link", "fifo"):
            for command in self.commands(os.path.join(shared, "out.html")):
                with self.subTest(kind=kind, command=command[0]):
                    planted = os.path.join(shared, "out.html")
                    if os.path.lexists(planted):
                        os.unlink(planted)
                    if kind == "link":
                        os.symlink(self.path("victim.txt"), planted)
                    else:
                        os.mkfifo(planted, 0o666)
                    os.lchown(planted, user.pw_uid, user.pw_gid)
                    self.expect(run(*command), 1, "of another user in a directory that others can write to")
                    self.assertEqual(b"victim", self.read("victim.txt"))
                    self.assertEqual(["out.html"], os.listdir(shared))
                    self.assertEqual(kind == "link", os.path.islink(planted))


class InfoReadsTheFormatAsTheSchemaSays(Scratch):
    """info accepts exactly what xmllint --schema accepts, and says where it stops."""

    def test_info_and_xmllint_agree_on_every_case(self):
        if not XMLLINT:
            self.skipTest("xmllint is not installed")
        self.expect(run("record", os.path.join(os.path.dirname(STUB), "small.csv"), "-o", self.path("run.xml")), 0)
        good = self.read("run.xml").decode()
        cases = {
            "as written": good,
            "a BOM, comments, a PI, CDATA and references": "\ufeff" + good.replace(
                "<Header>", "<!-- c --><?pi x?><Header>").replace("<LogName>small", "<LogName><![CDATA[s<m>]]>&#x61;ll"),
            "blanks around a number": good.replace("<Duration>200</Duration>", "<Duration> 200\t</Duration>"),
            "a plus sign": good.replace('Timestamp="100"', 'Timestamp="+100"'),
            "leading zeros": good.replace('Timestamp="100"', 'Timestamp="0100"'),
            "single quotes": good.replace('Timestamp="100"', "Timestamp='100'"),
            "no declaration": good[good.index("<ECUDataLogFile>"):],
            "text in the root": good.replace("<Header>", "extra text<Header>"),
            "an empty channel list": good[:good.index("\t<Channel>")] + "</ECUDataLogFile>\r\n",
            "a wrong log type": good.replace("<Type>Measurement</Type>", "<Type>measurement</Type>"),
            "a wrong channel type": good.replace("<Type>Float</Type>", "<Type>Floats</Type>", 1),
            "a negative time": good.replace('Timestamp="100"', 'Timestamp="-100"'),
            "a time too large": good.replace('Timestamp="100"', 'Timestamp="4294967296"'),
            "a missing Value": good.replace('Value="1, low"', ""),
            "an extra attribute": good.replace('Value="1, low"', 'Value="1, low" Extra="x"'),
            "an unknown element": good.replace("<Header>", "<Header><Bench/>"),
            "an element in the root": good.replace("<Header>", "<Bench/><Header>"),
            "a missing Unit": good.replace("<Unit>rpm</Unit>", ""),
            "elements out of order": good.replace("<Mnemo>", "<Label>x</Label><Mnemo>", 1),
            "a duration of letters": good.replace("<Duration>200</Duration>", "<Duration>2OO</Duration>"),
            "a channel id too large": good.replace("<Id>0</Id>", "<Id>2147483648</Id>", 1),
            "text inside the header": good.replace("<Header>", "<Header>x"),
            "an unknown entity": good.replace("<LogName>small", "<LogName>sm&bogus;all"),
            "a control character": good.replace("<LogName>small", "<LogName>sm\x01all"),
            "mismatched tags": good.replace("</Header>", "</Headers>"),
            "two roots": good + "<ECUDataLogFile/>",
            "a bad UTF-8 byte": good.replace("small", "sm\udcffall"),
        }
        for cut in (10, len(good) // 3, len(good) // 2, len(good) - 3):
            cases[f"cut at byte {cut}"] = good[:cut]
        for what, text in cases.items():
            with self.subTest(what=what):
                with open(self.path("case.xml"), "wb") as f:
                    f.write(text.encode("utf-8", "surrogateescape"))
                lint = subprocess.run([XMLLINT, "--noout", "--schema", SCHEMA, self.path("case.xml")],
                                      capture_output=True)
                info = run("info", self.path("case.xml"))
                self.assertEqual(lint.returncode == 0, info.returncode == 0,
                                 f"xmllint: {lint.stderr.decode(errors='replace')}\n"
                                 f"info: {info.stderr.decode(errors='replace')}")
                if info.returncode:
                    self.assertEqual(1, info.returncode)
                    self.assertRegex(info.stderr.decode(errors="replace"), r"case\.xml:\d+:\d+: ")
        # Stricter than xmllint on purpose: no DTD is read, so none can define entities.
        with open(self.path("case.xml"), "wb") as f:
            f.write(good.replace("<ECUDataLogFile>", "<!DOCTYPE ECUDataLogFile><ECUDataLogFile>").encode())
        self.expect(run("info", self.path("case.xml")), 1, "case.xml:2:3: a DOCTYPE declaration: no DTD is read")

MIB = 1 << 20
LIMIT = 64 * MIB  # the most one text of a log may be, and the most the viewer page may be
X_MEMBER = gzip.compress(b"x" * MIB, 1)  # gzip members may follow one another: N MiB of x in N copies


def gz(head, mib, extra, tail):
    """A small .gz of head, mib MiB of 'x' and extra more, then tail."""
    return gzip.compress(head, 1) + X_MEMBER * mib + gzip.compress(b"x" * extra + tail, 1)


def small_log(**texts):
    """A minimal log; texts replaces the parts named (label, value...)."""
    parts = {"name": "Bench", "label": "Engine speed", "value": "850.000000", "before": ""}
    parts.update(texts)
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n<ECUDataLogFile>\r\n{before}<Header><LogName>{name}</LogName>'
            '<Type>Measurement</Type><Duration>10</Duration></Header>\r\n<Channel><ChannelHeader><Id>0</Id>'
            '<Mnemo>N</Mnemo><Label>{label}</Label><Type>String</Type><Unit>rpm</Unit></ChannelHeader>\r\n'
            '<Points>\r\n<Point Timestamp="0" Value="{value}"/>\r\n</Points></Channel>\r\n'
            '</ECUDataLogFile>\r\n').format(**parts)


def split_log(marker, **texts):
    """The bytes of small_log before and after a marker standing for a long run of x."""
    head, tail = small_log(**texts).split(marker)
    return head.encode(), tail.encode()


class InputsAreRegularFilesReadToABound(Scratch):
    """Every input of every command: a FIFO or device is refused at once (no writer ever
    comes), a file beyond its bound is refused, with its name."""

    def sparse(self, name, size):
        with open(self.path(name), "wb") as f:
            f.truncate(size)
        return self.path(name)

    def test_fifos_devices_and_oversized_inputs_of_every_command(self):
        csv, log = self.path("run.csv"), self.path("run.xml")
        with open(csv, "w") as f:
            f.write("time,N\n0,1\n")
        with open(log, "w") as f:
            f.write(small_log())
        os.mkfifo(self.path("fifo"))
        head, tail = split_log("@@", before="<!--@@-->")
        with open(self.path("comment.xml.gz"), "wb") as f:
            f.write(gz(head, 64, 1, tail))
        kinds = {  # the command line with X where the input stands
            "record INPUT": ["record", "X", "-o", self.path("out.xml")],
            "record --channels": ["record", csv, "--channels", "X", "-o", self.path("out.xml")],
            "info": ["info", "X"],
            "info --json": ["info", "X", "--json"],
            "plot INPUT": ["plot", "X", "-o", self.path("out.html"), "--viewer", STUB],
            "plot --viewer": ["plot", log, "-o", self.path("out.html"), "--viewer", "X"],
        }
        oversized = {
            "record INPUT": None,  # a CSV has no bound but that of a cell: see the stdin case
            "record --channels": (self.sparse("defs.toml", 16 * MIB + 1), "more than 16 MiB"),
            "info": (self.path("comment.xml.gz"), "a comment of more than 64 MiB"),
            "info --json": (self.path("comment.xml.gz"), "a comment of more than 64 MiB"),
            "plot INPUT": (self.path("comment.xml.gz"), "a comment of more than 64 MiB"),
            "plot --viewer": (self.sparse("big.html", LIMIT + 1), "more than 64 MiB"),
        }
        for kind, line in kinds.items():
            cases = [("fifo", self.path("fifo"), "a FIFO, not a regular file"),
                     ("/dev/zero", "/dev/zero", "a device, not a regular file")]
            if oversized[kind]:
                cases.append(("oversized",) + oversized[kind])
            for what, path, said in cases:
                with self.subTest(kind=kind, input=what):
                    args = [path if a == "X" else a for a in line]
                    self.expect(run(*args), 1, os.path.basename(path) + ":", said)
                    self.assertFalse(os.path.exists(self.path("out.xml")) or os.path.exists(self.path("out.html")))

    def test_a_csv_cell_beyond_64_mib_from_standard_input(self):
        data = b"time,N:String\n0," + b"x" * (LIMIT + 1) + b"\n"
        try:
            result = subprocess.run([TOOL, "record", "-", "-o", self.path("out.xml")], input=data,
                                    capture_output=True, timeout=HANG)
        except subprocess.TimeoutExpired:
            raise AssertionError("record - hung") from None
        err = result.stderr
        self.assertEqual(1, result.returncode, err)
        self.assertIn(b"stdin:2:2: a cell of more than 64 MiB", err)
        self.assertFalse(os.path.exists(self.path("out.xml")))


class LogTextsAreBounded(Scratch):
    """info and plot read a text of 64 MiB and refuse one byte more, at its place, from a
    small .gz; a tag holds at most twice that; one of a hundred thousand attributes is read
    in one pass."""

    def test_64_mib_reads_and_one_byte_more_is_refused_with_its_place(self):
        cases = {  # what: (marker in small_log, the refusal of one byte more)
            "a label": (dict(label="@@"), "4:58: a text of more than 64 MiB between two tags"),
            "a value": (dict(value="@@"), "6:28: an attribute value of more than 64 MiB"),
            "a comment": (dict(before="<!--@@-->"), "3:1: a comment of more than 64 MiB"),
            "a CDATA section": (dict(label="<![CDATA[@@]]>"), "4:58: a CDATA section of more than 64 MiB"),
        }
        for what, (texts, said) in cases.items():
            head, tail = split_log("@@", **texts)
            for extra, code in ((0, 0), (1, 1)):
                with self.subTest(what=what, extra=extra):
                    with open(self.path("case.xml.gz"), "wb") as f:
                        f.write(gz(head, 64, extra, tail))
                    result = self.expect(run("info", self.path("case.xml.gz")), code)
                    if code:
                        self.assertIn("case.xml.gz:" + said, result)

    def test_a_tag_holds_at_most_128_mib(self):
        head, middle, tail = (part.encode() for part in small_log(value='@@" Extra="@@').split("@@"))
        with open(self.path("case.xml.gz"), "wb") as f:
            f.write(gzip.compress(head, 1) + X_MEMBER * 64 + gzip.compress(middle, 1) + X_MEMBER * 64 +
                    gzip.compress(tail, 1))
        self.expect(run("info", self.path("case.xml.gz")), 1, "case.xml.gz:6:1: a tag of more than 128 MiB")

    def test_many_attributes_and_a_late_duplicate(self):
        names = " ".join(f'a{i}="v"' for i in range(100000))
        for duplicate, said in (("", "the attribute a0 is not part of <ECUDataLogFile>"),
                                (' a99998="w"', "the attribute a99998 twice in <ECUDataLogFile>")):
            with self.subTest(duplicate=duplicate):
                with open(self.path("case.xml"), "w") as f:
                    f.write(small_log().replace("<ECUDataLogFile>", f"<ECUDataLogFile {names}{duplicate}>"))
                self.assertRegex(self.expect(run("info", self.path("case.xml")), 1), r"case\.xml:2:\d+: " + said)


class InfoJsonIsUtf8(Scratch):
    def test_a_file_name_that_is_not_utf8_and_odd_texts(self):
        name = os.path.join(os.fsencode(self.dir), b"run-\xff\xc3(.xml")
        texts = dict(name='say "hi" \\ tab\there &amp; \x7f \u00e9\u2028\U0001F600', label="l\u00e4bel \ufffd")
        with open(name, "wb") as f:
            f.write(small_log(**texts).encode())
        result = subprocess.run([os.fsencode(TOOL), b"info", name, b"--json"], capture_output=True, timeout=HANG)
        self.assertEqual(0, result.returncode, result.stderr)
        parsed = json.loads(result.stdout.decode("utf-8"))  # strict: every byte valid UTF-8
        self.assertEqual(os.path.join(self.dir, "run-\ufffd\ufffd(.xml"), parsed["file"])
        self.assertEqual('say "hi" \\ tab\there & \x7f \u00e9\u2028\U0001F600', parsed["name"])
        # No control character reaches the terminal: DEL too is escaped.
        self.assertFalse(any(b < 0x20 and b not in b"\n " or b == 0x7F for b in result.stdout), result.stdout)
        self.assertEqual("l\u00e4bel \ufffd", parsed["channels"][0]["label"])
        check = subprocess.run([sys.executable, "-m", "json.tool"], input=result.stdout, capture_output=True)
        self.assertEqual(0, check.returncode, check.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
