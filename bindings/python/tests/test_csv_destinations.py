"""to_csv's two files: each replaces its destination whole, and what another user planted in
a directory that others can write to is neither followed nor written."""

import os
import sys
import unittest
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from quorxmllogger import Channel, Log, to_csv  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests"))
from hostile_folder import HostileFolder, fifo_reader, intruder  # noqa: E402

LOG = Log("Run", "Measurement", 5, [Channel(0, "N", "Engine speed", "Float", "rpm", times=array("I", [0, 5]),
                                            values=array("d", [850.0, 900.0]))])
CSV = b"time,N[rpm]:Float\n0,850.000000\n5,900.000000\n"


class Scratch(HostileFolder):
    prefix = "qxl-py-csv-"

    def plant_victim(self):
        with open(self.path("victim.txt"), "wb") as f:
            f.write(b"victim")

    def assertNoPartial(self, directory):
        self.assertEqual([], [n for n in os.listdir(directory) if n.startswith(".qxl-")])


class EachFileIsReplacedWhole(Scratch):
    def test_a_hard_link_at_the_destination_is_replaced_not_written_through(self):
        self.plant_victim()
        os.link(self.path("victim.txt"), self.path("run.csv"))
        to_csv(LOG, self.path("run.csv"))
        self.assertEqual(CSV, self.read("run.csv"))
        self.assertTrue(self.read("run.channels.toml").startswith(b"# Channel definitions"))
        self.assertEqual(b"victim", self.read("victim.txt"))
        self.assertNoPartial(self.dir)

    def test_a_refused_definitions_file_leaves_the_csv_as_it_was(self):
        with open(self.path("run.csv"), "wb") as f:
            f.write(b"earlier")
        with self.assertRaises(FileNotFoundError):
            to_csv(LOG, self.path("run.csv"), channels=self.path("missing", "run.channels.toml"))
        self.assertEqual(b"earlier", self.read("run.csv"))
        self.assertNoPartial(self.dir)

    def test_an_own_link_is_followed_and_stays_a_link(self):
        os.symlink("target.csv", self.path("out.csv"))
        to_csv(LOG, self.path("out.csv"), channels=False)
        self.assertTrue(os.path.islink(self.path("out.csv")))
        self.assertEqual(CSV, self.read("target.csv"))

    def test_an_own_fifo_receives_the_csv(self):
        os.mkfifo(self.path("pipe"))
        reader, received = fifo_reader(self.path("pipe"))
        to_csv(LOG, self.path("pipe"), channels=False)
        reader.join(30)
        self.assertEqual([CSV], received)
        self.assertNoPartial(self.dir)


class WhatAnotherUserPlanted(Scratch):
    def setUp(self):
        super().setUp()
        self.user = intruder()
        if self.user is None:
            self.skipTest("needs root, to make a second user")
        self.shared = self.path("shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.plant_victim()

    def plant(self, kind, where):
        if kind == "link":
            os.symlink(self.path("victim.txt"), where)
        else:
            os.mkfifo(where, 0o666)
        os.lchown(where, self.user.pw_uid, self.user.pw_gid)

    def test_is_neither_followed_nor_written_and_nothing_is_written(self):
        csv, defs = os.path.join(self.shared, "run.csv"), os.path.join(self.shared, "run.channels.toml")
        for kind in ("link", "fifo"):
            for planted in (csv, defs):
                with self.subTest(kind=kind, planted=os.path.basename(planted)):
                    for name in os.listdir(self.shared):
                        os.unlink(os.path.join(self.shared, name))
                    self.plant(kind, planted)
                    # A reader that never blocks the writer: a FIFO written into shows it.
                    reader = os.open(planted, os.O_RDONLY | os.O_NONBLOCK) if kind == "fifo" else None
                    try:
                        with self.assertRaisesRegex(PermissionError, "of another user in a directory that others "
                                                                     "can write to, nothing was written"):
                            to_csv(LOG, csv)
                        if reader is not None:
                            self.assertEqual(b"", os.read(reader, 1 << 16))
                    finally:
                        if reader is not None:
                            os.close(reader)
                    self.assertEqual(b"victim", self.read("victim.txt"))
                    self.assertEqual([os.path.basename(planted)], os.listdir(self.shared))

    def test_every_step_of_a_chain_is_held_to_the_rule(self):
        self.plant("link", os.path.join(self.shared, "theirs.csv"))
        os.symlink(os.path.join(self.shared, "theirs.csv"), self.path("mine.csv"))
        with self.assertRaisesRegex(PermissionError, "theirs.csv: a symbolic link of another user"):
            to_csv(LOG, self.path("mine.csv"), channels=False)
        self.assertEqual(b"victim", self.read("victim.txt"))

    def test_a_link_of_the_directorys_owner_is_followed(self):
        theirs = self.path("theirs")
        os.mkdir(theirs, 0o1777)
        os.chown(theirs, self.user.pw_uid, self.user.pw_gid)
        os.symlink(self.path("target.csv"), os.path.join(theirs, "run.csv"))
        os.lchown(os.path.join(theirs, "run.csv"), self.user.pw_uid, self.user.pw_gid)
        to_csv(LOG, os.path.join(theirs, "run.csv"), channels=False)
        self.assertEqual(CSV, self.read("target.csv"))


if __name__ == "__main__":
    unittest.main()
