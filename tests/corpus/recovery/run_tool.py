"""quorxmllog recover against the recovery corpus (cases.json): --list and -o on each case's
folder, natively and under Wine for the Windows builds; OUT validated with xmllint when
there is one.

usage: run_tool.py --tool QUORXMLLOG [--emulator=WINE] --work DIR [--schema XSD]"""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recovery_corpus as corpus  # noqa: E402

HANG = 60  # seconds after which a run counts as hung (Wine starts slowly)
ARGS = None


def plural(n, one, many):
    return f"{n} {one if n == 1 else many}"


class RecoverCorpus(unittest.TestCase):
    def run_tool(self, *arguments):
        for _ in range(2):
            try:
                result = subprocess.run([*ARGS.emulator, ARGS.tool, *arguments], capture_output=True, timeout=HANG)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"quorxmllog {' '.join(arguments)} hung") from None
            # Wine under heavy load once failed to start the program itself (its own
            # start.exe's message, nothing of ours ran): that is tried once more.
            if not (ARGS.emulator and b"ShellExecuteEx failed" in result.stdout + result.stderr):
                break
        return result.returncode, (result.stdout + result.stderr).decode("utf-8", "replace").replace("\r\n", "\n")

    def test_every_case(self):
        os.makedirs(ARGS.work, exist_ok=True)
        for case in corpus.cases():
            # Plants are made here, on POSIX: a Windows build under Wine sees them as Wine shows them.
            if not corpus.can_make(case) or (case.get("plant") and ARGS.emulator):
                continue
            with self.subTest(case=case["name"]):
                folder = corpus.make(case, ARGS.work)
                out = os.path.join(ARGS.work, "out.xml")
                if os.path.exists(out):
                    os.unlink(out)
                code, said = self.run_tool("recover", folder, "--list")
                self.assertEqual(0 if case["written"] else 1, code, said)
                if not case["written"]:
                    self.assertIn(case["said"], said)
                if case["written"]:
                    self.assertIn(f"{plural(sum(case['points']), 'point', 'points')}, "
                                  f"{plural(case['torn'], 'torn record', 'torn records')} left out", said)
                    for k, n in enumerate(case["points"]):
                        self.assertRegex(said, rf"\n  {k} [^\n]*: {plural(n, 'point', 'points')}")
                    for fault in case["faults"]:
                        self.assertIn(fault, said)
                code, said = self.run_tool("recover", folder, "-o", out)
                self.assertEqual(case["exit"], code, said)
                self.assertIn(case.get("said", ""), said)
                self.assertEqual(case["written"], os.path.exists(out), said)
                if case["written"] and ARGS.schema and shutil.which("xmllint"):
                    check = subprocess.run(["xmllint", "--noout", "--schema", ARGS.schema, out], capture_output=True)
                    self.assertEqual(0, check.returncode, check.stderr)
                shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--schema", default="")
    ARGS, rest = parser.parse_known_args()
    ARGS.emulator = [e for e in ARGS.emulator.split(";") if e]
    ARGS.tool = os.path.abspath(ARGS.tool)
    unittest.main(argv=[sys.argv[0], *rest])
