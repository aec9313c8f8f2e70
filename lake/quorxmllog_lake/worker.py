"""What the ingest's fork server loads before it forks a worker: the modules an ingest runs, in
a process without pandas.

pyarrow looks for pandas the first time it converts a Python value, and loading pandas takes a
tenth of a second and more, in the server or in every worker: time every worker would wait.
pyarrow needs pandas only to hand data to it, which no worker does, so here pandas is not there
(in the server and its workers only: the command itself and the other commands are as they were)."""

import sys


class _NoPandas:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name == "pandas" or name.startswith("pandas."):
            raise ModuleNotFoundError(f"No module named {name!r} in an ingest's worker", name=name)
        return None


sys.meta_path.insert(0, _NoPandas)

from . import ingest, run_ingest  # noqa: E402,F401
