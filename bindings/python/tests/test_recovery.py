"""recover() against logs of hosts killed with SIGKILL, the quorxmllog tool, and fresh replays."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from quorxmllogger import Logger, RecoveryError, recover, recovery_report, unfinished_logs  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests"))
from hostile_folder import JOURNAL, POINTS, HostileFolder, effective, intruder, owner_journal_cases, plant_owner_case  # noqa: E402

# The journal a host of this user writes in its temporary directory.
HOST_JOURNAL = f"TempXmlLogJournal-{os.geteuid()}.xml" if hasattr(os, "geteuid") else "TempXmlLogJournal.xml"

TOOL = os.environ.get("QUORXMLLOG_TOOL")
XMLLINT = shutil.which("xmllint")
SCHEMA = os.environ.get("QXL_SCHEMA")


def record(log: Logger, final_dir: str, points: int) -> None:
    """The calls of a host; the same for the dying host and for the replay."""
    speed = log.add_channel("N", "Engine\tspeed\n(rpm)", "Float", "rpm")
    gear = log.add_channel("Gear", "Gang \u00e9 \"sel\" <&>", "String")
    log.add_zone(speed, "Z1", "Red\rzone", 8000.0, 6500.0)
    log.add_interval(gear, "P", "park", "0")
    for t in range(points):
        log.add_float(speed, t, t * 0.25)
        if t % 3 == 0:
            log.add_string(gear, t, f"g{t}\n\u20ac")
        if t == points // 2:
            log.finalize(os.path.join(final_dir, "half.xml"))
            log.update_duration(points)


def dying_host(temp: str, final_dir: str, points: int) -> None:
    """Run in a child process: records, then dies without a reset."""
    log = Logger("Dying \u00e9", "Diagnostic", 30, temp_directory=temp).__enter__()
    record(log, final_dir, points)
    with open(os.path.join(temp, "PointChannel_0.xml"), "ab") as f:
        f.write(b'<Point Timestamp="99" Val')  # what a write cut short by the kill leaves
    os.kill(os.getpid(), signal.SIGKILL)


def snapshot(directory: str):
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                files[os.path.relpath(os.path.join(root, name), directory)] = f.read()
    return files


class RecoveryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qxl-py-recovery-")
        self.temp = os.path.join(self.dir, "temp")
        self.finals = os.path.join(self.dir, "finals")
        os.mkdir(self.temp)
        os.mkdir(self.finals)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def kill_a_host(self, points=40):
        code = ("import sys; sys.path[:0] = [%r]; import test_recovery as t; t.dying_host(%r, %r, %d)"
                % (HERE, self.temp, self.finals, points))
        child = subprocess.run([sys.executable, "-c", code])
        self.assertEqual(-signal.SIGKILL, child.returncode)

    def replay(self, points=40) -> bytes:
        replay_finals = self.path("replay-finals")
        os.makedirs(replay_finals, exist_ok=True)
        with Logger("Dying \u00e9", "Diagnostic", 30) as log:
            record(log, replay_finals, points)
            log.finalize(self.path("replay.xml"))
        with open(self.path("replay.xml"), "rb") as f:
            return f.read()

    def read(self, name) -> bytes:
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_a_killed_hosts_log_is_recovered_as_its_replay_and_as_the_tool_recovers_it(self):
        self.kill_a_host()
        before = snapshot(self.temp)
        report = recover(self.temp, self.path("recovered.xml"))
        self.assertEqual(("Dying \u00e9", 2, 54, 1), (report.name, report.channels, report.points, report.torn))
        self.assertEqual([os.path.join(self.finals, "half.xml")], report.finals)
        self.assertEqual(before, snapshot(self.temp))
        self.assertEqual(self.replay(), self.read("recovered.xml"))
        if TOOL:
            subprocess.run([TOOL, "recover", self.temp, "-o", self.path("tool.xml")], check=True,
                           stdout=subprocess.DEVNULL)
            self.assertEqual(self.read("tool.xml"), self.read("recovered.xml"))
        if XMLLINT and SCHEMA:
            subprocess.run([XMLLINT, "--noout", "--schema", SCHEMA, self.path("recovered.xml")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def test_a_restarted_host_keeps_the_dead_hosts_files_for_recover(self):
        self.kill_a_host()
        with Logger("Next", temp_directory=self.temp) as log:
            log.add_channel("X")
        folders = [name for name in os.listdir(self.temp) if name.startswith("unfinished-")]
        self.assertEqual(1, len(folders))
        # the new host ended cleanly: only its ended journal stays, for a minute
        self.assertEqual(folders, [n for n in os.listdir(self.temp) if not n.startswith("TempXmlLogEnded-")])
        recover(os.path.join(self.temp, folders[0]), self.path("recovered.xml"))
        self.assertEqual(self.replay(), self.read("recovered.xml"))

    def test_a_journal_name_planted_by_another_user_costs_no_recovery(self):
        user = intruder()
        if user is None:
            self.skipTest("needs root, to make a second user")
        os.chmod(self.temp, 0o1777)
        for planted in ("TempXmlLogJournal.xml", HOST_JOURNAL):
            with self.subTest(planted=planted):
                for name in os.listdir(self.temp):
                    os.remove(os.path.join(self.temp, name))
                theirs = b'<QuorXmlLogJournal Version="1"/>\r\n<Log Name="R" Type="Measurement" Duration="5"/>\r\n'
                with open(os.path.join(self.temp, planted), "wb") as f:
                    f.write(theirs)
                os.chown(os.path.join(self.temp, planted), user.pw_uid, user.pw_gid)
                self.kill_a_host()
                recover(self.temp, self.path("recovered.xml"))
                self.assertEqual(self.replay(), self.read("recovered.xml"))
                with open(os.path.join(self.temp, planted), "rb") as f:
                    self.assertEqual(theirs, f.read())

    def test_what_cannot_be_rebuilt_is_refused(self):
        with self.assertRaisesRegex(RecoveryError, "holds no journal"):
            recover(self.temp, self.path("recovered.xml"))
        self.kill_a_host()
        journal = os.path.join(self.temp, HOST_JOURNAL)
        with open(journal, "ab") as f:
            f.write(b"<Unusable/>\r\n")
        with self.assertRaisesRegex(RecoveryError, "cannot be recovered"):
            recover(self.temp, self.path("recovered.xml"))
        with self.assertRaisesRegex(RecoveryError, "outside"):
            recover(self.temp, os.path.join(self.temp, "inside.xml"))
        self.assertFalse(os.path.exists(self.path("recovered.xml")))


class HostileFolderTest(HostileFolder):
    """recover() and recovery_report() on folders that others can write to (links, FIFOs and bad
    lines: the recovery corpus, test_recovery_corpus.py)."""
    prefix = "qxl-py-hostile-"

    def folder(self, name="host", journal=JOURNAL, points=POINTS):
        return self.host_folder(name, journal, points)

    def test_out_as_a_link_into_the_directory_is_refused(self):
        folder = self.folder()
        os.symlink(os.path.join(folder, "out.xml"), self.path("out.xml"))
        with self.assertRaisesRegex(RecoveryError, "outside"):
            recover(folder, self.path("out.xml"))
        self.assertFalse(os.path.lexists(os.path.join(folder, "out.xml")))

    def test_the_folder_of_unfinished_folders_names_them(self):
        names = ["unfinished-20261224T101500Z-3f2a", "unfinished-20261224T111500Z-9c1d"]
        for name in names:
            self.folder(os.path.join("temp", name))
        os.makedirs(self.path("temp", "other"))
        self.assertEqual([self.path("temp", n) for n in names], unfinished_logs(self.path("temp")))
        with self.assertRaisesRegex(RecoveryError, "(?s)holds no journal.*2 folders.*" + names[1]):
            recover(self.path("temp"), self.path("out.xml"))
        self.assertEqual([2, 1], recovery_report(self.path("temp", names[0])).channel_points)

    def test_root_recovers_another_users_ordinary_folder(self):
        user = intruder()
        if user is None:
            self.skipTest("needs root, to make a second user")
        mine, theirs = self.folder("mine"), self.folder("theirs")
        for name in os.listdir(theirs) + [""]:
            os.chown(os.path.join(theirs, name), user.pw_uid, user.pw_gid)
        recover(mine, self.path("mine.xml"))
        self.assertEqual(3, recover(theirs, self.path("theirs.xml")).points)
        with open(self.path("mine.xml"), "rb") as a, open(self.path("theirs.xml"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_root_takes_the_journal_named_for_its_owner_in_another_users_live_folder(self):
        user = self.needs_intruder()
        recover(self.folder("mine"), self.path("mine.xml"))
        cases = owner_journal_cases(user)
        for name, owner, roots, refused in cases:
            with self.subTest(name=name, owner=owner and owner.pw_name, roots=roots and roots[0]):
                shutil.rmtree(self.path("live"), ignore_errors=True)
                folder = self.folder("live")
                plant_owner_case(folder, name, owner, roots)
                out = self.path("live.xml")
                if os.path.exists(out):
                    os.unlink(out)
                if refused:
                    with self.assertRaisesRegex(RecoveryError, refused):
                        recover(folder, out)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(3, recover(folder, out).points)
                with open(out, "rb") as f:
                    got = f.read()
                if roots:
                    self.assertIn(b"planted", got)
                else:
                    self.assertEqual(self.read("mine.xml"), got)

    def test_a_user_does_not_take_another_users_file_as_the_dead_hosts(self):
        user = intruder()
        if user is None:
            self.skipTest("needs root, to make a second user")
        os.chmod(self.dir, 0o777)
        for planted in ("PointChannel_0.xml", "TempXmlLogJournal.xml"):
            with self.subTest(planted=planted):
                shutil.rmtree(self.path("host"), ignore_errors=True)
                folder = self.folder()
                for name in os.listdir(folder) + [""]:
                    if name != planted:
                        os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid)
                with effective(user), self.assertRaisesRegex(RecoveryError, f"{planted}: another user's file"):
                    recover(folder, self.path("out.xml"))
                self.assertFalse(os.path.exists(self.path("out.xml")))

    def test_another_users_link_in_a_sticky_directory_is_not_followed(self):
        user = intruder()
        if user is None:
            self.skipTest("needs root, to make a second user")
        folder = self.folder()
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        with open(self.path("victim.txt"), "wb") as f:
            f.write(b"victim")
        os.symlink(self.path("victim.txt"), os.path.join(shared, "out.xml"))
        os.lchown(os.path.join(shared, "out.xml"), user.pw_uid, user.pw_gid)
        with self.assertRaisesRegex(RecoveryError, "another user in a directory that others can write to"):
            recover(folder, os.path.join(shared, "out.xml"))
        with open(self.path("victim.txt"), "rb") as f:
            self.assertEqual(b"victim", f.read())


if __name__ == "__main__":
    unittest.main()
