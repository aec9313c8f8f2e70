"""The package as a user installs it, in fresh virtual environments, without network.

    package_check.py install --stage BUILD/python --library LIB --reader READER --source SRC --cmake CMAKE
                             --generator GEN --work DIR
        pip install --no-build-isolation of the staged package into one venv, and
        cmake --install with -DQXL_PYTHON_SITE of a fresh build into another; in each the
        README's Python example runs with no environment variable set. The wheel that pip
        builds holds the library and its tag says the library's platform.
    package_check.py wheel --stage BUILD/python --library DLL --reader DLL --tag TAG --work DIR
        The wheel of a Windows build, made on this host: its tag and the DLL inside.
"""

import argparse
import base64
import hashlib
import os
import platform
import re
import shutil
import subprocess
import sys
import zipfile

CLEAN = {k: v for k, v in os.environ.items() if k not in ("QUORXMLLOGGER_LIBRARY", "QUORXMLREADER_LIBRARY", "PYTHONPATH",
                                                          "PYTHONHOME")}
CLEAN.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")


def run(*command, cwd=None):
    print("$", " ".join(map(str, command)), flush=True)
    result = subprocess.run([str(c) for c in command], cwd=cwd, env=CLEAN, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


def venv(path):
    """A fresh virtual environment of this interpreter, with setuptools for the build."""
    shutil.rmtree(path, ignore_errors=True)
    run(sys.executable, "-m", "venv", path)
    python = os.path.join(path, "Scripts" if os.name == "nt" else "bin", "python")
    if subprocess.run([python, "-c", "import setuptools"], env=CLEAN).returncode != 0:
        # From Python 3.12 on a venv comes without setuptools: take the interpreter's.
        shutil.rmtree(path)
        run(sys.executable, "-m", "venv", "--system-site-packages", path)
    return python


def check_wheel(python, stage, library, reader, tag, work):
    source = os.path.join(work, "source")
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(stage, source, ignore=shutil.ignore_patterns("build", "*.egg-info"))
    wheels = os.path.join(work, "wheels")
    shutil.rmtree(wheels, ignore_errors=True)
    run(python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", source, "-w", wheels)
    (name,) = os.listdir(wheels)
    expected = f"quorxmllogger-1.0.0-py3-none-{tag}.whl"
    if name != expected:
        sys.exit(f"wheel {name}, expected {expected}")
    with zipfile.ZipFile(os.path.join(wheels, name)) as archive:
        members = sorted(archive.namelist())
        modules = sorted(f"quorxmllogger/{m}" for m in os.listdir(os.path.join(stage, "quorxmllogger"))
                         if m.endswith(".py"))
        windows = tag.startswith("win")
        library_name = "quorxmllogger/" + ("QuorXmlLogger.dll" if windows else "libQuorXmlLogger.so")
        reader_name = "quorxmllogger/" + ("QuorXmlReader.dll" if windows else "libQuorXmlReader.so")
        info = "quorxmllogger-1.0.0.dist-info/"
        want = sorted(modules + [library_name, reader_name] +
                      [info + f for f in ("METADATA", "RECORD", "WHEEL", "top_level.txt")])
        if members != want:
            sys.exit(f"wheel members {members}, expected {want}")
        for name_inside, built in ((library_name, library), (reader_name, reader)):
            with open(built, "rb") as f:
                if archive.read(name_inside) != f.read():
                    sys.exit(f"{name_inside} in the wheel is not {built}")
        if f"Tag: py3-none-{tag}" not in archive.read(info + "WHEEL").decode():
            sys.exit("WHEEL does not carry the tag")
        for line in archive.read(info + "RECORD").decode().splitlines():
            member, digest, size = line.split(",")
            if member == info + "RECORD":
                continue
            data = archive.read(member)
            actual = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            if (digest, size) != (actual, str(len(data))):
                sys.exit(f"RECORD is wrong for {member}")
    print(f"{name}: {len(members)} members, the libraries inside")
    return source


def readme_example(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("\n## Python"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def run_example(python, example, work, where):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "example.py"), "w", encoding="utf-8") as f:
        f.write(example)
    run(python, "example.py", cwd=work)
    report = run(python, "-c", "import quorxmllogger as q, os; print(q.__file__); print(q.library_path()); "
                 "print(q.reader_library_path()); "
                 "print(os.path.getsize('run.xml') > 0); print(open('run.csv').readline().strip())", cwd=work)
    module, library, reader, written, header = report.splitlines()[-5:]
    package = os.path.dirname(module)
    if not module.startswith(where) or library != os.path.join(package, os.path.basename(library)) \
            or reader != os.path.join(package, os.path.basename(reader)) \
            or written != "True" or not header.startswith("time,"):
        sys.exit(f"the example in {where} did not run as installed:\n{report}")
    print(f"README example ran in {where}: {library}, CSV header {header}")


def install(args):
    example = readme_example(args.source)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    # 1. pip
    python = venv(os.path.join(work, "pip-venv"))
    tag = "linux_" + {"AMD64": "x86_64", "i386": "i686"}.get(platform.machine(), platform.machine())
    source = check_wheel(python, args.stage, args.library, args.reader, tag, work)
    run(python, "-m", "pip", "install", "--no-build-isolation", source)
    run_example(python, example, os.path.join(work, "pip-run"), os.path.join(work, "pip-venv"))
    # 2. cmake --install of a fresh build
    python = venv(os.path.join(work, "cmake-venv"))
    site = run(python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))").strip()
    build = os.path.join(work, "cmake-build")
    shutil.rmtree(build, ignore_errors=True)
    run(args.cmake, "-S", args.source, "-B", build, "-G", args.generator, "-DBUILD_TESTING=OFF",
        "-DCMAKE_BUILD_TYPE=Release", f"-DQXL_PYTHON_SITE={site}")
    run(args.cmake, "--build", build, "--target", "QuorXmlLogger", "QuorXmlReader")
    run(args.cmake, "--install", build, "--component", "python")
    run_example(python, example, os.path.join(work, "cmake-run"), os.path.join(work, "cmake-venv"))
    if "Location:" not in run(python, "-m", "pip", "show", "quorxmllogger"):
        sys.exit("pip does not know the package that cmake installed")
    run(python, "-m", "pip", "uninstall", "-y", "quorxmllogger")
    if os.path.exists(os.path.join(site, "quorxmllogger")):
        sys.exit("pip uninstall left the package that cmake installed")


def wheel(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    check_wheel(venv(os.path.join(work, "venv")), args.stage, args.library, args.reader, args.tag, work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "wheel"])
    for option in ("--stage", "--library", "--reader", "--work"):
        parser.add_argument(option, required=True)
    for option in ("--source", "--cmake", "--generator", "--tag"):
        parser.add_argument(option)
    args = parser.parse_args()
    (install if args.mode == "install" else wheel)(args)
    print("package check passed")


if __name__ == "__main__":
    main()
