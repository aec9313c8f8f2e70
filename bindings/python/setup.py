"""The wheel of the package with its shared library inside (configuration: pyproject.toml).

setuptools before 70.1 cannot write a wheel without the separate wheel package, which an
interpreter without network access may lack; this command writes it with the standard
library. The tag is py3-none-PLATFORM, PLATFORM read from the library's own header, so a
Windows DLL put into the package on Linux gives a Windows wheel.
"""

import base64
import hashlib
import os
import re
import struct
import zipfile

from setuptools import Command, setup

LIBRARIES = ("libQuorXmlLogger.so", "QuorXmlLogger.dll")
READERS = ("libQuorXmlReader.so", "QuorXmlReader.dll")
_ELF_MACHINES = {3: "i686", 62: "x86_64", 183: "aarch64", 40: "armv7l"}
_PE_MACHINES = {0x14C: "win32", 0x8664: "win_amd64", 0xAA64: "win_arm64"}


def platform_tag(path: str) -> str:
    """The wheel platform tag of a shared library, from its ELF or PE header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:4] == b"\x7fELF":
        machine = struct.unpack_from("<H" if head[5] == 1 else ">H", head, 18)[0]
        if machine in _ELF_MACHINES:
            return "linux_" + _ELF_MACHINES[machine]
    elif head[:2] == b"MZ":
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe:pe + 4] == b"PE\0\0" and struct.unpack_from("<H", head, pe + 4)[0] in _PE_MACHINES:
            return _PE_MACHINES[struct.unpack_from("<H", head, pe + 4)[0]]
    raise SystemExit(f"{path}: not a shared library of a known platform")


def _record_hash(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


class bdist_wheel(Command):
    description = "build a wheel of the package with its shared library"
    user_options = [("dist-dir=", "d", "directory for the wheel")]

    def initialize_options(self):
        self.dist_dir = None

    def finalize_options(self):
        self.dist_dir = self.dist_dir or "dist"

    def egg2dist(self, egg_info_dir: str, dist_info_dir: str) -> None:
        """The .dist-info of the metadata step (setuptools' dist_info command calls this)."""
        os.makedirs(dist_info_dir, exist_ok=True)
        with open(os.path.join(egg_info_dir, "PKG-INFO"), "rb") as source:
            metadata = source.read()
        with open(os.path.join(dist_info_dir, "METADATA"), "wb") as target:
            target.write(metadata)

    def run(self):
        self.run_command("egg_info")
        self.run_command("build_py")
        build_py = self.get_finalized_command("build_py")
        egg_info = self.get_finalized_command("egg_info")
        files = sorted(build_py.get_outputs(include_bytecode=0))
        libraries = [f for f in files if os.path.basename(f) in LIBRARIES]
        readers = [f for f in files if os.path.basename(f) in READERS]
        if len(libraries) != 1 or len(readers) != 1:
            raise SystemExit("the package must hold exactly one of " + " or ".join(LIBRARIES) + " and one of " +
                             " or ".join(READERS) +
                             " (build the staged package with CMake; see README.md)")
        name = re.sub(r"[^\w\d.]+", "_", self.distribution.get_name())
        version = self.distribution.get_version()
        tag = "py3-none-" + platform_tag(libraries[0])
        dist_info = f"{name}-{version}.dist-info"
        with open(os.path.join(egg_info.egg_info, "PKG-INFO"), "rb") as source:
            metadata = source.read()
        members = [(os.path.relpath(f, build_py.build_lib).replace(os.sep, "/"), f) for f in files]
        os.makedirs(self.dist_dir, exist_ok=True)
        wheel = os.path.join(self.dist_dir, f"{name}-{version}-{tag}.whl")
        records = []
        with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
            def add(member: str, data: bytes, mode: int = 0o644) -> None:
                info = zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0))
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data)
                records.append(f"{member},{_record_hash(data)},{len(data)}")

            for member, path in members:
                with open(path, "rb") as source:
                    add(member, source.read(), 0o755 if path in libraries + readers else 0o644)
            add(f"{dist_info}/METADATA", metadata)
            add(f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: quorxmllogger setup.py\n"
                                       f"Root-Is-Purelib: false\nTag: {tag}\n").encode("ascii"))
            add(f"{dist_info}/top_level.txt", b"quorxmllogger\n")
            records.append(f"{dist_info}/RECORD,,")
            archive.writestr(zipfile.ZipInfo(f"{dist_info}/RECORD", date_time=(1980, 1, 1, 0, 0, 0)),
                             "\n".join(records) + "\n")
        print(f"wrote {wheel}")


setup(cmdclass={"bdist_wheel": bdist_wheel})
