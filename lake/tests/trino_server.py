"""A real Trino server on loopback for the lake's tests, with its Delta Lake connector.

The server is Trino's own tarball (io.trino:trino-server, from Maven Central through Maven, into a
local repository kept under the build folder), unpacked once beside it. Each server runs in a
private folder: its etc/ (a coordinator that also works, bound to 127.0.0.1, a catalog `delta`
with a file metastore in that folder and the local file system), its data and a plugin folder that
holds only the Delta Lake connector, so it starts in seconds. Tables are registered where they lie
(`delta.system.register_table`). Queries go through Trino's HTTP protocol (POST /v1/statement).
"""
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tarfile
import tempfile
import time
import urllib.request

TRINO_VERSION = "476"  # needs Java 24 or later
JAVA_MIN = 24
JVM_FOLDER = "/usr/lib/jvm"


class Unavailable(Exception):
    """A recent enough Java, Maven or the server's tarball cannot be had here: a skip."""


def _java_version(home):
    """The major version a JDK's release file names (0 where it names none)."""
    try:
        with open(os.path.join(home, "release")) as f:
            for line in f:
                if line.startswith("JAVA_VERSION="):
                    return int(line.split("=", 1)[1].strip().strip('"').split(".")[0])
    except (OSError, ValueError):
        pass
    return 0


def java_home():
    """QXL_TRINO_JAVA_HOME, else the newest JDK of the system's that is recent enough."""
    given = os.environ.get("QXL_TRINO_JAVA_HOME")
    homes = [given] if given else sorted(
        (os.path.join(JVM_FOLDER, n) for n in (os.listdir(JVM_FOLDER) if os.path.isdir(JVM_FOLDER) else ())),
        key=_java_version, reverse=True)
    for home in homes:
        if os.access(os.path.join(home, "bin", "java"), os.X_OK) and (given or _java_version(home) >= JAVA_MIN):
            return home
    raise Unavailable(f"no Java {JAVA_MIN} or later for Trino {TRINO_VERSION} (set QXL_TRINO_JAVA_HOME)")


def fetch_server(cache):
    """The unpacked server under CACHE, fetched with Maven the first time."""
    cache = os.path.abspath(cache)
    home = os.path.join(cache, f"trino-server-{TRINO_VERSION}")
    done = os.path.join(cache, f".unpacked-{TRINO_VERSION}")
    if os.path.exists(done):
        return home
    mvn = shutil.which("mvn")
    if not mvn:
        raise Unavailable("Maven (mvn) is missing")
    repo = os.path.join(cache, "m2")
    artifact = f"io.trino:trino-server:{TRINO_VERSION}:tar.gz"
    proc = subprocess.run([mvn, "-B", "-q", f"-Dmaven.repo.local={repo}", "dependency:get",
                           f"-Dartifact={artifact}", "-Dtransitive=false"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)
    tarball = os.path.join(repo, "io", "trino", "trino-server", TRINO_VERSION,
                           f"trino-server-{TRINO_VERSION}.tar.gz")
    if proc.returncode != 0 or not os.path.exists(tarball):
        raise Unavailable(f"Maven could not fetch {artifact}: {proc.stdout[-500:].strip()}")
    shutil.rmtree(home, ignore_errors=True)
    with tarfile.open(tarball) as tar:
        tar.extractall(cache, filter="tar")
    open(done, "w").close()
    os.unlink(tarball)  # 821 MB, no longer needed: the server is unpacked beside it
    return home


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QueryError(Exception):
    pass


class TrinoServer:
    def __init__(self, cache, root=None, memory="1G"):
        self.java = java_home()
        self.home = fetch_server(cache)
        self.memory = memory
        self.dir = tempfile.mkdtemp(prefix="qxl-trino-", dir=root)
        self.port = None
        self._proc = None

    def _write_etc(self):
        etc = os.path.join(self.dir, "etc")
        for sub in ("etc/catalog", "data", "plugin", "metastore"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        os.symlink(os.path.join(self.home, "plugin", "delta-lake"),
                   os.path.join(self.dir, "plugin", "delta-lake"))
        files = {
            "node.properties": ["node.environment=qxl", "node.id=qxl-test",
                                f"node.data-dir={self.dir}/data",
                                "node.bind-ip=127.0.0.1", "node.internal-address=127.0.0.1"],
            "jvm.config": ["-server", f"-Xmx{self.memory}", "-XX:+UseG1GC",
                           "-XX:+ExplicitGCInvokesConcurrent", "-XX:+ExitOnOutOfMemoryError",
                           "-Djdk.attach.allowAttachSelf=true", "-Dfile.encoding=UTF-8",
                           "-XX:+EnableDynamicAgentLoading", "-Duser.timezone=UTC"],
            "config.properties": ["coordinator=true", "node-scheduler.include-coordinator=true",
                                  f"http-server.http.port={self.port}",
                                  f"discovery.uri=http://127.0.0.1:{self.port}",
                                  f"plugin.dir={self.dir}/plugin",
                                  "query.max-memory=512MB", "query.max-memory-per-node=512MB"],
            "catalog/delta.properties": ["connector.name=delta_lake", "hive.metastore=file",
                                         f"hive.metastore.catalog.dir=local://{self.dir}/metastore",
                                         "fs.native-local.enabled=true", "local.location=/",
                                         "delta.register-table-procedure.enabled=true"],
            "log.properties": ["io.trino=WARN", "io.airlift=WARN"],
        }
        for name, lines in files.items():
            with open(os.path.join(etc, name), "w") as f:
                f.write("\n".join(lines) + "\n")

    def start(self, timeout=120):
        self.port = _free_port()
        self._write_etc()
        env = dict(os.environ, JAVA_HOME=self.java,
                   PATH=os.path.join(self.java, "bin") + os.pathsep + os.environ.get("PATH", ""))
        self._log = open(os.path.join(self.dir, "server.log"), "w")
        self._proc = subprocess.Popen(
            [os.path.join(self.home, "bin", "launcher"), "run", "--etc-dir", os.path.join(self.dir, "etc"),
             "--data-dir", os.path.join(self.dir, "data")],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True)
        deadline = time.monotonic() + timeout
        while True:
            if self._proc.poll() is not None:
                raise RuntimeError(f"Trino exited with {self._proc.returncode}\n{self.log()}")
            if self._ready():
                return self
            if time.monotonic() > deadline:
                raise RuntimeError(f"Trino did not start in {timeout} s\n{self.log()}")
            time.sleep(0.3)

    def _ready(self):
        # Up once a query finds a node: /v1/info says "not starting" a moment before the
        # coordinator has announced itself as a worker.
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/v1/info", timeout=2) as r:
                if json.load(r).get("starting", True):
                    return False
            _, rows = self.query("SELECT count(*) FROM system.runtime.nodes WHERE state = 'active'")
            return rows[0][0] > 0
        except (OSError, ValueError, QueryError):
            return False

    def log(self, tail=60):
        try:
            with open(os.path.join(self.dir, "server.log"), errors="replace") as f:
                return "".join(f.readlines()[-tail:])
        except OSError:
            return ""

    def query(self, sql, wait_for_nodes=30):
        """(column names, rows) of one statement."""
        # A catalog's splits need a node that has announced the catalog, which comes some
        # seconds after the server is up.
        deadline = time.monotonic() + wait_for_nodes
        while True:
            try:
                return self._query(sql)
            except QueryError as e:
                if "No nodes available" not in str(e) or time.monotonic() > deadline:
                    raise
                time.sleep(0.5)

    def _query(self, sql):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}/v1/statement", data=sql.encode(),
                                     headers={"X-Trino-User": "qxl", "X-Trino-Catalog": "delta",
                                              "X-Trino-Schema": "lake", "X-Trino-Time-Zone": "UTC"})
        with urllib.request.urlopen(req, timeout=60) as r:
            page = json.load(r)
        columns, rows = None, []
        while True:
            if "error" in page:
                raise QueryError(page["error"].get("message", "query failed"))
            columns = columns or page.get("columns")
            rows.extend(page.get("data", []))
            if "nextUri" not in page:
                return [c["name"] for c in columns or []], rows
            with urllib.request.urlopen(page["nextUri"], timeout=60) as r:
                page = json.load(r)

    def register(self, name, location):
        self.query("CREATE SCHEMA IF NOT EXISTS delta.lake")
        self.query(f"CALL delta.system.register_table(schema_name => 'lake', table_name => '{name}', "
                   f"table_location => 'local://{os.path.abspath(location)}')")

    def stop(self):
        if self._proc is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self._proc.pid, signal.SIGTERM)
            try:
                self._proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self._proc.pid, signal.SIGKILL)
                self._proc.wait()
            self._proc = None
            self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()
