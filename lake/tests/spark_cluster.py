"""A real Spark standalone cluster on loopback for the lake's tests and benchmark.

A master and N workers are started with pyspark's own daemon script (sbin/spark-daemon.sh), bound
to 127.0.0.1, with their configuration, logs, pid files, work and scratch folders in one private
folder. Drivers find the cluster through SPARK_CONF_DIR (its spark-defaults.conf names the
loopback addresses and the Ivy cache where Spark resolves delta-spark's Java package from Maven
Central; the cache is kept between runs). stop() ends exactly the daemons it started and removes
the folder; use the cluster as a context manager so that happens whatever a test does.
"""
import contextlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

JAVA_HOMES = ("/usr/lib/jvm/java-17-openjdk-amd64",)


class Unavailable(Exception):
    """What the cluster needs cannot be had here (Java 17, pyspark, Maven Central): a skip."""


def spark_home():
    try:
        import pyspark
    except ImportError as e:
        raise Unavailable(f"pyspark is not installed ({e})") from None
    return os.path.dirname(os.path.abspath(pyspark.__file__))


def java_home():
    """A Java 17 (Spark 4 runs on 17 or 21): QXL_SPARK_JAVA_HOME, else the system's."""
    for home in (os.environ.get("QXL_SPARK_JAVA_HOME"), *JAVA_HOMES):
        if home and os.access(os.path.join(home, "bin", "java"), os.X_OK):
            return home
    raise Unavailable("no Java 17 (set QXL_SPARK_JAVA_HOME, or install openjdk-17-jre-headless)")


def delta_package():
    """delta-spark's Java package, at the version of the installed Python package and built for
    the installed Spark (named as delta-spark's configure_spark_with_delta_pip names it)."""
    from importlib.metadata import PackageNotFoundError, version

    try:
        delta, spark = version("delta-spark"), version("pyspark")
    except PackageNotFoundError as e:
        raise Unavailable(f"{e.name} is not installed") from None
    spark_minor = ".".join(spark.split(".")[:2])
    return f"io.delta:delta-spark_{spark_minor}_2.13:{delta}"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SparkCluster:
    def __init__(self, ivy_dir, workers=2, cores=2, memory="2g", executor_memory="768m", app_cores=None,
                 root=None):
        """app_cores: the cores one application (driver) takes at most, in executors of one core;
        by default all, as Spark's standalone master gives them (a second driver then waits for
        the first to end)."""
        self.ivy_dir = os.path.abspath(ivy_dir)
        self.workers = workers
        self.cores = cores
        self.memory = memory
        self.executor_memory = executor_memory
        self.app_cores = app_cores
        self.home = spark_home()
        self.java = java_home()
        self.dir = tempfile.mkdtemp(prefix="qxl-spark-", dir=root)
        self.conf_dir = os.path.join(self.dir, "conf")
        self.log_dir = os.path.join(self.dir, "logs")
        self.master_url = None
        self._started = []  # (class, instance) given to spark-daemon.sh

    # -- the environment every daemon and driver of this cluster runs in
    def env(self):
        env = dict(os.environ)
        env.update({
            "JAVA_HOME": self.java,
            "SPARK_HOME": self.home,
            "SPARK_CONF_DIR": self.conf_dir,
            "SPARK_LOG_DIR": self.log_dir,
            "SPARK_PID_DIR": os.path.join(self.dir, "pids"),
            "SPARK_LOCAL_DIRS": os.path.join(self.dir, "scratch"),
            "SPARK_LOCAL_IP": "127.0.0.1",
            "SPARK_IDENT_STRING": "qxl",
            "PYSPARK_PYTHON": sys.executable,
            "PYSPARK_DRIVER_PYTHON": sys.executable,
        })
        return env

    def _write_conf(self):
        for sub in ("conf", "logs", "pids", "scratch", "work"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        defaults = {
            "spark.master": self.master_url,
            "spark.driver.host": "127.0.0.1",
            "spark.driver.bindAddress": "127.0.0.1",
            "spark.jars.ivy": self.ivy_dir,
            "spark.jars.packages": delta_package(),
            "spark.sql.extensions": "io.delta.sql.DeltaSparkSessionExtension",
            "spark.sql.catalog.spark_catalog": "org.apache.spark.sql.delta.catalog.DeltaCatalog",
            "spark.executor.memory": self.executor_memory,
            "spark.driver.memory": "1g",
            "spark.pyspark.python": sys.executable,
            "spark.ui.enabled": "false",
            "spark.ui.showConsoleProgress": "false",
            "spark.sql.shuffle.partitions": str(2 * self.workers * self.cores),
            "spark.sql.session.timeZone": "UTC",
            "spark.driver.extraJavaOptions": "-Duser.timezone=UTC",
            "spark.executor.extraJavaOptions": "-Duser.timezone=UTC",
        }
        if self.app_cores:
            defaults.update({"spark.cores.max": str(self.app_cores), "spark.executor.cores": "1"})
        with open(os.path.join(self.conf_dir, "spark-defaults.conf"), "w") as f:
            for key, value in defaults.items():
                f.write(f"{key} {value}\n")
        # The daemons' and drivers' own logs: warnings and errors only, to the daemons' log files.
        with open(os.path.join(self.conf_dir, "log4j2.properties"), "w") as f:
            f.write("rootLogger.level = warn\nrootLogger.appenderRef.stdout.ref = console\n"
                    "appender.console.type = Console\nappender.console.name = console\n"
                    "appender.console.target = SYSTEM_ERR\n"
                    "appender.console.layout.type = PatternLayout\n"
                    "appender.console.layout.pattern = %d{HH:mm:ss} %p %c{1}: %m%n\n"
                    "logger.ivy.name = org.apache.spark.deploy.SparkSubmit\nlogger.ivy.level = warn\n")

    def _daemon(self, action, cls, instance, *args):
        script = os.path.join(self.home, "sbin", "spark-daemon.sh")
        subprocess.run(["bash", script, action, cls, str(instance), *args], env=self.env(),
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def _pid(self, cls, instance):
        path = os.path.join(self.dir, "pids", f"spark-qxl-{cls}-{instance}.pid")
        try:
            with open(path) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def start(self, timeout=120):
        port, web = _free_port(), _free_port()
        self.master_url = f"spark://127.0.0.1:{port}"
        self.master_web = f"http://127.0.0.1:{web}/json/"
        self._write_conf()
        resolve = self._resolve_packages()
        master = "org.apache.spark.deploy.master.Master"
        worker = "org.apache.spark.deploy.worker.Worker"
        self._started.append((master, 1))
        self._daemon("start", master, 1, "--host", "127.0.0.1", "--port", str(port), "--webui-port", str(web))
        for i in range(1, self.workers + 1):
            work = os.path.join(self.dir, "work", str(i))
            self._started.append((worker, i))
            self._daemon("start", worker, i, "--host", "127.0.0.1", "--webui-port", "0",
                         "--cores", str(self.cores), "--memory", self.memory, "--work-dir", work,
                         self.master_url)
        self._resolved(resolve, timeout)
        deadline = time.monotonic() + timeout
        while True:
            alive = self._alive_workers()
            if alive >= self.workers:
                return self
            if time.monotonic() > deadline:
                raise RuntimeError(f"the cluster did not start: {alive} of {self.workers} workers "
                                   f"after {timeout} s\n{self.logs()}")
            time.sleep(0.3)

    def _resolve_packages(self):
        # spark-submit of an empty program: Ivy resolves (or finds in its cache) delta-spark's Java
        # package while the daemons start, so that a registry that cannot be reached is a skip
        # with its reason, not a driver that dies at its first session.
        empty = os.path.join(self.dir, "conf", "resolve.py")
        open(empty, "w").close()
        submit = os.path.join(self.home, "bin", "spark-submit")
        return subprocess.Popen([submit, "--master", "local[1]", empty], env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)

    def _resolved(self, proc, timeout):
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise Unavailable(f"Spark did not resolve {delta_package()} in {timeout} s") from None
        if proc.returncode != 0:
            if "unresolved dependency" in out or "UnknownHost" in out or "not found" in out:
                lines = [l for l in out.splitlines() if "unresolved" in l or "UnknownHost" in l]
                raise Unavailable(f"Spark could not resolve {delta_package()} from Maven Central: "
                                  + " / ".join(lines[:3]))
            raise RuntimeError(f"spark-submit failed resolving {delta_package()}:\n{out[-3000:]}")

    def _alive_workers(self):
        try:
            with urllib.request.urlopen(self.master_web, timeout=2) as r:
                return int(json.load(r).get("aliveworkers", 0))
        except (OSError, ValueError):
            return 0

    def logs(self, tail=40):
        out = []
        for name in sorted(os.listdir(self.log_dir)) if os.path.isdir(self.log_dir) else ():
            with open(os.path.join(self.log_dir, name), errors="replace") as f:
                lines = f.readlines()[-tail:]
            out.append(f"== {name}\n" + "".join(lines))
        return "\n".join(out)

    def stop(self):
        for cls, instance in reversed(self._started):
            pid = self._pid(cls, instance)
            with contextlib.suppress(subprocess.CalledProcessError, OSError):
                self._daemon("stop", cls, instance)
            if pid:
                self._wait_gone(pid)
        self._started.clear()
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def _wait_gone(pid, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)

    # -- a driver in this process
    def session(self, app="quorxmllog-lake-tests"):
        """A SparkSession on this cluster, with Delta."""
        os.environ.update({k: v for k, v in self.env().items()
                           if k.startswith(("SPARK_", "PYSPARK_", "JAVA_HOME"))})
        from pyspark.sql import SparkSession

        spark = SparkSession.builder.appName(app).getOrCreate()
        spark.sparkContext.setLogLevel("WARN")
        return spark

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()
