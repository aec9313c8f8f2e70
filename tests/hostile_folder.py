"""The hostile-folder fixture that the tool's tests (tools/quorxmllog/cli_posix_test.py) and
the Python package's (bindings/python/tests/test_recovery.py) share: a dead host's folder
with its journal and point files, the second user that plants files (made as root; tests
that need it are skipped with a word otherwise), and a guard against calls that hang."""

import contextlib
import os
import pwd
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

INTRUDER = "qxl-tools-intruder"
HANG = 30  # seconds after which a call counts as hung

JOURNAL = (b'<QuorXmlLogJournal Version="1"/>\r\n'
           b'<Log Name="Bench &amp; run" Type="Measurement" Duration="10"/>\r\n'
           b'<Channel Id="0" Mnemo="N" Label="Engine speed" Type="Float" Unit="rpm"/>\r\n'
           b'<Zone Channel="0" Id="Z1" Label="Red zone" Max="8000.000000" Min="6500.000000"/>\r\n'
           b'<Channel Id="1" Mnemo="Gear" Label="Gear" Type="String" Unit=""/>\r\n')
POINTS = [b'<Point Timestamp="0" Value="850.000000"/>\r\n<Point Timestamp="5" Value="900.000000"/>\r\n',
          b'<Point Timestamp="0" Value="N"/>\r\n']


def intruder():
    """The second user, made once (another engineer's tests may be making theirs); None
    when not root."""
    if os.geteuid() != 0:
        return None
    for _ in range(100):
        try:
            return pwd.getpwnam(INTRUDER)
        except KeyError:
            pass
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", INTRUDER],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # retried while /etc/passwd is locked
        time.sleep(0.1)
    raise RuntimeError(f"cannot make the user {INTRUDER}")


@contextlib.contextmanager
def effective(user):
    """This process as user, for the calls inside."""
    os.setegid(user.pw_gid)
    os.seteuid(user.pw_uid)
    try:
        yield
    finally:
        os.seteuid(0)
        os.setegid(0)


def bounded(function, *args):
    """Runs function in a thread; a call that hangs fails the test instead of the run."""
    outcome = []

    def call():
        try:
            outcome.append(("value", function(*args)))
        except BaseException as error:  # noqa: B902 - handed to the test
            outcome.append(("error", error))
    thread = threading.Thread(target=call, daemon=True)
    thread.start()
    thread.join(HANG)
    if not outcome:
        raise AssertionError(f"{function.__name__}{args} hung")
    kind, value = outcome[0]
    if kind == "error":
        raise value
    return value


class HostileFolder(unittest.TestCase):
    """A scratch directory (0755, removed at the end) to plant dead hosts' folders in."""
    prefix = "qxl-hostile-"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.prefix)
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def host_folder(self, name="host", journal=JOURNAL, points=POINTS):
        """A dead host's kept folder: its journal and one point file a channel."""
        folder = self.path(name)
        os.makedirs(folder)
        with open(os.path.join(folder, "TempXmlLogJournal.xml"), "wb") as f:
            f.write(journal)
        for k, data in enumerate(points):
            with open(os.path.join(folder, f"PointChannel_{k}.xml"), "wb") as f:
                f.write(data)
        return folder

    def needs_intruder(self):
        user = intruder()
        if user is None:
            self.skipTest("needs root, to make a second user")
        return user


def owner_journal_cases(user):
    """Root recovering another user's live folder: (the journal's name, its owner, a second
    journal of root's, the refusal expected or None)."""
    other = JOURNAL.replace(b"Bench &amp; run", b"planted")
    own, spare = f"TempXmlLogJournal-{user.pw_uid}.xml", f"TempXmlLogJournal-{user.pw_uid}-0123456789abcdef.xml"
    return [(own, user, None, None), (spare, user, None, None),
            (own, user, ("TempXmlLogJournal-0.xml", other), None),
            ("TempXmlLogJournal-0.xml", user, None, "named for user 0 but owned by user"),
            (f"TempXmlLogJournal-{user.pw_uid + 1}.xml", user, None, "but owned by user"),
            (own, None, None, f"named for user {user.pw_uid} but owned by user 0")]


def plant_owner_case(folder, name, owner, roots):
    """Turns a host's folder into one case of owner_journal_cases: its journal under name,
    everything given to owner (None: left to root), and root's own journal of another run
    beside it when roots says so (root's own comes first)."""
    os.rename(os.path.join(folder, "TempXmlLogJournal.xml"), os.path.join(folder, name))
    if owner:
        for entry in os.listdir(folder) + [""]:
            os.chown(os.path.join(folder, entry), owner.pw_uid, owner.pw_gid)
    if roots:
        with open(os.path.join(folder, roots[0]), "wb") as f:
            f.write(roots[1])


def fifo_reader(path):
    """A started thread that reads the FIFO at path to its end, and the list it puts the bytes in."""
    received = []

    def read():
        with open(path, "rb") as f:
            received.append(f.read())
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader, received
