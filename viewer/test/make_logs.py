"""Records the awkward logs of the viewer tests through the library (the Python binding).
Usage: make_logs.py OUTDIR [LOG ...]   (QUORXMLLOGGER_LIBRARY names the library)
LOG: awkward, strings (the default), many (10,000 channels), runs (two runs to compare)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
from quorxmllogger import Logger  # noqa: E402

out = sys.argv[1]
wanted = set(sys.argv[2:] or ["awkward", "strings"])


def awkward():
    # Markup characters, a degree sign, emoji, a 100 KB label, an empty channel, two channels
    # sharing a unit, a value that is not a number, and a String channel with texts to match.
    long_label = ("Label <&> \u00b0C \U0001F600 " * 8000)[:100_000]
    with Logger('Run <1> & "quotes" \'apos\' ]]> \u00b0C \U0001F697', "Diagnostic", duration=20) as log:
        temp = log.add_channel("T<&>", 'Temp <inlet> & "outlet"', "Float", "\u00b0C")
        temp2 = log.add_channel("T_out", "Outlet \u00b0C", "Float", "\u00b0C")
        rate = log.add_channel("R\U0001F600", long_label, "Float", "\U0001F600/s")
        empty = log.add_channel("Empty", "No points at all", "Float", "V")
        state = log.add_channel("Mode", "Mode <state>", "Float", "")
        note = log.add_channel("Note", "Notes & <texts>", "String", "")
        log.add_zone(temp, "Z<1>", "Hot <zone> & \U0001F525", 95.0, 80.0)
        log.add_zone(temp, "Z2", "Cold \u00b0C", "-10.5", "-40")
        log.add_interval(state, "<idle>", 0.5, -0.5)
        log.add_interval(state, "run & \U0001F642", 1.5, 0.5)
        log.add_interval(state, "h\u00edgh \u00b0C", 2.5, 1.5)
        for i in range(400):
            t = i * 50
            log.add_float(temp, t, -30 + 120 * math.sin(i / 60) ** 2)
            log.add_float(temp2, t, 20 + 10 * math.cos(i / 30))
            log.add_float(rate, t, 1e-3 * (i % 37) - 0.01)
            log.add_float(state, t, float((i // 50) % 3))
        log.add_float(rate, 20000, "n/a")  # a Float point that is no number
        log.add_float(temp2, 20050, "1.5e2")
        log.add_float(temp2, 10, 55.5)  # out of time order: the library keeps it so
        texts = ["<b>bold</b>", "a & b", "\u00b0C rising", "\U0001F680 launch", "]]> end", 'say "hi"', "tab\there", "x" * 300]
        for i, text in enumerate(texts):
            log.add_string(note, 1000 + i * 2400, text)
        log.finalize(os.path.join(out, "awkward.xml"))



def strings():
    with Logger("Strings only \u00b0C \U0001F4AC", "Measurement", duration=9) as log:
        a = log.add_channel("Gear", "Selected gear", "String", "")
        b = log.add_channel("Msg<>", "Messages & more", "String", "txt")
        for i, g in enumerate(["N", "1", "2", "3", "2", "1", "N"]):
            log.add_string(a, i * 1500, g)
        for i, m in enumerate(["start <ok>", "caf\u00e9 \u00b0C", "\U0001F9EA test & check", "stop"]):
            log.add_string(b, 700 + i * 2500, m)
        log.finalize(os.path.join(out, "strings.xml"))
def many():
    # 10,000 channels of 10 points: one in 25 a String channel, units in turn; mnemonics and
    # labels that the finder's tests search.
    units = ["rpm", "\u00b0C", "bar", "%", "V", "A", "km/h", "Nm", "", "mbar"]
    with Logger("Ten thousand channels", "Measurement", duration=1000) as log:
        for k in range(10000):
            if k % 25 == 24:
                c = log.add_channel(f"EV{k:05d}", f"Events of bank {k // 1000}", "String", "")
                for i in range(10):
                    log.add_string(c, i * 100 + 50, f"event {k}.{i}")
            else:
                c = log.add_channel(f"S{k:05d}", f"Bank {k // 1000} sensor {k}", "Float", units[k % len(units)])
                for i in range(10):
                    log.add_float(c, i * 100, k + round(math.sin(i + k), 3))
        log.finalize(os.path.join(out, "many.xml"))


def runs():
    # Two runs of one test: the same mnemonics (and one each of its own), the second later,
    # faster and hotter; a state with a legend, drawn as steps.
    for run, (shift, gain) in enumerate([(0, 1.0), (1500, 1.1)], 1):
        with Logger(f"Run {run}", "Measurement", duration=60) as log:
            n = log.add_channel("N", "Engine speed", "Float", "rpm")
            t = log.add_channel("T", "Coolant", "Float", "\u00b0C")
            x = log.add_channel("EGT", "Exhaust", "Float", "\u00b0C")
            s = log.add_channel("State", "Engine state", "Float", "")
            own = log.add_channel(f"Only{run}", f"Only in run {run}", "Float", "V")
            g = log.add_channel("Gear", "Gear", "String", "")
            odd = log.add_channel("P[1]:a\\b", "Marks that a CSV header escapes", "Float", "[%]")
            log.add_zone(x, "Z1", "Too hot", 900.0, 700.0)
            for label, lo, hi in [("off", -0.5, 0.5), ("idle", 0.5, 1.5), ("load", 1.5, 2.5)]:
                log.add_interval(s, label, hi, lo)
            for i in range(3000):
                time = shift + i * 20
                log.add_float(n, time, round(gain * (2000 + 1500 * math.sin(i / 300)) + (i % 7), 2))
                if i % 5 == 0:
                    log.add_float(t, time, round(20 + gain * 60 * (1 - math.exp(-i / 900)), 3))
                    log.add_float(x, time, round(300 + gain * 500 * math.sin(i / 500) ** 2, 1))
                    log.add_float(s, time, float((i // 600) % 3))
                    log.add_float(own, time, round(12 + math.cos(i / 50), 4))
                if i % 400 == 0:
                    log.add_string(g, time, str(i // 400) if i % 800 else f'{i // 400}, "quoted"\nand a new line')
                if i % 100 == 0:
                    log.add_float(odd, time, f"{i / 100:.1f}" if i % 1000 else "n/a")
            log.finalize(os.path.join(out, f"run{run}.xml"))


for name in ["awkward", "strings", "many", "runs"]:
    if name in wanted:
        globals()[name]()
print("logs in", out)
