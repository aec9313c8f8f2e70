"""Record XML data-log files through the QuorXmlLogger shared library, and read them back.

Standard library only (ctypes, array); pyarrow is used by open_log().batches() and to_arrow(),
pandas by to_pandas(), when they are installed.

    from quorxmllogger import Logger, read_log, to_csv

    with Logger("Bench run", "Measurement", duration=60) as log:
        speed = log.add_channel("N", "Engine speed", "Float", "rpm")
        gear = log.add_channel("Gear", "Selected gear", "String")
        log.add_zone(speed, "Z1", "Red zone", 8000.0, 6500.0)
        log.add_float(speed, 0, 850.0)
        log.add_string(gear, 0, "N")
        log.finalize("run.xml")
    run = read_log("run.xml")
    to_csv(run, "run.csv")
"""

from ._library import error_message, library_path, load_library
from ._logger import Logger, LoggerError
from ._native import LogFormatError, load_reader, reader_library_path
from ._reader import Channel, Log, LogFile, iter_points, open_log, read_log, to_arrow
from ._csv import header_cell, to_csv

__all__ = ["Logger", "LoggerError", "Log", "Channel", "read_log", "iter_points", "open_log", "to_arrow", "LogFile",
           "LogFormatError", "load_reader", "reader_library_path", "to_csv", "header_cell",
           "load_library", "library_path", "error_message", "recover", "recovery_report", "unfinished_logs",
           "RecoveryError", "RecoveryReport"]
from .recovery import RecoveryError, RecoveryReport, recover, recovery_report, unfinished_logs  # noqa: E402
