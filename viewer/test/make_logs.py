"""Records the awkward logs of the viewer tests through the library (the Python binding).
Usage: make_logs.py OUTDIR   (QUORXMLLOGGER_LIBRARY names the library)"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
from quorxmllogger import Logger  # noqa: E402

out = sys.argv[1]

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

with Logger("Strings only \u00b0C \U0001F4AC", "Measurement", duration=9) as log:
    a = log.add_channel("Gear", "Selected gear", "String", "")
    b = log.add_channel("Msg<>", "Messages & more", "String", "txt")
    for i, g in enumerate(["N", "1", "2", "3", "2", "1", "N"]):
        log.add_string(a, i * 1500, g)
    for i, m in enumerate(["start <ok>", "caf\u00e9 \u00b0C", "\U0001F9EA test & check", "stop"]):
        log.add_string(b, 700 + i * 2500, m)
    log.finalize(os.path.join(out, "strings.xml"))
print("logs in", out)
