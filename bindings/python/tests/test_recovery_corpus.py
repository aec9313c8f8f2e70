"""recover() and recovery_report() against the recovery corpus (tests/corpus/recovery), the
table of dead hosts' folders that quorxmllog recover meets too; with $QUORXMLLOG_TOOL, each
file recovered is the tool's, byte for byte."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from quorxmllogger import RecoveryError, recover, recovery_report  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests"))
from hostile_folder import bounded  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "corpus", "recovery"))
import recovery_corpus as corpus  # noqa: E402

TOOL = os.environ.get("QUORXMLLOG_TOOL")


class RecoveryCorpusTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qxl-py-corpus-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_every_case(self):
        out = os.path.join(self.dir, "out.xml")
        for case in corpus.cases():
            if not corpus.can_make(case):
                continue
            with self.subTest(case=case["name"]):
                folder = corpus.make(case, self.dir)
                if os.path.exists(out):
                    os.unlink(out)
                if case["written"]:
                    report = bounded(recovery_report, folder)
                    self.assertEqual((case["points"], case["torn"]), (report.channel_points, report.torn))
                    self.assertEqual(len(case["faults"]), len(report.faults))
                    for fault, said in zip(case["faults"], report.faults):
                        self.assertIn(fault + ": ", said)
                else:
                    with self.assertRaises(RecoveryError) as refused:
                        bounded(recovery_report, folder)
                    self.assertIn(case["said"], str(refused.exception))
                if case["exit"] == 0:
                    report = bounded(recover, folder, out)
                    self.assertEqual(case["points"], report.channel_points)
                else:
                    with self.assertRaises(RecoveryError) as refused:
                        bounded(recover, folder, out)
                    self.assertIn(case["said"], str(refused.exception))
                    report = refused.exception.report
                    self.assertEqual(case["written"], report is not None)
                    if report:
                        self.assertEqual(case["points"], report.channel_points)
                self.assertEqual(case["written"], os.path.exists(out))
                if TOOL and case["written"]:
                    tool_out = os.path.join(self.dir, "tool.xml")
                    result = subprocess.run([TOOL, "recover", folder, "-o", tool_out], capture_output=True)
                    self.assertEqual(case["exit"], result.returncode, result.stderr)
                    with open(out, "rb") as mine, open(tool_out, "rb") as theirs:
                        self.assertEqual(theirs.read(), mine.read())
                    os.unlink(tool_out)
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
