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
from quorxmllogger import Logger, RecoveryError, recover  # noqa: E402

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
        self.assertEqual(folders, os.listdir(self.temp))  # the new host ended cleanly
        recover(os.path.join(self.temp, folders[0]), self.path("recovered.xml"))
        self.assertEqual(self.replay(), self.read("recovered.xml"))

    def test_what_cannot_be_rebuilt_is_refused(self):
        with self.assertRaisesRegex(RecoveryError, "holds no journal"):
            recover(self.temp, self.path("recovered.xml"))
        self.kill_a_host()
        journal = os.path.join(self.temp, "TempXmlLogJournal.xml")
        with open(journal, "ab") as f:
            f.write(b"<Unusable/>\r\n")
        with self.assertRaisesRegex(RecoveryError, "cannot be recovered"):
            recover(self.temp, self.path("recovered.xml"))
        with open(journal, "wb") as f:
            f.write(b'<QuorXmlLogJournal Version="1"/>\r\n<Log Name="x" Type="Measurement" Duration="1"/>\r\n'
                    b'<Zone Channel="0" Id="" Label="" Max="" Min=""/>\r\n')
        with self.assertRaisesRegex(RecoveryError, ":3: no such channel"):
            recover(self.temp, self.path("recovered.xml"))
        with self.assertRaisesRegex(RecoveryError, "outside"):
            recover(self.temp, os.path.join(self.temp, "inside.xml"))
        self.assertFalse(os.path.exists(self.path("recovered.xml")))


if __name__ == "__main__":
    unittest.main()
