"""The recovery corpus (cases.json and its folders), for every runner: the cases, and each
one's folder made in a scratch directory as the case says (copied, then planted or grown)."""

import json
import os
import shutil
import stat

HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = b'<Point Timestamp="1" Value="the secret"/>\r\n'


def cases():
    """Each case with a name of its own: its folder, then what is done to it."""
    with open(os.path.join(HERE, "cases.json"), encoding="utf-8") as f:
        table = json.load(f)["cases"]
    for case in table:
        extra = [f"{name}-{kind}" for name, kind in sorted(case.get("plant", {}).items())]
        if "grow" in case:
            extra.append("grown")
        case["name"] = "+".join([case["folder"], *extra])
    return table


def can_make(case) -> bool:
    """Plants are FIFOs, symbolic links and devices: POSIX only, devices made by root only."""
    kinds = case.get("plant", {}).values()
    return not kinds or (os.name == "posix" and ("device" not in kinds or os.geteuid() == 0))


def make(case, scratch) -> str:
    """The case's folder, made afresh in scratch; its path."""
    folder = os.path.join(scratch, case["name"])
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(HERE, case["folder"]), folder)
    keep = os.path.join(folder, ".keep")
    if os.path.exists(keep):
        os.unlink(keep)
    for name, kind in case.get("plant", {}).items():
        planted = os.path.join(folder, name)
        if os.path.lexists(planted):
            os.unlink(planted)
        if kind == "fifo":
            os.mkfifo(planted)
        elif kind == "device":
            os.mknod(planted, 0o644 | stat.S_IFCHR, os.makedev(1, 5))  # what /dev/zero is
        elif kind == "zero":
            os.symlink("/dev/zero", planted)
        else:
            secret = os.path.join(scratch, "secret.txt")
            with open(secret, "wb") as f:
                f.write(SECRET)
            os.symlink(secret, planted)
    if "grow" in case:
        os.truncate(os.path.join(folder, "TempXmlLogJournal.xml"), case["grow"])
    return folder
