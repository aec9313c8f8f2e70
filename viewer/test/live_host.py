"""A host that records at a known rate for the watch tests, through the library (the Python
binding), and tells on stdout every point the library acknowledged.
Usage: live_host.py TEMPDIR RATE [CHANNELS]   (QUORXMLLOGGER_LIBRARY names the library)
Commands on stdin, one a line: pause, resume, channel (declares one more Float channel),
stop (stops recording and prints "stopped N"), finalise PATH, reset, quit, and
end MS [PATH]: finalises to PATH (when given), waits MS milliseconds and resets, holding
the library throughout, so that no point comes between.
Each acknowledged point is printed as "p CHANNEL TIME VALUE-TEXT"; times are milliseconds
since the start, one channel after the other, so that RATE points go in each second."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
from quorxmllogger import Logger  # noqa: E402

temp, rate = sys.argv[1], float(sys.argv[2])
count = int(sys.argv[3]) if len(sys.argv) > 3 else 3
lock = threading.Lock()
out_lock = threading.Lock()
recording = threading.Event()
recording.set()
stopped = threading.Event()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


log = Logger("Live <bench> & run", "Measurement", duration=60, temp_directory=temp)
log.open()
channels = [log.add_channel(f"C{i}", f"Channel {i}", "Float", "V" if i % 2 else "rpm") for i in range(count)]
log.add_zone(channels[0], "Z1", "High", 100.0, 90.0)
text_channel = log.add_channel("Mode", "Mode", "String", "")
channels.append(text_channel)
acked = 0
say("ready")


def record():
    global acked
    start = time.monotonic()
    n = 0
    while not stopped.is_set():
        if not recording.is_set():
            time.sleep(0.01)
            continue
        due = start + n / rate
        now = time.monotonic()
        if due > now:
            time.sleep(min(due - now, 0.01))
            continue
        with lock:
            c = channels[n % len(channels)]
            t = int((now - start) * 1000)
            if c == text_channel:
                value = ["idle", "run <&>", "stop"][n % 3]
                log.add_string(c, t, value)
            else:
                value = "%.6f" % ((n % 997) / 8)
                log.add_float(c, t, float(value))
            acked += 1
        say(f"p {c} {t} {value}")
        n += 1


thread = threading.Thread(target=record, daemon=True)
thread.start()
for line in sys.stdin:
    command, _, argument = line.strip().partition(" ")
    if command == "pause":
        recording.clear()
        say("paused")
    elif command == "resume":
        recording.set()
        say("resumed")
    elif command == "channel":
        with lock:
            channels.append(log.add_channel(f"New{len(channels)}", "Declared late", "Float", "A"))
        say("declared")
    elif command == "stop":
        stopped.set()
        thread.join()
        say(f"stopped {acked}")
    elif command == "finalise":
        with lock:
            log.finalize(argument)
        say("finalised")
    elif command == "end":
        delay, _, path = argument.partition(" ")
        stopped.set()
        thread.join()
        with lock:
            if path:
                log.finalize(path)
            time.sleep(int(delay) / 1000)
            log.close()
        say("ended")
    elif command == "reset":
        with lock:
            log.close()
        say("reset")
    elif command == "quit":
        break
