"""Records the logs of the lake's tests through the library (the Python binding).
Usage: make_logs.py OUTDIR RUNS   (QUORXMLLOGGER_LIBRARY names the library)"""
import gzip
import math
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bindings", "python"))
from quorxmllogger import Logger, recover  # noqa: E402

out = sys.argv[1]
runs = int(sys.argv[2])


def bench_run(k):
    # A run of a bench: N with its red zone, T_cool, the gear as text, a state with a legend.
    with Logger(f"Bench 12 run {k}", "Measurement", duration=60) as log:
        n = log.add_channel("N", "Engine speed", "Float", "rpm")
        t = log.add_channel("T_cool", "Coolant temperature", "Float", "\u00b0C")
        gear = log.add_channel("Gear", "Selected gear", "String", "")
        state = log.add_channel("ErrState", "Error state", "Float", "")
        log.add_zone(n, "Z1", "Red zone", 8000.0, 6500.0)
        log.add_interval(state, "OK", 0.5, -0.5)
        log.add_interval(state, "Fault", 1.5, 0.5)
        peak = 6000 + 150 * k  # the later runs go above the red zone
        for i in range(200 + 10 * k):
            log.add_float(n, i * 100, 800 + (peak - 800) * math.sin(i / 40) ** 2)
            if i % 10 == 0:
                log.add_float(t, i * 100, 20 + i * 0.3)
                log.add_float(state, i * 100, float(i % 2))
            if i % 50 == 0:
                log.add_string(gear, i * 100, str(i // 50))
        if k == 7:
            log.add_float(n, 50, 7000.0)  # back in time, in the red zone
        log.finalize(os.path.join(out, f"bench_{k:02d}.xml"))


def odd():
    # Texts the library escapes, Float texts that are no "%f" (one no number), time going back,
    # equal times, an empty channel and an extra text after the second line.
    with Logger("Odd <texts> & \"quotes\"\r\n\tend \U0001F600", "Diagnostic", duration=7) as log:
        f = log.add_channel("F&<>", "tab\there\nnew line", "Float", "\u00b5s")
        s = log.add_channel("S", "", "String", "")
        log.add_channel("Empty", "no points", "Float", "V")
        log.add_zone(f, "Z\t1", "zone <1>", "-1e3", "abc")
        for i, v in enumerate([1.25, "1.5", "007", "-0.000000", "n/a", "1e3", " 2 ", "-3.5", 12345678.5]):
            log.add_float(f, 100 * i, v)
        log.add_float(f, 50, 9.0)   # back in time
        log.add_float(f, 50, 10.0)  # the same time again
        for i, text in enumerate(["a & b", "<tag>", 'say "hi"', "tab\tx", "cr\rlf\nend", "\u00b0C \U0001F680", " lead", "\x01ctl"]):
            log.add_string(s, i * 10, text)
        log.finalize(os.path.join(out, "odd.xml"), extra_text='<!-- made by the lake tests --><Note kind="extra"/>')


def dying_host(temp):
    log = Logger("Recovered run", "Measurement", 5, temp_directory=temp).__enter__()
    c = log.add_channel("P", "Pressure", "Float", "bar")
    g = log.add_channel("Msg", "Messages", "String", "")
    for i in range(300):
        log.add_float(c, i * 10, 1 + i / 100)
        if i % 100 == 0:
            log.add_string(g, i * 10, f"m{i}")
    os.kill(os.getpid(), signal.SIGKILL)


def recovered():
    temp = os.path.join(out, "dead-host")
    os.makedirs(temp, exist_ok=True)
    code = "import sys; sys.argv = ['x', %r, '0']; sys.path.insert(0, %r); import make_logs as m; m.dying_host(%r)" % (out, HERE, temp)
    subprocess.run([sys.executable, "-c", code])
    recover(temp, os.path.join(out, "recovered.xml"))
    shutil.rmtree(temp)


if __name__ == "__main__":
    for k in range(runs):
        bench_run(k)
    odd()
    recovered()
    with open(os.path.join(out, "bench_00.xml"), "rb") as src, gzip.open(os.path.join(out, "packed.xml.gz"), "wb") as dst:
        dst.write(src.read().replace(b"Bench 12 run 0", b"Bench 12 run 0 (packed)"))
